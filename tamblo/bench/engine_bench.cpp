// Figures of the playback engine: 16 channels of twenty recordings each played through the
// exports at rate 1 and rate 4 beside bare media graphs, and flies beside single seeks.
// Prints; never fails on time.
#include <sys/resource.h>
#include <sys/wait.h>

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
constexpr int kClipLengthsSeconds[] = {20, 30, 40, 50, 60};
constexpr int kClipVariants = 2;
constexpr int kGopFrames = 50;
constexpr int kClipMakers = 2;                // ffmpeg encodes at once while making clips
constexpr int kFirstBeginSpreadSeconds = 10;  // channels start within this of each other
constexpr int kGapMinSeconds = 3;
constexpr int kGapMaxSeconds = 60;
constexpr unsigned kScheduleSeed = 20240610;
constexpr const char* kClipFolder =
    "/tmp/engine_bench_clips_352x288_25fps_20-60s_x2_h264_baseline_veryfast_1M_g50_noise20_"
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
         "-f lavfi -i testsrc2=size=352x288:rate=25 -vf \"noise=alls=20:allf=t+u:all_seed=" +
             std::to_string(look) + ",hue=h=" + std::to_string(look * 9) + "\" -t " +
             std::to_string(c.seconds) +
             " -c:v libx264 -threads 1 -preset veryfast -profile:v baseline -b:v 1M -maxrate 1M "
             "-bufsize 2M -g " +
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
      char name[32];
      std::snprintf(name, sizeof name, "rec_%02d.avi", f);
      const fs::path link = dir / name;
      std::error_code linkError;
      if (fs::is_symlink(link) && fs::read_symlink(link) != c.path()) fs::remove(link, linkError);
      if (!fs::is_symlink(link)) fs::create_symlink(c.path(), link, linkError);
      if (linkError) return std::nullopt;
      schedule[static_cast<std::size_t>(ch)].push_back(
          {link.string(), begin, c.seconds, c.path().string()});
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
  long presented() const {
    long n = 0;
    for (const media::VideoSurface* s : surfaces) n += s->presentedCount();
    return n;
  }
};

