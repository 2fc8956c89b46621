// Four cameras at 100 frames a second while a driver begins, pauses, resumes and stops
// their recordings in random quick succession, every file in one folder as a recorder keeps
// them, beside two busy programs. Every frame carries its number, so each file is checked
// afterwards: its frames run without a gap except at its pauses, it starts at a key frame,
// it holds what arrived up to its stop, it is finished (indexed, no longer locked), and its
// name is the local time of its first frame (or a later second when that name was taken);
// no begin fails and no two recordings share a name. Meanwhile no list the pre-record
// trimmer keeps grows past its window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "platform/caltime.h"
#include "ring_test_support.h"
#include "tests/support/busy_loops.h"
#include "tests/support/temp_dir.h"

namespace quenda {
namespace {

namespace fs = std::filesystem;
using namespace ringtest;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kCameras = 4;
constexpr int kFps = 100;
constexpr std::uint64_t kGop = 200;  // a key frame every 2 s
constexpr auto kStorm = std::chrono::seconds(10);  // each case: 20 s in all
constexpr int kMaxGapMs = 50;

constexpr std::size_t kArrivalsKept = 20 * kFps * 10;

// One camera: numbered frames (and one numbered audio packet each) at kFps on the real
// clock, a key frame every kGop frames. The second each frame arrived in lies between the
// clock read before and after it was handed over.
class Camera {
 public:
  explicit Camera(Recorder& r)
      : recorder_(r), before_(kArrivalsKept), after_(kArrivalsKept), thread_([this] { loop(); }) {}
  ~Camera() {
    stop_.store(true);
    thread_.join();
  }
  // Frames handed to the recorder so far: frame n's addFrame has returned once this is > n.
  std::uint64_t count() const { return count_.load(); }
  // The seconds frame `n` (handed over already) may have arrived in.
  std::pair<std::int64_t, std::int64_t> arrival(std::uint64_t n) const {
    return n < kArrivalsKept ? std::pair(before_[n], after_[n]) : std::pair<std::int64_t, std::int64_t>(0, 0);
  }

 private:
  void loop() {
    const auto start = Clock::now();
    for (std::uint64_t n = 0; !stop_.load(); ++n) {
      std::this_thread::sleep_until(start + milliseconds(static_cast<long>(n) * (1000 / kFps)));
      const std::int64_t before = std::time(nullptr);
      addFrame(recorder_, n, n % kGop == 0);
      if (n < kArrivalsKept) {
        before_[n] = before;
        after_[n] = std::time(nullptr);
      }
      addAudio(recorder_, n);
      count_.store(n + 1);
    }
  }

  Recorder& recorder_;
  std::vector<std::int64_t> before_;  // written before count_ passes n, read after
  std::vector<std::int64_t> after_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> count_{0};
  std::thread thread_;
};

// The camera's count just before and just after a call: every frame below `before` was
// queued before the call, every frame above `after` after it.
struct Span {
  std::uint64_t before = 0;
  std::uint64_t after = 0;
};

struct FileLog {
  std::string path;
  Span begin;
  std::vector<std::pair<Span, Span>> pauses;  // a pause and its resume
  Span end;  // the stop, or the pause it was stopped in
};

// One camera's driver: begin, pause, resume and stop at random, 0 to kMaxGapMs apart.
class Driver {
 public:
  Driver(Recorder& r, const Camera& camera, fs::path dir, bool preRecord, unsigned seed)
      : recorder_(r), camera_(camera), dir_(std::move(dir)), preRecord_(preRecord), rng_(seed) {}

