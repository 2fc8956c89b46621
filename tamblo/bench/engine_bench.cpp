// Figures of the playback engine, every picture counted when its surface paints it:
// 16 channels of recordings played through the exports at rate 1 and rate 4 beside bare
// media graphs; file changes of 8 of 16 channels in the same second (pictures dropped,
// files cut short, freezes); flies beside single seeks, the memory after repeated flies;
// single-view steps back. D1 H.264 main profile with B-frames, as recorders write.
// Prints; never fails on time.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "media/media_graph.h"
#include "media/video_surface.h"
#include "platform/caltime.h"
#include "platform/message.h"
#include "tamblo.h"
#include "tamblo/channel_view.h"
#include "tamblo/engine.h"
#include "tamblo/single_view.h"

namespace {

using namespace bench;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using tamblo::PlaybackEngine;

// The recordings: ten base clips (five lengths x two looks); each channel's twenty files are
// links to them. The parameters, the schedule seed included, name the cache folder.
constexpr int kChannels = 16;
constexpr int kFilesPerChannel = 20;
constexpr int kFps = 25;
constexpr int kClipLengthsSeconds[] = {20, 40, 60};
constexpr int kClipVariants = 2;
constexpr int kGopFrames = 50;
constexpr int kClipMakers = 2;                // ffmpeg encodes at once while making clips
constexpr int kFirstBeginSpreadSeconds = 10;  // channels start within this of each other
constexpr int kGapMinSeconds = 3;
constexpr int kGapMaxSeconds = 60;
constexpr unsigned kScheduleSeed = 20240610;
constexpr int kClipWidth = 704;
constexpr int kClipHeight = 576;
constexpr const char* kClipFolder =
    "/tmp/engine_bench_clips_704x576_25fps_20-60s_x2_h264_main_bf2_veryfast_2M_g50_noise20_"
    "16ch_20f_gaps3-60s_seed20240610";

// The view: a 4 x 4 grid of cells; a channel view's 1-pixel border leaves 217 x 147 inside,
// and the bare graphs get surfaces of that size at the same places.
constexpr int kCellWidth = 219;
constexpr int kCellHeight = 149;
constexpr int kGridColumns = 4;
constexpr int kBorder = 1;

constexpr int kDefaultSeconds = 60;
constexpr double kFastRate = 4.0;
constexpr std::int64_t kUnitsPerSecond = 10'000'000;  // media time: 100 ns units
constexpr auto kEngineSampleEvery = 100ms;  // the engine's surfaces are counted this often

constexpr int kFlies = 20;
constexpr unsigned kFlySeed = 20240611;
// A hang guard for one picture or one fly, never a timing.
constexpr auto kPictureLimit = 30s;
constexpr auto kPollEvery = 1ms;

const std::int64_t kScheduleStart = platform::CalendarTime{2024, 6, 10, 10, 0, 0}.toUnixSeconds();


double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}
double secondsOf(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}



struct BaseClip {
  int seconds = 0;
  int variant = 0;
  fs::path path() const {
    char name[48];
    std::snprintf(name, sizeof name, "base_%02ds_v%d.avi", seconds, variant);
    return fs::path(kClipFolder) / name;
  }
};

// The channel folder's file `rec_NN.avi`: a link to the clip, made or pointed anew.
std::optional<fs::path> linkClip(const fs::path& dir, int file, const BaseClip& clip) {
  char name[32];
  std::snprintf(name, sizeof name, "rec_%02d.avi", file);
  const fs::path link = dir / name;
  std::error_code error;
  if (fs::is_symlink(link) && fs::read_symlink(link) != clip.path()) fs::remove(link, error);
  if (!fs::is_symlink(link)) fs::create_symlink(clip.path(), link, error);
  if (error) return std::nullopt;
  return link;
}

std::vector<BaseClip> baseClips() {
  std::vector<BaseClip> clips;
  for (int seconds : kClipLengthsSeconds) {
    for (int v = 0; v < kClipVariants; ++v) clips.push_back({seconds, v});
  }
  return clips;
}

// Makes the base clips not cached yet, kClipMakers at a time, under a temporary name renamed
// when whole, so an interrupted run never leaves a cut-off clip in the cache.
bool makeBaseClips() {
  std::error_code ec;
  fs::create_directories(kClipFolder, ec);
  std::vector<BaseClip> missing;
  for (const BaseClip& c : baseClips()) {
    if (!fs::exists(c.path())) missing.push_back(c);
  }
  if (missing.empty()) return true;
  std::printf("making %zu clips in %s ...\n", missing.size(), kClipFolder);
  std::fflush(stdout);
  std::vector<ToolOutput> outputs;
  for (const BaseClip& c : missing) {
    const int look = c.seconds + 7 * c.variant;
    outputs.push_back(
        {c.path().string(),
         "-f lavfi -i testsrc2=size=" + std::to_string(kClipWidth) + "x" +
             std::to_string(kClipHeight) + ":rate=25 -vf \"noise=alls=20:allf=t+u:all_seed=" +
             std::to_string(look) + ",hue=h=" + std::to_string(look * 9) + "\" -t " +
             std::to_string(c.seconds) +
             " -c:v libx264 -threads 1 -preset veryfast -profile:v main -bf 2 -b:v 2M "
             "-maxrate 2M -bufsize 4M -g " +
             std::to_string(kGopFrames) + " -sc_threshold 0 -f avi"});
  }
  return makeWithFfmpeg(TAMBLO_BENCH_FFMPEG, outputs, kClipMakers);
}

// One recording of a channel: a link with its own name to a base clip.
struct Recording {
  std::string path;
  std::int64_t begin = 0;  // seconds since 1970
  int seconds = 0;
  std::string clip;  // the base clip behind the link
  std::int64_t end() const { return begin + seconds; }
};

using Schedule = std::vector<std::vector<Recording>>;  // per channel, ascending begin