struct PlayFigures {
  double cpu = 0;           // process CPU seconds over the window
  double wall = 0;          // seconds
  double mediaSeconds = 0;  // recording seconds played over all channels
  long pictures = 0;        // pictures handed to surfaces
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
  const long presented0 = wall.presented();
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
  f.pictures = wall.presented() - presented0;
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

// Counts the pictures handed to the engine's surfaces and the seconds its graphs played,
// as the bare graphs are counted. Surfaces and graphs come and go with each file: the last
// figures of one are banked when another takes its place. Files last 20 s or more and the
// sampling is far finer, so a file's last pictures and position are in what is banked.
class EngineMeter {
 public:
  void sample() {
    for (int ch = 0; ch < kChannels; ++ch) {
      const tamblo::ChannelView* view = PlaybackEngine::instance().channel(ch + 1);
      media::VideoSurface* s = view != nullptr ? view->surface() : nullptr;
      Slot& slot = slots_[static_cast<std::size_t>(ch)];
      if (slot.surface.isNull() || slot.surface.data() != s) {
        pictures_ += slot.pictures;
        seconds_ += slot.seconds;
        slot = Slot{s, 0, 0.0};
      }
      if (s == nullptr) continue;
      slot.pictures = s->presentedCount();
      if (view->graph() != nullptr) slot.seconds = playedSecondsOf(*view->graph());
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

// TmbBegin, the sixteen views, the files, the range of the recordings.
std::optional<EngineSession> openEngine(Owner& owner, const Schedule& schedule) {
  const QPoint origin = owner.mapToGlobal(QPoint(0, 0));
  const RECT engineRect{origin.x(), origin.y(), origin.x() + owner.width(),
                        origin.y() + owner.height()};
  if (TmbBegin(owner.handle(), engineRect, kChannels) != 0) return std::nullopt;
  for (int ch = 0; ch < kChannels; ++ch) {
    const QRect r = cellRect(ch);
    TmbOpen(ch + 1, RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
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

// What a channel showed before a fly, to tell a new picture.
struct Before {
  QPointer<media::VideoSurface> surface;
  long presented = 0;
  int openIndex = -1;
};

int openIndexOf(int channel) {
  // Each call takes the engine lock itself: the view first, then its index.
  const tamblo::ChannelView* view = PlaybackEngine::instance().channel(channel);
  if (view == nullptr) return -1;
  return PlaybackEngine::instance().openIndexOf(view);
}

// A new picture: the surface shows the frame sought, or, when the channel kept its surface
// (same file), that surface received one more picture. A surface that came with a new graph
// also receives the file's first picture while the graph is built, so there only the frame
// shown tells.
bool hasNewPicture(const Holder& h, const Before& b) {
  const tamblo::ChannelView* view = PlaybackEngine::instance().channel(h.channel);
  const media::VideoSurface* s = view != nullptr ? view->surface() : nullptr;
  if (s == nullptr) return false;
  const std::shared_ptr<const media::VideoFrame> shown = s->shownFrame();
  if (shown && shown->frameNumber == h.frame) return true;
  return !b.surface.isNull() && b.surface.data() == s && s->presentedCount() > b.presented;
}

struct FlyFigures {
  std::vector<double> flyMs;
  std::vector<double> callMs;  // TmbFly's own return
  std::vector<int> held;       // channels holding the time
  std::vector<int> rebuilt;    // of them, channels that built a graph for another file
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
  std::uniform_int_distribution<int> pickChannel(0, kChannels - 1);
  std::uniform_int_distribution<int> pickFile(0, kFilesPerChannel - 1);
  for (int i = 0; i < kFlies; ++i) {
    const Recording& r = schedule[static_cast<std::size_t>(pickChannel(rng))]
                                 [static_cast<std::size_t>(pickFile(rng))];
    std::uniform_int_distribution<int> pickOffset(1, r.seconds - 2);
    const std::int64_t t = std::clamp(r.begin + pickOffset(rng), session.begin, session.end);
    const std::vector<Holder> holders = holdersOf(schedule, t);
    std::vector<Before> before(holders.size());
    for (std::size_t k = 0; k < holders.size(); ++k) {
      media::VideoSurface* s = PlaybackEngine::instance().channel(holders[k].channel)->surface();
      before[k] = {s, s != nullptr ? s->presentedCount() : 0, openIndexOf(holders[k].channel)};
    }

    const Clock::time_point start = Clock::now();
    TmbFly(systemTime(t));
    const Clock::time_point returned = Clock::now();
    const bool arrived = pumpUntil([&] {
      for (std::size_t k = 0; k < holders.size(); ++k) {
        if (!hasNewPicture(holders[k], before[k])) return false;
      }
      return true;
    });
    const Clock::time_point done = Clock::now();
    if (!arrived) ++f.hung;
    f.flyMs.push_back(arrived ? ms(done - start) : -1.0);
    f.callMs.push_back(ms(returned - start));
    f.held.push_back(static_cast<int>(holders.size()));
    int rebuilt = 0;
    for (std::size_t k = 0; k < holders.size(); ++k) {
      if (openIndexOf(holders[k].channel) != before[k].openIndex) ++rebuilt;
    }
    f.rebuilt.push_back(rebuilt);

    // The same frames of the same files, one bare seek after the other.
    double worst = 0;
    for (const Holder& h : holders) {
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



void printPlay(const char* name, const PlayFigures& f) {
  std::printf(
      "  %-13s CPU %6.2f s over %5.1f s wall = %5.1f %% of one core; %7.0f recording s "
      "played, %6ld pictures to surfaces, %.4f CPU s per recording s; load %s%s\n",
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
               "usage: engine_bench [--seconds N] [--only graphs|engine|fly]\n"
               "  --seconds N  wall seconds of each play run, 1 to 600 (default %d)\n"
               "  --only PART  runs one part alone, to profile it\n",
               kDefaultSeconds);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = kDefaultSeconds;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
      if (seconds < 1 || seconds > 600) return usage();
      continue;
    }
    if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only = argv[++i];
      if (only != "graphs" && only != "engine" && only != "fly") return usage();
      continue;
    }
    return usage();
  }
  const bool runGraphs = only.empty() || only == "graphs";
  const bool runEngine = only.empty() || only == "engine";
  const bool runFly = only.empty() || only == "fly";
  std::printf("load average at start: %s\n", loadAverage().c_str());
  if (!makeBaseClips()) {
    std::fprintf(stderr, "engine_bench: the ffmpeg tool could not make the clips\n");
    return 1;
  }
  const std::optional<Schedule> schedule = makeSchedule();
  if (!schedule) {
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
  const std::optional<EngineSession> session = openEngine(owner, *schedule);
  if (!session) {
    std::fprintf(stderr, "engine_bench: the engine did not open\n");
    return 1;
  }
  owner.hide();

  // Each rate: the bare graphs, then the engine, one window shown at a time.
  struct RatePlays {
    double rate = 1.0;
    std::optional<PlayFigures> graphs;
    std::optional<PlayFigures> engine;
  };
  std::vector<RatePlays> plays;
  for (double rate : {1.0, kFastRate}) {
    if (!runGraphs && !runEngine) break;
    RatePlays p{rate, std::nullopt, std::nullopt};
    if (runGraphs) {
      wall.view.move(0, 0);
      wall.view.show();
      if (!exposed(wall.view)) {
        std::fprintf(stderr, "engine_bench: the graph window was not shown\n");
        return 1;
      }
      p.graphs = playGraphsAlone(wall, *schedule, rate, seconds);
      wall.view.hide();
    }
    if (runEngine) {
      owner.show();
      exposed(owner);
      p.engine = playEngine(*session, *schedule, rate, seconds);
      owner.hide();
    }
    std::printf(
        "%zu. rate %.0f, %d channels x %d files (352x288 25 fps H.264 baseline ~1 Mbps), "
        "%d s each, 217x147 surfaces (platform %s)\n",
        plays.size() + 1, rate, kChannels, kFilesPerChannel, seconds,
        qPrintable(QGuiApplication::platformName()));
    if (p.graphs) printPlay("graphs alone", *p.graphs);
    if (p.engine) printPlay("engine", *p.engine);
    std::fflush(stdout);
    plays.push_back(p);
  }

  std::optional<FlyFigures> fly;
  if (runFly) {
    owner.show();
    exposed(owner);
    TmbSetPlayRate(1.0);
    fly = flyAndSeek(*session, *schedule, wall.surfaces.front());
    const Summary builds = summarise(fly->buildMs);
    std::printf(
        "3. %d flies to random times inside recordings (seed %u), each until every channel "
        "holding the time has a new picture; single seeks of the same frames on bare graphs\n",
        kFlies, kFlySeed);
    std::printf("  fly  held rebuilt   fly ms  call ms  slowest single seek ms\n");
    for (std::size_t i = 0; i < fly->flyMs.size(); ++i) {
      std::printf("  %3zu  %4d %7d %8.1f %8.1f %8.1f\n", i + 1, fly->held[i], fly->rebuilt[i],
                  fly->flyMs[i], fly->callMs[i], fly->worstSeekOfFly[i]);
    }
    std::printf(
        "  bare graph build until its first picture: mean %.1f ms, worst %.1f ms (%zu clips); "
        "load %s%s\n",
        builds.mean, builds.worst, fly->buildMs.size(), fly->load.c_str(),
        fly->hung ? " [some flies hit the hang guard]" : "");
    std::fflush(stdout);
  }

  std::printf("\nfigures (%d s per play run; process CPU by getrusage, X server not counted)\n",
              seconds);
  std::printf("  %-44s %10s %10s %8s %s\n", "", "graphs", "engine", "ratio", "goal");
  for (const RatePlays& p : plays) {
    if (!p.graphs || !p.engine) continue;
    const PlayFigures& g = *p.graphs;
    const PlayFigures& e = *p.engine;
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
  if (fly) {
    const Summary flies = summarise(fly->flyMs);
    const Summary calls = summarise(fly->callMs);
    const Summary seeks = summarise(fly->seekMs);
    std::printf("  %-44s %9.1fms %9.1fms\n", "fly: mean, worst", flies.mean, flies.worst);
    std::printf("  %-44s %9.1fms %9.1fms\n", "TmbFly call alone: mean, worst", calls.mean,
                calls.worst);
    std::printf("  %-44s %9.1fms %9.1fms\n", "single seek: mean, slowest", seeks.mean, seeks.worst);
    std::printf("  %-44s %20s %7.2fx %s\n", "worst fly / slowest single seek", "",
                flies.worst / seeks.worst, "<= 1.5x");
  }
  std::printf("  load average at end: %s\n", loadAverage().c_str());
  std::fflush(stdout);

  TmbEnd();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  return 0;
}