  void run(Clock::time_point until) {
    std::uniform_int_distribution<int> gap(0, kMaxGapMs);
    std::uniform_int_distribution<int> pick(0, 99);
    while (Clock::now() < until) {
      std::this_thread::sleep_for(milliseconds(gap(rng_)));
      const int p = pick(rng_);
      if (state_ == kIdle) {
        beginFile();
      } else if (state_ == kRecording) {
        if (p < 40) stop();
        else if (p < 80) pause();
        else if (p < 88) call([&] { recorder_.setRecord(true); });  // already on
        else beginFile();  // a new file without a stop
      } else {
        if (p < 45) resume();
        else if (p < 80) stop();
        else if (p < 88) call([&] { recorder_.setRecord(false); });  // already paused
        else beginFile();
      }
    }
    if (state_ != kIdle) stop();
  }

  std::vector<FileLog> files;
  int failedBegins = 0;

 private:
  enum State { kIdle, kRecording, kPaused };

  template <typename F>
  Span call(F f) {
    Span s;
    s.before = camera_.count();
    f();
    s.after = camera_.count();
    return s;
  }

  // The open file ends: at `span` while recording, at its pause while paused.
  void endFile(const Span& span) {
    FileLog& f = files.back();
    if (state_ == kPaused) {
      f.end = f.pauses.back().first;
      f.pauses.pop_back();
    } else {
      f.end = span;
    }
    state_ = kIdle;
  }

  void beginFile() {
    std::string path = (dir_ / "x.avi").string();
    int result = 0;
    const Span span = call([&] { result = begin(recorder_, path, preRecord_, true); });
    if (state_ != kIdle) endFile(span);
    if (result != 1) {
      ++failedBegins;
      return;
    }
    files.push_back(FileLog{path, span, {}, {}});
    state_ = kRecording;
  }

  void stop() { endFile(call([&] { recorder_.stopRecord(); })); }

  void pause() {
    files.back().pauses.push_back({call([&] { recorder_.setRecord(false); }), Span{}});
    state_ = kPaused;
  }

  void resume() {
    files.back().pauses.back().second = call([&] { recorder_.setRecord(true); });
    state_ = kRecording;
  }