// The seeded schedule, its links made when missing.
std::optional<Schedule> makeSchedule() {
  const std::vector<BaseClip> clips = baseClips();
  std::mt19937 rng(kScheduleSeed);
  std::uniform_int_distribution<int> pickClip(0, static_cast<int>(clips.size()) - 1);
  std::uniform_int_distribution<int> pickFirst(0, kFirstBeginSpreadSeconds);
  std::uniform_int_distribution<int> pickGap(kGapMinSeconds, kGapMaxSeconds);
  Schedule schedule(kChannels);
  for (int ch = 0; ch < kChannels; ++ch) {
    char folder[16];
    std::snprintf(folder, sizeof folder, "ch%02d", ch + 1);
    const fs::path dir = fs::path(kClipFolder) / folder;
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::int64_t begin = kScheduleStart + pickFirst(rng);
    for (int f = 0; f < kFilesPerChannel; ++f) {
      const BaseClip& c = clips[static_cast<std::size_t>(pickClip(rng))];
      const std::optional<fs::path> link = linkClip(dir, f, c);
      if (!link) return std::nullopt;
      schedule[static_cast<std::size_t>(ch)].push_back(
          {link->string(), begin, c.seconds, c.path().string()});
      begin += c.seconds + pickGap(rng);
    }
  }
  return schedule;
}

// Seconds of recording the channels hold between two playback times.
double heldSeconds(const Schedule& schedule, std::int64_t from, std::int64_t to) {
  double held = 0;
  for (const auto& channel : schedule) {
    for (const Recording& r : channel) {
      held += static_cast<double>(
          std::max<std::int64_t>(0, std::min(to, r.end()) - std::max(from, r.begin)));
    }
  }
  return held;
}


// Runs the event loop until `done` holds, checking every kPollEvery; false after the limit.
bool pumpUntil(const std::function<bool()>& done, Clock::duration limit = kPictureLimit) {
  if (done()) return true;
  const Clock::time_point until = Clock::now() + limit;
  QEventLoop loop;
  bool reached = false;
  QTimer poll;
  poll.setTimerType(Qt::PreciseTimer);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    reached = done();
    if (reached || Clock::now() > until) loop.quit();
  });
  poll.start(kPollEvery);
  loop.exec();
  return reached;
}

bool exposed(QWidget& w) {
  return pumpUntil([&] { return w.windowHandle() != nullptr && w.windowHandle()->isExposed(); });
}

QRect cellRect(int index) {
  return {(index % kGridColumns) * kCellWidth, (index / kGridColumns) * kCellHeight, kCellWidth,
          kCellHeight};
}

std::unique_ptr<media::MediaGraph> buildGraph(const std::string& path) {
  std::int32_t result = 1;
  auto graph = media::MediaGraph::build(path, &result);
  if (!graph) std::fprintf(stderr, "engine_bench: cannot open %s (0x%x)\n", path.c_str(), result);
  return graph;
}

double mediaSecondsOf(const media::MediaGraph& graph, bool length) {
  std::int64_t value = 0;
  if (length) {
    graph.duration(&value);
  } else {
    graph.currentPosition(&value);
  }
  return static_cast<double>(value) / kUnitsPerSecond;
}

// --- (a) the media graphs alone ---

constexpr platform::Msg kChainNotify = platform::kWmUser + 1;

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

// The bare graphs' window: the same grid, surfaces where the channel views' pictures are.

// Every picture a watched surface paints, with the moment it painted it: an event filter
// runs the surface's own paint and notes the picture it put on the screen. Surfaces live as
// long as their views, so one log per surface holds every file a channel played.
struct Paint {
  Clock::time_point at;
  std::int64_t frame = 0;
};

class PaintLog final : public QObject {
 public:
  void watch(media::VideoSurface* surface) {
    surface->installEventFilter(this);
    logs_[surface];
  }
  void clear() {
    for (auto& [surface, log] : logs_) log.clear();
  }
  const std::vector<Paint>& of(const QObject* surface) const {
    static const std::vector<Paint> none;
    const auto it = logs_.find(surface);
    return it != logs_.end() ? it->second : none;
  }
  // Whether `surface` painted `frame` at or after `since`, and when it first did.
  std::optional<Clock::time_point> painted(const QObject* surface, std::int64_t frame,
                                           Clock::time_point since) const {
    const std::vector<Paint>& log = of(surface);
    for (auto it = log.rbegin(); it != log.rend() && it->at >= since; ++it) {
      if (it->frame == frame) {
        Clock::time_point first = it->at;
        for (auto back = it; back != log.rend() && back->at >= since; ++back) {
          if (back->frame == frame) first = back->at;
        }
        return first;
      }
    }
    return std::nullopt;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint) return false;
    auto* surface = qobject_cast<media::VideoSurface*>(watched);
    if (surface == nullptr) return false;
    const long before = surface->paintedCount();
    static_cast<QObject*>(surface)->event(event);  // the surface's own paint, now
    if (surface->paintedCount() != before) {
      const std::shared_ptr<const media::VideoFrame> shown = surface->shownFrame();
      if (shown) logs_[surface].push_back({Clock::now(), shown->frameNumber});
    }
    return true;
  }

 private:
  std::map<const QObject*, std::vector<Paint>> logs_;
};

PaintLog& paintLog() {
  static auto* log = new PaintLog;
  return *log;
}

// The bare graphs' window: the same grid, surfaces where the channel views' pictures are.
struct GraphWall {
  QWidget view;
  std::vector<media::VideoSurface*> surfaces;

