#include "tamblo/bench/plays.h"

#include <sys/resource.h>

#include <QPalette>
#include <QPointer>
#include <QTimer>
#include <array>
#include <cstdio>
#include <memory>

#include "bench/bench_support.h"
#include "tamblo/bench/clips.h"
#include "tamblo/channel_view.h"
#include "tamblo/engine.h"

namespace enginebench {

using tamblo::PlaybackEngine;

namespace {

constexpr auto kEngineSampleEvery = 100ms;  // the engine's surfaces are counted this often
constexpr platform::Msg kChainNotify = platform::kWmUser + 1;

double mediaSecondsOf(const media::MediaGraph& graph, bool length) {
  std::int64_t value = 0;
  if (length) {
    graph.duration(&value);
  } else {
    graph.currentPosition(&value);
  }
  return static_cast<double>(value) / kUnitsPerSecond;
}

// One channel's files played by bare graphs into one surface, the next file built and run
// as soon as a file completes: no clock, no gaps.
class ChainedChannel final : public QObject, public platform::MessageTarget {
 public:
  ChainedChannel(const std::vector<Recording>& files, media::VideoSurface* surface)
      : MessageTarget(this), files_(files), surface_(surface) {}
  ~ChainedChannel() override { release(); }

  // Builds the first file, paused at its first picture.
  bool cue(double rate) {
    rate_ = rate;
    index_ = 0;
    played_ = 0;
    if (!open(0)) return false;
    graph_->pause();
    media::GraphState state = media::GraphState::kStopped;
    return graph_->state(std::chrono::duration_cast<std::chrono::milliseconds>(kPictureLimit),
                         &state) == media::kOk;
  }
  void run() {
    if (graph_) graph_->run();
  }
  // Media seconds played so far.
  double played() const { return played_ + (graph_ ? mediaSecondsOf(*graph_, false) : 0.0); }
  bool failed() const { return failed_; }
  void release() {
    if (!graph_) return;
    graph_->setSink(nullptr);
    graph_->setNotifyTarget(0, 0, 0);
    graph_.reset();
  }

  platform::LResult windowProc(platform::Msg msg, platform::WParam, platform::LParam) override {
    if (msg != kChainNotify) return 0;
    std::int32_t code = 0;
    std::intptr_t p1 = 0;
    std::intptr_t p2 = 0;
    bool complete = false;
    while (graph_ && graph_->nextEvent(&code, &p1, &p2))
      complete = complete || code == media::kEventComplete;
    if (!complete || !graph_) return 0;
    played_ += mediaSecondsOf(*graph_, true);
    index_ = (index_ + 1) % static_cast<int>(files_.size());
    if (open(index_)) graph_->run();
    return 0;
  }

 private:
  bool open(int index) {
    release();
    graph_ = buildGraph(files_[static_cast<std::size_t>(index)].path);
    if (!graph_) {
      failed_ = true;
      return false;
    }
    graph_->setTimeFormat(media::TimeFormat::kMediaTime);
    graph_->setNotifyTarget(handle(), kChainNotify, 0);
    graph_->setSink(surface_);
    graph_->setRate(rate_);
    return true;
  }

  std::vector<Recording> files_;
  media::VideoSurface* surface_;
  std::unique_ptr<media::MediaGraph> graph_;
  double rate_ = 1.0;
  int index_ = 0;
  double played_ = 0;
  bool failed_ = false;
};

// Where a graph of the engine stands, in seconds of its file, read in the time format the
// engine left it in (the bench never changes it).
double playedSecondsOf(const media::MediaGraph& graph) {
  std::int64_t position = 0;
  graph.currentPosition(&position);
  return graph.timeFormat() == media::TimeFormat::kFrame
             ? static_cast<double>(position) / kFps
             : static_cast<double>(position) / kUnitsPerSecond;
}

// Counts the pictures the engine's surfaces painted and the seconds its graphs played, as
// the bare graphs are counted. A view keeps its surface for its life, so the painted count
// simply grows; its graphs come and go with each file, and the last position of one is
// banked when another (or none) takes its place. Files last 20 s or more and the sampling is
// far finer, so a file's last position is in what is banked.
class EngineMeter {
 public:
  void sample() {
    for (int ch = 0; ch < kChannels; ++ch) {
      const tamblo::ChannelView* view = PlaybackEngine::instance().channel(ch + 1);
      const media::VideoSurface* s = view != nullptr ? view->surface() : nullptr;
      const media::MediaGraph* g = view != nullptr ? view->graph() : nullptr;
      Slot& slot = slots_[static_cast<std::size_t>(ch)];
      if (slot.surface.isNull() || slot.surface.data() != s) {
        pictures_ += slot.pictures;
        slot.surface = const_cast<media::VideoSurface*>(s);
        slot.pictures = 0;
      }
      if (slot.graph != g) {
        seconds_ += slot.seconds;
        slot.graph = g;
        slot.seconds = 0;
      }
      if (s != nullptr) slot.pictures = s->paintedCount();
      if (g != nullptr) slot.seconds = playedSecondsOf(*g);
    }
  }
  void start() {
    sample();
    for (const Slot& slot : slots_) {
      pictures_ -= slot.pictures;
      seconds_ -= slot.seconds;
    }
  }
  // Since start().
  long pictures() const {
    long n = pictures_;
    for (const Slot& slot : slots_) n += slot.pictures;
    return n;
  }
  double seconds() const {
    double n = seconds_;
    for (const Slot& slot : slots_) n += slot.seconds;
    return n;
  }