  Recorder& recorder_;
  const Camera& camera_;
  const fs::path dir_;
  const bool preRecord_;
  std::mt19937 rng_;
  State state_ = kIdle;
};

struct Tally {
  int files = 0;
  int pauses = 0;
  std::uint64_t frames = 0;
  int pauseGaps = 0;  // gaps inside a pause: the paused time less the window
  int gaps = 0;       // any other gap, or frames out of order: faults
  int badStarts = 0;  // not at a key frame, or after the frame live at the begin
  int badEnds = 0;    // short of the stop, or past it
  int unfinished = 0; // no index, or still locked
  int laterNames = 0; // named after a later second, every one before it taken
  int badNames = 0;   // earlier than the first frame, or later with a free second before
};

// The arrival second a recording's name stands for (local time), 0 if it is no such name.
std::int64_t secondOfName(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  if (name.size() < 18) return 0;
  const std::string text = name.substr(0, 4) + "-" + name.substr(4, 2) + "-" + name.substr(6, 2) +
                           " " + name.substr(8, 2) + ":" + name.substr(10, 2) + ":" +
                           name.substr(12, 2);
  const std::optional<platform::CalendarTime> t = platform::CalendarTime::parse(text);
  return t ? t->toUnixSeconds() : 0;
}

// Checks one file against what its driver did; `names` holds every recording's path.
void check(const FileLog& log, const Camera& camera, const std::set<std::string>& names, Tally& t) {
  SCOPED_TRACE(log.path);
  ++t.files;
  t.pauses += static_cast<int>(log.pauses.size());
  if (held(log.path)) ++t.unfinished;
  const std::optional<Numbers> n = readNumbers(log.path);
  if (!n || n->video.empty()) {
    ADD_FAILURE() << "no frames";
    ++t.unfinished;
    return;
  }
  if (!n->hasIndex || !n->indexMatchesMovi) ++t.unfinished;
  const std::vector<std::uint64_t>& v = n->video;
  t.frames += v.size();
  if (v.front() % kGop != 0 || !n->keys.front() || v.front() > log.begin.after) {
    ++t.badStarts;
    ADD_FAILURE() << "starts at " << v.front() << ", begun at " << log.begin.before;
  }
  for (std::size_t i = 1; i < v.size(); ++i) {
    if (v[i] == v[i - 1] + 1) continue;
    const std::uint64_t firstMissing = v[i - 1] + 1, lastMissing = v[i] - 1;
    const bool inPause = v[i] > v[i - 1] && std::any_of(log.pauses.begin(), log.pauses.end(), [&](const auto& p) {
      return p.first.before <= firstMissing && lastMissing <= p.second.after;
    });
    if (inPause) {
      ++t.pauseGaps;
    } else {
      ++t.gaps;
      ADD_FAILURE() << "frame " << v[i - 1] << " followed by " << v[i];
    }
  }
  // Named after its first frame's second, or a later one when each second before was taken.
  const auto [firstLow, firstHigh] = camera.arrival(v.front());
  const std::int64_t named = secondOfName(log.path);
  if (named < firstLow) {
    ++t.badNames;
    ADD_FAILURE() << "named before its first frame, which arrived at " << firstLow;
  } else if (named > firstHigh) {
    ++t.laterNames;
    for (std::int64_t second = firstHigh; second < named; ++second) {
      // Taken by another recording of the same camera (the same channel ends the name).
      bool found = false;
      for (const std::string& other : names) {
        found = found || (other != log.path && secondOfName(other) == second &&
                          other.substr(other.size() - 6) == log.path.substr(log.path.size() - 6));
      }
      if (!found) {
        ++t.badNames;
        ADD_FAILURE() << "named at " << named << " while the second " << second << " was free";
        break;
      }
    }
  }
  // Everything queued before the stop, nothing queued after it.
  if (v.back() + 1 < log.end.before || v.back() > log.end.after) {
    ++t.badEnds;
    ADD_FAILURE() << "ends at " << v.back() << ", stopped between " << log.end.before << " and "
                  << log.end.after;
  }
  if (!std::is_sorted(n->audio.begin(), n->audio.end()) ||
      std::adjacent_find(n->audio.begin(), n->audio.end()) != n->audio.end()) {
    ++t.gaps;
    ADD_FAILURE() << "audio out of order";
  }
}

class WriterStormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setTimeSource(nullptr);  // the trimmers' windows run on the real clock
    tmp_.emplace("quenda-storm");
    dir_ = tmp_->path();
  }
  void TearDown() override {
    if (std::getenv("QUENDA_KEEP_FILES")) tmp_->keep();
    tmp_.reset();
  }