  GraphWall() {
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
  long painted() const {
    long n = 0;
    for (const media::VideoSurface* s : surfaces) n += s->paintedCount();
    return n;
  }
};

struct PlayFigures {
  double cpu = 0;           // process CPU seconds over the window
  double wall = 0;          // seconds
  double mediaSeconds = 0;  // recording seconds played over all channels
  long pictures = 0;        // pictures painted by the surfaces
  double scheduled = -1;    // engine: recording seconds between the range begin and the
                            // playback time reached (a check on mediaSeconds)
  std::string load;
  bool ok = true;
};

PlayFigures playGraphsAlone(GraphWall& wall, const Schedule& schedule, double rate, int seconds) {
  PlayFigures f;
  std::vector<std::unique_ptr<ChainedChannel>> channels;
  for (int ch = 0; ch < kChannels; ++ch) {
    channels.push_back(std::make_unique<ChainedChannel>(
        schedule[static_cast<std::size_t>(ch)], wall.surfaces[static_cast<std::size_t>(ch)]));
    if (!channels.back()->cue(rate)) f.ok = false;
  }
  pumpFor(200ms);
  const long painted0 = wall.painted();
  const double cpu0 = cpuSeconds(RUSAGE_SELF);
  const Clock::time_point start = Clock::now();
  for (auto& c : channels) c->run();
  pumpFor(std::chrono::seconds(seconds));
  f.cpu = cpuSeconds(RUSAGE_SELF) - cpu0;
  f.wall = secondsOf(Clock::now() - start);
  f.load = loadAverage();
  for (auto& c : channels) {
    f.mediaSeconds += c->played();
    if (c->failed()) f.ok = false;
  }
  f.pictures = wall.painted() - painted0;
  for (auto& c : channels) c->release();
  pumpFor(100ms);
  return f;
}

// --- (b) the engine through its exports ---

// The owner the engine window lies over; the end of play is only counted.
class Owner final : public QWidget, public platform::MessageTarget {
 public:
  Owner() : MessageTarget(this) {
    setWindowTitle("engine_bench engine");
    resize(kCellWidth * kGridColumns, kCellHeight * (kChannels / kGridColumns));
  }
  platform::LResult windowProc(platform::Msg msg, platform::WParam, platform::LParam) override {
    if (msg == WM_PLAY_END) ++playEnds;
    return 0;
  }
  int playEnds = 0;
};

SYSTEMTIME systemTime(std::int64_t t) {
  return platform::unixSecondsToSystemTime(t);
}
std::int64_t unixSeconds(const SYSTEMTIME& st) {
  return platform::systemTimeToUnixSeconds(st);
}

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

struct EngineSession {
  std::int64_t begin = 0;
  std::int64_t end = 0;
};

// TmbBegin, the sixteen views, the files, the range of the recordings; every view's surface
// watched by the paint log.
std::optional<EngineSession> openEngine(Owner& owner, const Schedule& schedule) {
  const QPoint origin = owner.mapToGlobal(QPoint(0, 0));
  const RECT engineRect{origin.x(), origin.y(), origin.x() + owner.width(),
                        origin.y() + owner.height()};
  if (TmbBegin(owner.handle(), engineRect, kChannels) != 0) return std::nullopt;
  for (int ch = 0; ch < kChannels; ++ch) {
    const QRect r = cellRect(ch);
    TmbOpen(ch + 1, RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
    paintLog().watch(PlaybackEngine::instance().channel(ch + 1)->surface());
    for (const Recording& rec : schedule[static_cast<std::size_t>(ch)]) {
      if (TmbAddFile(ch + 1, rec.path.c_str(), systemTime(rec.begin)) != 1) {
        std::fprintf(stderr, "engine_bench: TmbAddFile rejected %s\n", rec.path.c_str());
        return std::nullopt;
      }
    }
  }
  SYSTEMTIME first{};
  SYSTEMTIME last{};
  if (TmbGetBeginTime(&first) != 1 || TmbGetEndTime(&last) != 1) return std::nullopt;
  return EngineSession{unixSeconds(first), unixSeconds(last)};
}

PlayFigures playEngine(const EngineSession& session, const Schedule& schedule, double rate,
                       int seconds) {
  PlayFigures f;
  TmbSetPlayRate(rate);
  TmbShowFrame(systemTime(session.begin));
  TmbPreparePlay(systemTime(session.begin), systemTime(session.end));
  pumpFor(200ms);
  EngineMeter meter;
  meter.start();
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&] { meter.sample(); });

  const double cpu0 = cpuSeconds(RUSAGE_SELF);
  const Clock::time_point start = Clock::now();
  TmbPlay();
  sampler.start(kEngineSampleEvery);
  pumpFor(std::chrono::seconds(seconds));
  SYSTEMTIME now{};
  TmbGetPBTime(&now);
  f.cpu = cpuSeconds(RUSAGE_SELF) - cpu0;
  f.wall = secondsOf(Clock::now() - start);
  f.load = loadAverage();
  sampler.stop();
  meter.sample();
  f.pictures = meter.pictures();
  f.mediaSeconds = meter.seconds();
  f.scheduled = heldSeconds(schedule, session.begin, unixSeconds(now));
  TmbStop();
  pumpFor(100ms);
  return f;
}

// --- file changes of half the channels in the same second ---

// Every channel plays 20 s files back to back; channels 1-8 change file at every 20th
// second of the range, channels 9-16 (started 10 s into their first file) at every 10th in
// between: at each change 8 channels switch and 8 play on.
constexpr int kSwitchFileSeconds = 20;
constexpr int kSwitchFiles = 7;
constexpr int kSwitchGroup = kChannels / 2;
constexpr int kSwitchOffsetSeconds = 10;
constexpr int kSwitchDefaultSeconds = 45;  // four change moments
constexpr auto kStartupIgnored = 3s;       // the first files' start is not a file change
constexpr auto kLateBy = 80ms;             // two frame intervals
constexpr auto kFastLateBy = 100ms;        // faster than real time
constexpr int kFastSeconds = 20;
constexpr std::int64_t kSwitchFileFrames = kSwitchFileSeconds * kFps;

std::optional<Schedule> makeSwitchSchedule() {
  Schedule schedule(kChannels);
  for (int ch = 0; ch < kChannels; ++ch) {
    char folder[24];
    std::snprintf(folder, sizeof folder, "switch/ch%02d", ch + 1);
    const fs::path dir = fs::path(kClipFolder) / folder;
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::int64_t begin = kScheduleStart - (ch < kSwitchGroup ? 0 : kSwitchOffsetSeconds);
    for (int f = 0; f < kSwitchFiles; ++f) {
      const BaseClip c{kSwitchFileSeconds, (ch + f) % kClipVariants};
      const std::optional<fs::path> link = linkClip(dir, f, c);
      if (!link) return std::nullopt;
      schedule[static_cast<std::size_t>(ch)].push_back(
          {link->string(), begin, c.seconds, c.path().string()});
      begin += c.seconds;
    }
  }
  return schedule;
}

// A channel's paints cut into files: a file ends where the frame number goes back.
struct FileRun {
  std::vector<Paint> paints;  // new pictures only (a repaint of the same picture left out)
};

std::vector<FileRun> fileRuns(const std::vector<Paint>& log, Clock::time_point from,
                              Clock::time_point to) {
  std::vector<FileRun> runs;
  std::int64_t last = -1;
  for (const Paint& p : log) {
    if (p.at < from || p.at > to || p.frame == last) continue;
    if (runs.empty() || p.frame < last) runs.emplace_back();
    runs.back().paints.push_back(p);
    last = p.frame;
  }
  return runs;
}