 private:
  struct Slot {
    QPointer<media::VideoSurface> surface;
    const media::MediaGraph* graph = nullptr;  // compared only
    long pictures = 0;
    double seconds = 0;
  };
  std::array<Slot, kChannels> slots_{};
  long pictures_ = 0;
  double seconds_ = 0;
};

}  // namespace

GraphWall::GraphWall() {
  view.setWindowTitle("engine_bench graphs");
  QPalette black = view.palette();
  black.setColor(QPalette::Window, Qt::black);
  view.setPalette(black);
  view.setAutoFillBackground(true);
  view.resize(kCellWidth * kGridColumns, kCellHeight * (kChannels / kGridColumns));
  for (int i = 0; i < kChannels; ++i) {
    auto* surface = new media::VideoSurface(&view);  // owned by the view
    surface->setGeometry(cellRect(i).adjusted(kBorder, kBorder, -kBorder, -kBorder));
    surfaces.push_back(surface);
  }
}

long GraphWall::painted() const {
  long n = 0;
  for (const media::VideoSurface* s : surfaces) n += s->paintedCount();
  return n;
}

PlayFigures playGraphsAlone(GraphWall& wall, const Schedule& schedule, double rate, int seconds) {
  PlayFigures f;
  std::vector<std::unique_ptr<ChainedChannel>> channels;
  for (int ch = 0; ch < kChannels; ++ch) {
    channels.push_back(std::make_unique<ChainedChannel>(
        schedule[static_cast<std::size_t>(ch)], wall.surfaces[static_cast<std::size_t>(ch)]));
    if (!channels.back()->cue(rate)) f.ok = false;
  }
  bench::pumpFor(200ms);
  const long painted0 = wall.painted();
  const CpuShare share;
  const double cpu0 = bench::cpuSeconds(RUSAGE_SELF);
  const Clock::time_point start = Clock::now();
  for (auto& c : channels) c->run();
  bench::pumpFor(std::chrono::seconds(seconds));
  f.cpu = bench::cpuSeconds(RUSAGE_SELF) - cpu0;
  f.wall = secondsOf(Clock::now() - start);
  f.load = bench::loadAverage();
  f.cpuShare = share.text();
  for (auto& c : channels) {
    f.mediaSeconds += c->played();
    if (c->failed()) f.ok = false;
  }
  f.pictures = wall.painted() - painted0;
  for (auto& c : channels) c->release();
  bench::pumpFor(100ms);
  return f;
}

PlayFigures playEngine(const EngineSession& session, const Schedule& schedule, double rate,
                       int seconds) {
  PlayFigures f;
  TmbSetPlayRate(rate);
  TmbShowFrame(systemTime(session.begin));
  TmbPreparePlay(systemTime(session.begin), systemTime(session.end));
  bench::pumpFor(200ms);
  EngineMeter meter;
  meter.start();
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&] { meter.sample(); });

  const CpuShare share;
  const double cpu0 = bench::cpuSeconds(RUSAGE_SELF);
  const Clock::time_point start = Clock::now();
  TmbPlay();
  sampler.start(kEngineSampleEvery);
  bench::pumpFor(std::chrono::seconds(seconds));
  SYSTEMTIME now{};
  TmbGetPBTime(&now);
  f.cpu = bench::cpuSeconds(RUSAGE_SELF) - cpu0;
  f.wall = secondsOf(Clock::now() - start);
  f.load = bench::loadAverage();
  f.cpuShare = share.text();
  sampler.stop();
  meter.sample();
  f.pictures = meter.pictures();
  f.mediaSeconds = meter.seconds();
  f.scheduled = heldSeconds(schedule, session.begin, unixSeconds(now));
  TmbStop();
  bench::pumpFor(100ms);
  return f;
}

void printPlay(const char* name, const PlayFigures& f) {
  std::printf(
      "  %-13s CPU %6.2f s over %5.1f s wall = %5.1f %% of one core; %7.0f recording s "
      "played, %6ld pictures painted, %.4f CPU s per recording s; load %s%s\n",
      name, f.cpu, f.wall, 100.0 * f.cpu / f.wall, f.mediaSeconds, f.pictures,
      f.cpuPerRecordingSecond(), f.load.c_str(), f.ok ? "" : " [a graph FAILED]");
  std::printf("  %-13s %s\n", "", f.cpuShare.c_str());
  if (f.scheduled >= 0) {
    std::printf(
        "  %-13s (the files hold %.0f recording s between the range begin and the playback "
        "time reached)\n",
        "", f.scheduled);
  }
}

}  // namespace enginebench
