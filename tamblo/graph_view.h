// What the two kinds of view share: a bordered child window of the engine window with a
// client area, the media graph of the file it shows, the video surface the graph draws
// into, and graph building with the engine's trace texts.
#pragma once

#include <QFrame>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "media/media_graph.h"
#include "platform/message.h"

namespace media {
class VideoSurface;
}

namespace tamblo {

class PlaybackEngine;

/// The texts written to the trace output when a step of graph building fails ("%x" is the
/// result code).
enum class BuildStep {
  kCreate = 0,
  kRender,
  kMediaControl,
  kMediaEvents,
  kSeeking,
  kVideoWindow,
  kBasicVideo,
  kNotification,
  kOwner,
  kStyle,
  kPosition,
};
std::string buildTraceText(BuildStep step, std::int32_t code);

class GraphView : public QFrame, public platform::MessageTarget {
  Q_OBJECT

 public:
  GraphView(PlaybackEngine& engine, QWidget* engineWindow, const QRect& rect);
  ~GraphView() override;

  bool hasGraph() const { return graph_ != nullptr; }
  media::MediaGraph* graph() const { return graph_.get(); }
  /// The surface graphs draw into; black while there is no graph.
  media::VideoSurface* surface() const { return surface_; }
  /// The area inside the border; the video window is placed in its coordinates.
  QWidget* client() const { return client_; }

  /// Answers media::kOk or the failing result code, after tracing the step's text. Builds
  /// on the calling thread; the channel views build on the builder pool (GraphBuilder).
  std::int32_t buildGraph(const std::string& path);
  /// Lets the graph go (freed on the builder pool). The surface goes black, unless
  /// `keepPicture`: then the last picture stays until the next graph draws.
  void releaseGraph(bool keepPicture = false);
  /// Frame format, then an absolute seek; the stop position stays.
  std::int32_t seekFrame(std::int64_t frame);
  /// Places the video window in client coordinates.
  void placeVideo(const QRect& rect);
  /// Lays the client area inside the border again (after the view was moved or sized).
  void fitClient();
  /// Lets the surface draw its border white again.
  void refreshBorder();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  /// Takes every queued graph event; `onComplete` runs for each completion.
  platform::LResult drainEvents();
  virtual void onComplete() {}
  /// Makes a built graph the view's: its notifications come here, it draws into the
  /// surface, the clock may ask for its state. media::kOk, or the failing code when the view
  /// can receive no notifications (the graph is let go then). `beforeShown`, when given, is
  /// called once the graph notifies this view and before it draws into it: a graph started
  /// there may complete at once, and its completion is not lost.
  std::int32_t installGraph(std::shared_ptr<media::MediaGraph> graph,
                            const std::function<void(media::MediaGraph&)>& beforeShown = {});

  PlaybackEngine& engine_;

 private:
  // The owner's thread only. A channel view's graph is shared with the clock thread through
  // the engine's channel table (PlaybackEngine::shareGraph), never through this field.
  QWidget* client_ = nullptr;
  std::shared_ptr<media::MediaGraph> graph_;
  media::VideoSurface* surface_ = nullptr;  // child of client_, for the view's life
};

}  // namespace tamblo