struct SwitchFigures {
  int changes = 0;            // file changes seen
  long switcherCut = 0;       // frames of the old file never painted (its end)
  long switcherSkipped = 0;   // frames of the new file never painted (its start)
  long switcherDropped = 0;   // frames inside the switching channels' files never painted
  double switcherFreezeMs = 0;  // worst: last picture of the old file to first of the new
  long othersDropped = 0;     // frames the other channels did not paint around a change
  double othersFreezeMs = 0;  // worst interval between two pictures of another channel there
  long dropped = 0;           // every frame missing inside a file, whole run
  long late = 0;              // pictures painted more than kLateBy after their time
  long lateFast = 0;          // pictures painted more than kFastLateBy after their time
  std::vector<double> lagsMs;  // every picture: painted minus due by the wall clock
  double rate = 1;
  double cpuPercent = 0;  // process CPU over the run, in % of one core
  long painted = 0;
  double guiStallMs = 0;      // worst gap of a 10 ms GUI-thread timer during the run
  std::string load;
};

long missingInside(const FileRun& run, Clock::time_point from, Clock::time_point to) {
  long missing = 0;
  for (std::size_t i = 1; i < run.paints.size(); ++i) {
    if (run.paints[i].at < from || run.paints[i].at > to) continue;
    missing += std::max<std::int64_t>(0, run.paints[i].frame - run.paints[i - 1].frame - 1);
  }
  return missing;
}

double worstInterval(const FileRun& run, Clock::time_point from, Clock::time_point to) {
  double worst = 0;
  for (std::size_t i = 1; i < run.paints.size(); ++i) {
    if (run.paints[i].at < from || run.paints[i - 1].at > to) continue;
    worst = std::max(worst, ms(run.paints[i].at - run.paints[i - 1].at));
  }
  return worst;
}

SwitchFigures playSwitches(const EngineSession& session, const Schedule& schedule,
                           int seconds, double rate) {
  SwitchFigures f;
  f.rate = rate;
  TmbSetPlayRate(rate);
  TmbShowFrame(systemTime(session.begin));
  TmbPreparePlay(systemTime(session.begin),
                 systemTime(std::min(session.end, session.begin + static_cast<std::int64_t>(
                                                                    (seconds + 5) * rate))));
  pumpFor(300ms);
  paintLog().clear();
  Clock::time_point beat = Clock::now();
  QTimer heartbeat;
  heartbeat.setTimerType(Qt::PreciseTimer);
  QObject::connect(&heartbeat, &QTimer::timeout, [&] {
    const Clock::time_point now = Clock::now();
    f.guiStallMs = std::max(f.guiStallMs, ms(now - beat));
    beat = now;
  });
  const double cpu0 = cpuSeconds(RUSAGE_SELF);
  const Clock::time_point start = Clock::now();
  TmbPlay();
  beat = Clock::now();
  heartbeat.start(10);
  pumpFor(std::chrono::seconds(seconds));
  heartbeat.stop();
  const Clock::time_point end = Clock::now();
  f.cpuPercent = 100.0 * (cpuSeconds(RUSAGE_SELF) - cpu0) / secondsOf(end - start);
  f.load = loadAverage();
  TmbStop();
  pumpFor(100ms);

  const Clock::time_point from = start + kStartupIgnored;
  std::array<std::vector<FileRun>, kChannels> runs;
  for (int ch = 0; ch < kChannels; ++ch) {
    const media::VideoSurface* s = PlaybackEngine::instance().channel(ch + 1)->surface();
    runs[static_cast<std::size_t>(ch)] = fileRuns(paintLog().of(s), from, end);
    for (const FileRun& run : runs[static_cast<std::size_t>(ch)]) {
      f.painted += static_cast<long>(run.paints.size());
      f.dropped += missingInside(run, from, end);
      // Against the wall clock: a frame of a file is due when the playback time, which
      // started at the range begin on TmbPlay, reaches the file's begin plus the frame's
      // offset. The file is the one whose begin fits the paint best.
      for (const Paint& p : run.paints) {
        const double offset = static_cast<double>(p.frame) / kFps;
        const double estimate =
            secondsOf(p.at - start) * rate + static_cast<double>(session.begin) - offset;
        const Recording* file = nullptr;
        for (const Recording& rec : schedule[static_cast<std::size_t>(ch)]) {
          if (!file || std::abs(static_cast<double>(rec.begin) - estimate) <
                           std::abs(static_cast<double>(file->begin) - estimate)) {
            file = &rec;
          }
        }
        const double dueSeconds =
            (static_cast<double>(file->begin - session.begin) + offset) / rate;
        const double lagMs = ms(p.at - start) - dueSeconds * 1000.0;
        f.lagsMs.push_back(lagMs);
        if (lagMs > static_cast<double>(kLateBy.count())) ++f.late;
        if (lagMs > static_cast<double>(kFastLateBy.count())) ++f.lateFast;
      }
    }
  }
  // Each change: the switching channels' old file end and new file start, then what the
  // others painted from the earliest old end to the latest new start (and a second after).
  for (int group = 0; group < 2; ++group) {
    const int first = group * kSwitchGroup;
    const std::size_t changes = runs[static_cast<std::size_t>(first)].size();
    for (std::size_t k = 1; k < changes; ++k) {
      Clock::time_point windowFrom = Clock::time_point::max();
      Clock::time_point windowTo = Clock::time_point::min();
      for (int ch = first; ch < first + kSwitchGroup; ++ch) {
        const auto& r = runs[static_cast<std::size_t>(ch)];
        if (k >= r.size()) continue;
        const FileRun& before = r[k - 1];
        const FileRun& after = r[k];
        ++f.changes;
        f.switcherCut += kSwitchFileFrames - 1 - before.paints.back().frame;
        f.switcherSkipped += after.paints.front().frame;
        f.switcherFreezeMs =
            std::max(f.switcherFreezeMs, ms(after.paints.front().at - before.paints.back().at));
        windowFrom = std::min(windowFrom, before.paints.back().at);
        windowTo = std::max(windowTo, after.paints.front().at);
      }
      if (windowFrom > windowTo) continue;
      windowFrom -= 500ms;
      windowTo += 1s;
      for (int ch = 0; ch < kChannels; ++ch) {
        const bool switching = ch >= first && ch < first + kSwitchGroup;
        for (const FileRun& run : runs[static_cast<std::size_t>(ch)]) {
          if (switching) {
            f.switcherDropped += missingInside(run, windowFrom, windowTo);
            continue;
          }
          f.othersDropped += missingInside(run, windowFrom, windowTo);
          f.othersFreezeMs = std::max(f.othersFreezeMs, worstInterval(run, windowFrom, windowTo));
        }
      }
    }
  }
  return f;
}