  void storm(bool preRecord, int windowSeconds, unsigned seed) {
    // What the pre-record trimmer keeps: from the newest key frame at least the window old
    // (arrival seconds are whole, so up to a second more, and one group before it), plus up
    // to a second until its next pass, plus half a second for a loaded machine.
    const std::size_t gopSeconds = kGop / kFps;
    const std::size_t listBound = (windowSeconds + 1 + gopSeconds + 1) * kFps + kFps / 2;
    // The key-frame trimmer keeps one group and runs every 300 ms.
    const std::size_t keyBound = kGop + kFps;

    const norvik::test::BusyLoops busy(2);
    std::vector<std::unique_ptr<Recorder>> recorders;
    std::vector<std::unique_ptr<Camera>> cameras;
    std::vector<std::unique_ptr<Driver>> drivers;
    for (int c = 0; c < kCameras; ++c) {
      recorders.push_back(std::make_unique<Recorder>(c, formatTable()));
      recorders[c]->setInterval(windowSeconds);
      cameras.push_back(std::make_unique<Camera>(*recorders[c]));
      drivers.push_back(std::make_unique<Driver>(*recorders[c], *cameras[c], dir_, preRecord,
                                                 seed + static_cast<unsigned>(c)));
    }
    ASSERT_TRUE(waitFor([&] { return cameras.back()->count() > 0; }, milliseconds(5000)));

    const auto until = Clock::now() + kStorm;
    std::vector<std::thread> threads;
    for (auto& d : drivers) threads.emplace_back([&d, until] { d->run(until); });
    std::size_t largestFreeList = 0;
    while (Clock::now() < until) {
      for (auto& r : recorders) largestFreeList = std::max(largestFreeList, r->gauge().largestFreeList);
      std::this_thread::sleep_for(milliseconds(20));
    }
    for (auto& t : threads) t.join();

    // Every writer ends on its own once its file is stopped, letting its lists go.
    for (auto& r : recorders) {
      EXPECT_TRUE(waitFor([&] { return r->gauge().liveWriters == 0; }, milliseconds(30000)));
      EXPECT_EQ(r->gauge().attachedLists, 0);
    }
    // Idle: after a pass of each trimmer every list is kept to its window, the key-frame
    // buffer to one group.
    std::this_thread::sleep_for(milliseconds(1500));
    std::size_t largestIdleList = 0, largestKeyBuffer = 0;
    for (auto& r : recorders) {
      const Recorder::Gauge g = r->gauge();
      largestIdleList = std::max(largestIdleList, g.largestList);
      largestKeyBuffer = std::max(largestKeyBuffer, g.keyBuffer);
    }
    EXPECT_LE(largestFreeList, listBound) << "a list no writer drains outgrew its window";
    EXPECT_LE(largestIdleList, listBound);
    EXPECT_LE(largestKeyBuffer, keyBound);

    // Checked while the recorders still live: nothing their closing would finish.
    Tally t;
    int failedBegins = 0;
    std::set<std::string> names;
    int sharedNames = 0;
    for (auto& d : drivers) {
      for (const FileLog& f : d->files) sharedNames += names.insert(f.path).second ? 0 : 1;
    }
    for (int c = 0; c < kCameras; ++c) {
      failedBegins += drivers[c]->failedBegins;
      for (const FileLog& f : drivers[c]->files) check(f, *cameras[c], names, t);
    }
    cameras.clear();
    recorders.clear();

    EXPECT_EQ(failedBegins, 0);
    EXPECT_EQ(sharedNames, 0);
    EXPECT_EQ(t.badNames, 0);
    EXPECT_EQ(t.gaps, 0);
    EXPECT_EQ(t.badStarts, 0);
    EXPECT_EQ(t.badEnds, 0);
    EXPECT_EQ(t.unfinished, 0);
    EXPECT_GT(t.files, 40);
    std::printf("storm (pre-record %d, window %d s, seed %u, one folder, %d busy programs): %d "
                "files, %llu frames checked, %d failed begins, %d shared names, %d named a later "
                "second (%d wrongly), %d pauses (%d gaps inside them), %d gaps elsewhere, %d bad "
                "starts, %d bad ends, %d unfinished files; largest free list %zu (bound %zu), "
                "idle list %zu, key buffer %zu (bound %zu)\n",
                preRecord ? 1 : 0, windowSeconds, seed, busy.count(), t.files,
                static_cast<unsigned long long>(t.frames), failedBegins, sharedNames,
                t.laterNames, t.badNames, t.pauses, t.pauseGaps, t.gaps, t.badStarts, t.badEnds,
                t.unfinished, largestFreeList, listBound, largestIdleList, largestKeyBuffer,
                keyBound);
    RecordProperty("files", t.files);
    RecordProperty("frames", std::to_string(t.frames));
    RecordProperty("gaps", t.gaps);
  }

  std::optional<norvik::test::TempDir> tmp_;
  fs::path dir_;
};

TEST_F(WriterStormTest, WithoutPreRecord) { storm(false, 0, 1000); }

TEST_F(WriterStormTest, WithPreRecord) { storm(true, 1, 2000); }

}  // namespace
}  // namespace quenda
