// Views: the bordered window, graph building and release, the video window.
#include "tamblo/graph_view.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cstdio>

#include "media/video_surface.h"
#include "tamblo.h"
#include "tamblo/engine.h"
#include "tamblo/graph_builder.h"

namespace tamblo {

namespace {

constexpr const char* kStepCalls[] = {
    ("CoCreateInstance(CLSID_FilterGraph, NULL, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, "
     "(void **)&m_pGB)"),
    "m_pGB->RenderFile(wFile, NULL)",
    "m_pGB->QueryInterface(IID_IMediaControl, (void **)&m_pMC)",
    "m_pGB->QueryInterface(IID_IMediaEventEx, (void **)&m_pME)",
    "m_pGB->QueryInterface(IID_IMediaSeeking, (void **)&m_pMS)",
    "m_pGB->QueryInterface(IID_IVideoWindow, (void **)&m_pVW)",
    "m_pGB->QueryInterface(IID_IBasicVideo, (void **)&m_pBV)",
    "m_pME->SetNotifyWindow((OAHWND)m_hWnd, WM_GRAPHNOTIFY, 0)",
    "m_pVW->put_Owner((OAHWND)m_hWnd)",
    "m_pVW->put_WindowStyle(WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN)",
    "m_pVW->SetWindowPosition(rt.left, rt.top, rt.Width(), rt.Height())",
};

}  // namespace

std::string buildTraceText(BuildStep step, std::int32_t code) {
  char text[256];
  std::snprintf(text, sizeof text, "FAILED(hr=0x%x) in %s\n", static_cast<unsigned>(code),
                kStepCalls[static_cast<int>(step)]);
  return text;
}

GraphView::GraphView(PlaybackEngine& engine, QWidget* engineWindow, const QRect& rect)
    : QFrame(engineWindow), MessageTarget(this), engine_(engine) {
  setObjectName(TAMBLO_VIEW_NAME);
  setFrameStyle(QFrame::Box | QFrame::Plain);
  setLineWidth(1);
  QPalette black = palette();
  black.setColor(QPalette::Window, Qt::black);
  black.setColor(QPalette::WindowText, Qt::gray);
  setPalette(black);
  setAutoFillBackground(true);
  client_ = new QWidget(this);
  client_->setGeometry(contentsRect());
  // One surface for the view's life: graphs come and go, the widget stays (showing a new
  // widget costs a round trip to the display server).
  surface_ = new media::VideoSurface(client_);
  surface_->setGeometry(client_->rect());
  setGeometry(rect);
  show();
}

GraphView::~GraphView() { releaseGraph(); }

std::int32_t GraphView::buildGraph(const std::string& path) {
  releaseGraph();
  std::int32_t code = media::kOk;
  std::shared_ptr<media::MediaGraph> graph = media::MediaGraph::build(
      path, &code, [this](const std::string& text) { engine_.trace(text); });
  if (!graph) return code < 0 ? code : media::kFailCannotRender;
  return installGraph(std::move(graph));
}

std::int32_t GraphView::installGraph(std::shared_ptr<media::MediaGraph> graph,
                                     const std::function<void(media::MediaGraph&)>& beforeShown) {
  if (!platform::isTarget(handle())) {
    engine_.trace(buildTraceText(BuildStep::kNotification, media::kFailInvalidArgument));
    GraphBuilder::instance().dispose(std::move(graph));
    return media::kFailInvalidArgument;
  }
  graph->setNotifyTarget(handle(), kWmGraphNotify, 0);
  if (beforeShown) beforeShown(*graph);
  surface_->setGeometry(client_->rect());
  graph->setSink(surface_);
  graph_ = std::move(graph);
  engine_.shareGraph(this, graph_);
  return media::kOk;
}

void GraphView::releaseGraph(bool keepPicture) {
  // Out of the channel table first: from here on the clock takes the graph no more.
  engine_.shareGraph(this, nullptr);
  std::shared_ptr<media::MediaGraph> graph;
  graph.swap(graph_);
  // The clock may still hold the graph for a state query: it no longer draws or posts to
  // this view, whoever frees it last; its decoder thread is joined on the builder pool.
  GraphBuilder::instance().dispose(std::move(graph));
  if (!keepPicture) surface_->clear();
}

std::int32_t GraphView::seekFrame(std::int64_t frame) {
  if (!graph_) return media::kFailUnsupported;
  graph_->setTimeFormat(media::TimeFormat::kFrame);
  return graph_->setCurrentPosition(frame);
}

void GraphView::placeVideo(const QRect& rect) { surface_->setGeometry(rect); }

void GraphView::refreshBorder() { surface_->setBorderColor(Qt::white); }

void GraphView::fitClient() {
  client_->setGeometry(contentsRect());
  if (!graph_) surface_->setGeometry(client_->rect());
}

void GraphView::resizeEvent(QResizeEvent* event) {
  fitClient();
  QFrame::resizeEvent(event);
}

void GraphView::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  refreshBorder();
}

platform::LResult GraphView::drainEvents() {
  std::int32_t code = 0;
  std::intptr_t p1 = 0;
  std::intptr_t p2 = 0;
  // The graph may be released by a completion's handling: ask for it on every round.
  while (graph_ && graph_->nextEvent(&code, &p1, &p2)) {
    if (code == media::kEventComplete) onComplete();
  }
  return 0;
}

}  // namespace tamblo