// Faster than real time frames are meant to be skipped: only how late the shown ones are, and
// how much of the processors went into them.
void printFastPlay(const SwitchFigures& f, int seconds) {
  std::printf(
      "2b. the same schedule at rate %.0f for %d s: every picture's lag behind the wall clock, "
      "counted at paint, the first %lld s left out\n",
      f.rate, seconds, static_cast<long long>(kStartupIgnored.count()));
  std::vector<double> lags = f.lagsMs;
  std::sort(lags.begin(), lags.end());
  if (lags.empty()) return;
  std::printf("  %ld pictures painted (%.0f/s); lag median %.1f ms, 99%% %.1f ms, worst %.1f ms; "
              "%ld more than %lld ms late; process CPU %.0f %% of one core; GUI thread worst gap "
              "%.1f ms; load %s\n",
              f.painted, static_cast<double>(f.painted) / (seconds - secondsOf(kStartupIgnored)),
              lags[lags.size() / 2], lags[lags.size() * 99 / 100], lags.back(), f.lateFast,
              static_cast<long long>(kFastLateBy.count()), f.cpuPercent, f.guiStallMs,
              f.load.c_str());
  std::fflush(stdout);
}

void printSwitches(const SwitchFigures& f, int seconds) {
  std::printf(
      "2. file changes: %d s at rate 1, 16 channels of 20 s files back to back, 8 channels "
      "changing file in the same second every 10 s; counted at paint, the first %lld s left "
      "out\n",
      seconds, static_cast<long long>(kStartupIgnored.count()));
  std::printf("  file changes seen                         %6d\n", f.changes);
  std::printf("  switching: old file's last frames lost    %6ld frames\n", f.switcherCut);
  std::printf("  switching: new file's first frames lost   %6ld frames\n", f.switcherSkipped);
  std::printf("  switching: frames dropped around change   %6ld frames\n", f.switcherDropped);
  std::printf("  switching: freeze at the change (worst)   %8.1f ms\n", f.switcherFreezeMs);
  std::printf("  others: frames dropped around a change    %6ld frames\n", f.othersDropped);
  std::printf("  others: longest picture interval there    %8.1f ms (40 ms is one frame)\n",
              f.othersFreezeMs);
  std::printf("  whole run: %ld pictures painted, %ld frames dropped inside files, %ld painted "
              "more than %lld ms late\n",
              f.painted, f.dropped, f.late, static_cast<long long>(kLateBy.count()));
  std::vector<double> lags = f.lagsMs;
  std::sort(lags.begin(), lags.end());
  if (!lags.empty()) {
    std::printf("  lag behind the wall clock: median %.1f ms, 99%% %.1f ms, worst %.1f ms\n",
                lags[lags.size() / 2], lags[lags.size() * 99 / 100], lags.back());
  }
  std::printf("  GUI thread: worst gap of a 10 ms timer    %8.1f ms; load %s\n", f.guiStallMs,
              f.load.c_str());
  std::fflush(stdout);
}

// --- flies and single seeks ---

// Forwards to a surface and waits for one frame number to arrive.
class WaitingSink final : public media::FrameSink {
 public:
  explicit WaitingSink(media::VideoSurface* surface) : surface_(surface) {}
  void targetSize(int& width, int& height) const override { surface_->targetSize(width, height); }
  void present(std::shared_ptr<const media::VideoFrame> frame) override {
    waiter_.arrived(frame->frameNumber);
    surface_->present(std::move(frame));
  }
  void expect(std::int64_t frame) { waiter_.expect(frame); }
  // When the expected frame arrived; nothing after kPictureLimit.
  std::optional<Clock::time_point> wait() { return waiter_.wait(kPictureLimit); }

 private:
  media::VideoSurface* surface_;
  FrameWaiter waiter_;
};

// A bare graph per base clip, built once, paused, drawing through a waiting sink.
struct SeekGraph {
  std::unique_ptr<WaitingSink> sink;
  std::unique_ptr<media::MediaGraph> graph;
  double buildMs = 0;  // build until the first picture reached the sink
};

bool settle(media::MediaGraph& graph) {
  media::GraphState state = media::GraphState::kStopped;
  return graph.state(std::chrono::duration_cast<std::chrono::milliseconds>(kPictureLimit),
                     &state) == media::kOk;
}

std::optional<SeekGraph> openSeekGraph(const std::string& path, media::VideoSurface* surface) {
  SeekGraph g;
  g.sink = std::make_unique<WaitingSink>(surface);
  g.sink->expect(0);
  const Clock::time_point start = Clock::now();
  g.graph = buildGraph(path);
  if (!g.graph) return std::nullopt;
  g.graph->setSink(g.sink.get());
  g.graph->pause();
  const std::optional<Clock::time_point> at = g.sink->wait();
  if (!at) return std::nullopt;
  g.buildMs = ms(*at - start);
  settle(*g.graph);
  return g;
}

// From setCurrentPosition until the frame reached the sink; negative when it never came.
double singleSeekMs(SeekGraph& g, std::int64_t frame) {
  g.sink->expect(frame);
  g.graph->setTimeFormat(media::TimeFormat::kFrame);
  const Clock::time_point start = Clock::now();
  g.graph->setCurrentPosition(frame);
  const std::optional<Clock::time_point> at = g.sink->wait();
  settle(*g.graph);
  return at ? ms(*at - start) : -1.0;
}

struct Holder {
  int channel = 0;  // 1-based
  int file = 0;
  std::int64_t frame = 0;
};

// The channels whose files hold `t` (a span holds its begin and its end), lowest file first.
std::vector<Holder> holdersOf(const Schedule& schedule, std::int64_t t) {
  std::vector<Holder> holders;
  for (int ch = 0; ch < kChannels; ++ch) {
    const auto& files = schedule[static_cast<std::size_t>(ch)];
    for (int k = 0; k < static_cast<int>(files.size()); ++k) {
      const Recording& r = files[static_cast<std::size_t>(k)];
      if (r.begin <= t && t <= r.end()) {
        // The engine clamps a time at the very end of a file to its last frame.
        const std::int64_t last = static_cast<std::int64_t>(r.seconds) * kFps - 1;
        holders.push_back({ch + 1, k, std::min((t - r.begin) * kFps, last)});
        break;
      }
    }
  }
  return holders;
}

int openIndexOf(int channel) {
  // Each call takes the engine lock itself: the view first, then its index.
  const tamblo::ChannelView* view = PlaybackEngine::instance().channel(channel);
  if (view == nullptr) return -1;
  return PlaybackEngine::instance().openIndexOf(view);
}

const media::VideoSurface* surfaceOf(int channel) {
  const tamblo::ChannelView* view = PlaybackEngine::instance().channel(channel);
  return view != nullptr ? view->surface() : nullptr;
}

// A time inside the switch schedule's range, away from every file boundary (files change
// at whole tens of seconds).
std::int64_t flyTarget(std::mt19937& rng, const EngineSession& session) {
  const int tens = static_cast<int>((session.end - session.begin) / 10) - 1;
  std::uniform_int_distribution<int> pickTen(0, std::max(tens - 1, 0));
  std::uniform_int_distribution<int> pickOffset(2, 8);
  return session.begin + 10 * pickTen(rng) + pickOffset(rng);
}

// TmbFly to `t`, then the event loop until every channel holding `t` painted its frame.
struct FlyTiming {
  double flyMs = -1;  // until painted; negative when the hang guard hit
  double callMs = 0;  // the call alone: the GUI thread is inside it
  int held = 0;
  int rebuilt = 0;    // holders that opened another file
};

FlyTiming timeFly(const Schedule& schedule, std::int64_t t) {
  FlyTiming timing;
  const std::vector<Holder> holders = holdersOf(schedule, t);
  std::vector<int> before;
  for (const Holder& h : holders) before.push_back(openIndexOf(h.channel));
  const Clock::time_point start = Clock::now();
  TmbFly(systemTime(t));
  timing.callMs = ms(Clock::now() - start);
  const bool arrived = pumpUntil([&] {
    for (const Holder& h : holders) {
      if (!paintLog().painted(surfaceOf(h.channel), h.frame, start)) return false;
    }
    return true;
  });
  if (arrived) {
    Clock::time_point last = start;
    for (const Holder& h : holders) {
      last = std::max(last, *paintLog().painted(surfaceOf(h.channel), h.frame, start));
    }
    timing.flyMs = ms(last - start);
  }
  timing.held = static_cast<int>(holders.size());
  for (std::size_t k = 0; k < holders.size(); ++k) {
    if (openIndexOf(holders[k].channel) != before[k]) ++timing.rebuilt;
  }
  return timing;
}

struct FlyFigures {
  std::vector<FlyTiming> flies;
  std::vector<double> seekMs;  // single seeks, beside each fly, same files and frames
  std::vector<double> worstSeekOfFly;
  std::vector<double> buildMs;  // bare graph build until its first picture
  int hung = 0;
  std::string load;
};

FlyFigures flyAndSeek(const EngineSession& session, const Schedule& schedule,
                      media::VideoSurface* seekSurface) {
  FlyFigures f;
  std::map<std::string, SeekGraph> seekGraphs;
  for (const auto& channel : schedule) {
    for (const Recording& r : channel) {
      if (seekGraphs.count(r.clip) != 0) continue;
      std::optional<SeekGraph> g = openSeekGraph(r.clip, seekSurface);
      if (!g) {
        std::fprintf(stderr, "engine_bench: no picture from %s\n", r.clip.c_str());
        return f;
      }
      f.buildMs.push_back(g->buildMs);
      seekGraphs.emplace(r.clip, std::move(*g));
    }
  }

  std::mt19937 rng(kFlySeed);
  for (int i = 0; i < kFlies; ++i) {
    const std::int64_t t = flyTarget(rng, session);
    const FlyTiming timing = timeFly(schedule, t);
    if (timing.flyMs < 0) ++f.hung;
    f.flies.push_back(timing);
    // The same frames of the same files, one bare seek after the other.
    double worst = 0;
    for (const Holder& h : holdersOf(schedule, t)) {
      const Recording& rec =
          schedule[static_cast<std::size_t>(h.channel - 1)][static_cast<std::size_t>(h.file)];
      const double seek = singleSeekMs(seekGraphs.at(rec.clip), h.frame);
      f.seekMs.push_back(seek);
      worst = std::max(worst, seek);
    }
    f.worstSeekOfFly.push_back(worst);
  }
  f.load = loadAverage();
  for (auto& [path, g] : seekGraphs) g.graph->setSink(nullptr);
  return f;
}

// --- memory over flies while paused ---

double residentMegabytes() {
  std::ifstream in("/proc/self/statm");
  long size = 0;
  long resident = 0;
  in >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

struct MemoryFigures {
  double paused = 0;           // MB before the first fly
  std::vector<double> afterFly;  // MB after each fly
};

constexpr int kMemoryFlies = 4;
constexpr auto kMemorySettle = 700ms;

MemoryFigures flyWhilePaused(const EngineSession& session, const Schedule& schedule) {
  MemoryFigures f;
  TmbSetPlayRate(1.0);
  TmbShowFrame(systemTime(session.begin));
  TmbPreparePlay(systemTime(session.begin), systemTime(session.end));
  TmbPlay();
  pumpFor(2s);
  TmbPause();
  pumpFor(kMemorySettle);
  f.paused = residentMegabytes();
  // Each fly into other files of every channel: 20 s apart, away from the boundaries.
  for (int i = 0; i < kMemoryFlies; ++i) {
    const std::int64_t t = session.begin + 25 + 20 * ((i * 3) % 5);
    timeFly(schedule, t);
    pumpFor(kMemorySettle);
    f.afterFly.push_back(residentMegabytes());
  }
  TmbStop();
  pumpFor(200ms);
  return f;
}

// --- single view: steps back ---

constexpr int kPrevSteps = 30;
constexpr std::int64_t kPrevFrom = 137;  // inside the third group of 50

struct PrevFigures {
  std::vector<double> stepMs;  // TmbPrev until its picture is painted
  std::vector<double> callMs;
};

std::optional<PrevFigures> stepBack(Owner& owner, const std::string& clip) {
  const QPoint origin = owner.mapToGlobal(QPoint(0, 0));
  const RECT engineRect{origin.x(), origin.y(), origin.x() + owner.width(),
                        origin.y() + owner.height()};
  if (TmbBegin(owner.handle(), engineRect, 1) != 0) return std::nullopt;
  // A client area of exactly 704 x 576 inside the 1-pixel border: no scaling.
  TmbOpen(1, RECT{0, 0, kClipWidth + 2 * kBorder, kClipHeight + 2 * kBorder});
  tamblo::SingleView* view = PlaybackEngine::instance().singleView();
  if (view == nullptr) return std::nullopt;
  paintLog().watch(view->surface());
  if (TmbAddFile(1, clip.c_str(), systemTime(kScheduleStart)) != 1) return std::nullopt;
  TmbPreparePlay(systemTime(kScheduleStart),
                 systemTime(kScheduleStart + kClipLengthsSeconds[0]));
  TmbShowFrame(systemTime(kScheduleStart));
  Clock::time_point start = Clock::now();
  TmbFly1CH(kPrevFrom);
  if (!pumpUntil([&] { return paintLog().painted(view->surface(), kPrevFrom, start).has_value(); }))
    return std::nullopt;
  pumpFor(200ms);
  PrevFigures f;
  for (int i = 1; i <= kPrevSteps; ++i) {
    const std::int64_t want = kPrevFrom - i;
    start = Clock::now();
    TmbPrev();
    f.callMs.push_back(ms(Clock::now() - start));
    if (!pumpUntil([&] { return paintLog().painted(view->surface(), want, start).has_value(); })) {
      f.stepMs.push_back(-1);
      continue;
    }
    f.stepMs.push_back(ms(*paintLog().painted(view->surface(), want, start) - start));
    pumpFor(20ms);
  }
  TmbEnd();
  pumpFor(100ms);
  return f;
}

double median(std::vector<double> v) {
  v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return x < 0; }), v.end());
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void printPlay(const char* name, const PlayFigures& f) {
  std::printf(
      "  %-13s CPU %6.2f s over %5.1f s wall = %5.1f %% of one core; %7.0f recording s "
      "played, %6ld pictures painted, %.4f CPU s per recording s; load %s%s\n",
      name, f.cpu, f.wall, 100.0 * f.cpu / f.wall, f.mediaSeconds, f.pictures,
      f.mediaSeconds > 0 ? f.cpu / f.mediaSeconds : 0.0, f.load.c_str(),
      f.ok ? "" : " [a graph FAILED]");
  if (f.scheduled >= 0) {
    std::printf(
        "  %-13s (the files hold %.0f recording s between the range begin and the playback "
        "time reached)\n",
        "", f.scheduled);
  }
}

int usage() {
  std::fprintf(stderr,
               "usage: engine_bench [--seconds N] [--switch-seconds N] "
               "[--only play|switch|memory|fly|prev]\n"
               "  --seconds N         wall seconds of each play run, 1 to 600 (default %d)\n"
               "  --switch-seconds N  wall seconds of the file change run, 12 to 110 "
               "(default %d)\n"
               "  --only PART         runs one part alone, to profile it\n",
               kDefaultSeconds, kSwitchDefaultSeconds);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = kDefaultSeconds;
  int switchSeconds = kSwitchDefaultSeconds;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
      if (seconds < 1 || seconds > 600) return usage();
      continue;
    }
    if (std::strcmp(argv[i], "--switch-seconds") == 0 && i + 1 < argc) {
      switchSeconds = std::atoi(argv[++i]);
      if (switchSeconds < 12 || switchSeconds > 110) return usage();
      continue;
    }
    if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only = argv[++i];
      if (only != "play" && only != "switch" && only != "memory" && only != "fly" &&
          only != "prev") {
        return usage();
      }
      continue;
    }
    return usage();
  }
  auto runs = [&](const char* part) { return only.empty() || only == part; };
  std::printf("load average at start: %s\n", loadAverage().c_str());
  if (!makeBaseClips()) {
    std::fprintf(stderr, "engine_bench: the ffmpeg tool could not make the clips\n");
    return 1;
  }
  const std::optional<Schedule> schedule = makeSchedule();
  const std::optional<Schedule> switches = makeSwitchSchedule();
  if (!schedule || !switches) {
    std::fprintf(stderr, "engine_bench: cannot link the recordings in %s\n", kClipFolder);
    return 1;
  }
  QApplication app(argc, argv);

  GraphWall wall;
  Owner owner;
  owner.move(0, 0);
  owner.show();
  if (!exposed(owner)) {
    std::fprintf(stderr, "engine_bench: the owner window was not shown\n");
    return 1;
  }

  // 1. Each rate: the bare graphs, then the engine, one window shown at a time.
  struct RatePlays {
    double rate = 1.0;
    PlayFigures graphs;
    PlayFigures engine;
  };
  std::vector<RatePlays> plays;
  if (runs("play")) {
    const std::optional<EngineSession> session = openEngine(owner, *schedule);
    if (!session) {
      std::fprintf(stderr, "engine_bench: the engine did not open\n");
      return 1;
    }
    owner.hide();
    for (double rate : {1.0, kFastRate}) {
      RatePlays p{rate, {}, {}};
      wall.view.move(0, 0);
      wall.view.show();
      if (!exposed(wall.view)) {
        std::fprintf(stderr, "engine_bench: the graph window was not shown\n");
        return 1;
      }
      p.graphs = playGraphsAlone(wall, *schedule, rate, seconds);
      wall.view.hide();
      owner.show();
      exposed(owner);
      p.engine = playEngine(*session, *schedule, rate, seconds);
      owner.hide();
      std::printf(
          "1.%zu rate %.0f, %d channels x %d files (%dx%d 25 fps H.264 main, B-frames, ~2 Mbps), "
          "%d s each, 217x147 surfaces (platform %s)\n",
          plays.size() + 1, rate, kChannels, kFilesPerChannel, kClipWidth, kClipHeight, seconds,
          qPrintable(QGuiApplication::platformName()));
      printPlay("graphs alone", p.graphs);
      printPlay("engine", p.engine);
      std::fflush(stdout);
      plays.push_back(p);
    }
    TmbEnd();
    pumpFor(200ms);
    owner.show();
    exposed(owner);
  }

  std::optional<SwitchFigures> switchFigures;
  std::optional<SwitchFigures> fastPlay;
  std::optional<MemoryFigures> memory;
  std::optional<FlyFigures> fly;
  if (runs("switch") || runs("memory") || runs("fly")) {
    std::optional<EngineSession> session = openEngine(owner, *switches);
    if (!session) {
      std::fprintf(stderr, "engine_bench: the engine did not open\n");
      return 1;
    }
    // Channels 9-16 began 10 s before the range: it starts where channels 1-8 begin.
    session->begin = kScheduleStart;
    session->end = kScheduleStart + (kSwitchFiles - 1) * kSwitchFileSeconds;
    if (runs("switch")) {
      switchFigures = playSwitches(*session, *switches, switchSeconds, 1.0);
      printSwitches(*switchFigures, switchSeconds);
      fastPlay = playSwitches(*session, *switches, kFastSeconds, kFastRate);
      printFastPlay(*fastPlay, kFastSeconds);
    }
    if (runs("memory")) {
      memory = flyWhilePaused(*session, *switches);
      std::printf("3. memory (resident): paused %.0f MB", memory->paused);
      for (std::size_t i = 0; i < memory->afterFly.size(); ++i) {
        std::printf(", after fly %zu %.0f MB", i + 1, memory->afterFly[i]);
      }
      std::printf("\n");
      std::fflush(stdout);
    }
    if (runs("fly")) {
      TmbSetPlayRate(1.0);
      TmbPreparePlay(systemTime(session->begin), systemTime(session->end));
      fly = flyAndSeek(*session, *switches, wall.surfaces.front());
      const Summary builds = summarise(fly->buildMs);
      std::printf(
          "4. %d flies to random times (seed %u), 16 channels holding each, each until every "
          "channel painted the frame of the time; single seeks of the same frames on bare "
          "graphs\n",
          kFlies, kFlySeed);
      std::printf("  fly  held rebuilt   fly ms  call ms  slowest single seek ms\n");
      for (std::size_t i = 0; i < fly->flies.size(); ++i) {
        const FlyTiming& t = fly->flies[i];
        std::printf("  %3zu  %4d %7d %8.1f %8.1f %8.1f\n", i + 1, t.held, t.rebuilt, t.flyMs,
                    t.callMs, fly->worstSeekOfFly[i]);
      }
      std::printf(
          "  bare graph build until its first picture: mean %.1f ms, worst %.1f ms (%zu clips); "
          "load %s%s\n",
          builds.mean, builds.worst, fly->buildMs.size(), fly->load.c_str(),
          fly->hung ? " [some flies hit the hang guard]" : "");
      std::fflush(stdout);
    }
    TmbEnd();
    pumpFor(200ms);
  }

  std::optional<PrevFigures> prev;
  if (runs("prev")) {
    prev = stepBack(owner, BaseClip{kClipLengthsSeconds[0], 0}.path().string());
    if (!prev) {
      std::fprintf(stderr, "engine_bench: the single view did not show its picture\n");
      return 1;
    }
  }

  std::printf("\nfigures (process CPU by getrusage, X server not counted; pictures counted when "
              "painted)\n");
  std::printf("  %-44s %10s %10s %8s %s\n", "", "graphs", "engine", "ratio", "goal");
  for (const RatePlays& p : plays) {
    const PlayFigures& g = p.graphs;
    const PlayFigures& e = p.engine;
    const std::string rate = "rate " + std::to_string(static_cast<int>(p.rate));
    std::printf("  %-44s %9.2fs %9.2fs %7.2fx %s\n", (rate + ": process CPU").c_str(), g.cpu, e.cpu,
                e.cpu / g.cpu, "<= 1.1x");
    std::printf("  %-44s %9.4fs %9.4fs %7.2fx %s\n",
                (rate + ": CPU per recording second played").c_str(), g.cpu / g.mediaSeconds,
                e.cpu / e.mediaSeconds, (e.cpu / e.mediaSeconds) / (g.cpu / g.mediaSeconds),
                "<= 1.1x");
  }
  if (!plays.empty()) {
    std::printf(
        "  (the engine keeps the gaps between files, where a channel decodes nothing; the bare\n"
        "   graphs chain without gaps: the per recording second rows compare like with like)\n");
  }
  if (switchFigures) {
    const SwitchFigures& s = *switchFigures;
    std::printf("  %-44s %10ld %s\n", "file changes: frames dropped, other channels",
                s.othersDropped, "goal 0");
    std::printf("  %-44s %10ld %s\n", "file changes: frames of a file never painted",
                s.switcherCut + s.switcherSkipped + s.switcherDropped, "goal 0");
    std::printf("  %-44s %9.1fms\n", "file changes: worst freeze, switching channel",
                s.switcherFreezeMs);
    std::printf("  %-44s %9.1fms\n", "file changes: worst picture gap, other channel",
                s.othersFreezeMs);
    std::printf("  %-44s %9.1fms\n", "file changes: worst GUI thread gap", s.guiStallMs);
  }
  if (fastPlay && !fastPlay->lagsMs.empty()) {
    const double worst = *std::max_element(fastPlay->lagsMs.begin(), fastPlay->lagsMs.end());
    std::printf("  %-44s %9.1fms %20s %s\n", "rate 4, switch schedule: worst lag at paint", worst,
                "", "<= 100 ms");
    std::printf("  %-44s %10.0f%%\n", "rate 4, switch schedule: process CPU",
                fastPlay->cpuPercent);
  }
  if (memory && !memory->afterFly.empty()) {
    std::printf("  %-44s %8.0fMB %8.0fMB %7.2fx %s\n", "memory after fly 1, after fly 4",
                memory->afterFly.front(), memory->afterFly.back(),
                memory->afterFly.back() / memory->afterFly.front(), "<= 1.2x");
  }
  if (fly) {
    std::vector<double> flyMs;
    std::vector<double> callMs;
    for (const FlyTiming& t : fly->flies) {
      flyMs.push_back(t.flyMs);
      callMs.push_back(t.callMs);
    }
    const Summary flies = summarise(flyMs);
    const Summary calls = summarise(callMs);
    const Summary seeks = summarise(fly->seekMs);
    std::printf("  %-44s %9.1fms %9.1fms %8s %s\n", "fly until painted: mean, worst", flies.mean,
                flies.worst, "", "worst < 40 ms");
    std::printf("  %-44s %9.1fms %9.1fms\n", "TmbFly call (GUI thread held): mean, worst",
                calls.mean, calls.worst);
    std::printf("  %-44s %9.1fms %9.1fms\n", "single seek: mean, slowest", seeks.mean, seeks.worst);
    std::printf("  %-44s %20s %7.2fx %s\n", "worst fly / slowest single seek", "",
                flies.worst / seeks.worst, "<= 1.5x");
  }
  if (prev) {
    const Summary steps = summarise(prev->stepMs);
    std::printf("  %-44s %9.2fms %9.2fms %8s %s\n", "TmbPrev until painted: median, worst",
                median(prev->stepMs), steps.worst, "", "median < 2 ms");
    std::printf("  %-44s %9.2fms\n", "TmbPrev call alone: median", median(prev->callMs));
    if (steps.failed > 0) std::printf("  [%d steps never painted their picture]\n", steps.failed);
  }
  std::printf("  load average at end: %s\n", loadAverage().c_str());
  std::fflush(stdout);

  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  return 0;
}
