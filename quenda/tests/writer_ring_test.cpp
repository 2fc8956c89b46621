// The recorder's list ring and its writers in the cases a stop or a begin can get wrong: a
// writer that ends lets its list go, a switch never empties a list a writer still fills,
// and a begin that fails leaves nothing held and the caller's path as it was.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <optional>
#include <thread>

#include "platform/caltime.h"
#include "ring_test_support.h"
#include "tests/support/temp_dir.h"

namespace quenda {
namespace {

namespace fs = std::filesystem;
using namespace ringtest;
using std::chrono::milliseconds;

std::atomic<std::int64_t> g_now{0};
std::int64_t fakeNow() { return g_now.load(); }

std::vector<std::uint64_t> run(std::uint64_t from, std::uint64_t to) {
  std::vector<std::uint64_t> out(to - from);
  std::iota(out.begin(), out.end(), from);
  return out;
}

class WriterRingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.emplace("quenda-ring");
    dir_ = tmp_->path();
    g_now = platform::CalendarTime::parse("2012-03-13 06:00:00")->toUnixSeconds();
    setTimeSource(&fakeNow);
  }
  void TearDown() override {
    setTimeSource(nullptr);
    if (std::getenv("QUENDA_KEEP_FILES")) tmp_->keep();
    tmp_.reset();
  }

  // A path in a folder of its own, so files named after the same second do not meet.
  std::string pathIn(const std::string& folder) {
    fs::create_directories(dir_ / folder);
    return (dir_ / folder / "x.avi").string();
  }

  static void push(Recorder& r, std::uint64_t from, std::uint64_t to, std::uint64_t gop = 0) {
    for (std::uint64_t i = from; i < to; ++i) addFrame(r, i, gop == 0 ? i == 0 : i % gop == 0);
  }

  static bool writersEnded(const Recorder& r) {
    return waitFor([&] { return r.gauge().liveWriters == 0; }, milliseconds(20000));
  }

  static std::vector<std::uint64_t> videoOf(const std::string& path) {
    const std::optional<Numbers> n = readNumbers(path);
    EXPECT_TRUE(n && n->hasIndex) << path;
    return n ? n->video : std::vector<std::uint64_t>();
  }

  std::optional<norvik::test::TempDir> tmp_;
  fs::path dir_;
};

TEST_F(WriterRingTest, AWriterEndedWithoutAStopLetsItsListGo) {
  Recorder r(0, formatTable());
  r.setInterval(0);
  push(r, 0, 30);
  std::string first = pathIn("a");
  ASSERT_EQ(begin(r, first, true), 1);
  push(r, 30, 60);
  // A new begin without a stop ends the first file; its writer must not keep its list.
  std::string second = pathIn("b");
  ASSERT_EQ(begin(r, second, false), 1);
  push(r, 60, 90);
  r.stopRecord();
  push(r, 90, 100);  // after the stop: in no file
  ASSERT_TRUE(writersEnded(r));
  EXPECT_EQ(r.gauge().attachedLists, 0) << "a list stays tied to an ended writer";
  EXPECT_EQ(videoOf(first), run(0, 60));
  EXPECT_EQ(videoOf(second), run(0, 90)) << "the key-frame buffer, then its own frames";
}

TEST_F(WriterRingTest, ASwitchPassesOverAListAWriterStillFills) {
  // One key frame and 1000 frames after it: each file without pre-record starts with the
  // whole group, a pre-feed of over a second, while three begin/stop pairs (two list
  // switches each) take the ring all the way round.
  Recorder r(1, formatTable());
  r.setInterval(0);
  push(r, 0, 1000);
  std::uint64_t next = 1000;
  std::vector<std::string> paths;
  std::vector<std::uint64_t> ends;
  for (int pair = 0; pair < 3; ++pair) {
    std::string path = pathIn("f" + std::to_string(pair));
    ASSERT_EQ(begin(r, path, false), 1) << pair;
    push(r, next, next + 5);
    next += 5;
    r.stopRecord();
    paths.push_back(path);
    ends.push_back(next);
  }
  const std::optional<Numbers> sofar = readNumbers(paths[0]);
  ASSERT_TRUE(sofar && sofar->video.size() < 1000) << "the first file is still pre-fed";
  push(r, next, next + 5);  // after the last stop: in no file
  ASSERT_TRUE(writersEnded(r));
  EXPECT_EQ(r.gauge().attachedLists, 0);
  for (std::size_t k = 0; k < paths.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(videoOf(paths[k]), run(0, ends[k])) << "its own frames, up to its stop";
  }
}

TEST_F(WriterRingTest, APreFeedStopsWhereItsListBegan) {
  // The file starts with the key-frame buffer (100 frames and packets, a pre-feed of a tenth
  // of a second, video first), and a pause and a resume move it on to a later list
  // meanwhile: what reaches that list must not come from the key-frame buffer as well.
  Recorder r(4, formatTable());
  r.setInterval(0);
  for (std::uint64_t i = 0; i < 100; ++i) {
    addFrame(r, i, i == 0);
    addAudio(r, i);
  }
  std::string path = pathIn("a");
  ASSERT_EQ(begin(r, path, false, true), 1);
  const std::uintmax_t opened = fs::file_size(path);
  ASSERT_TRUE(waitFor([&] { return fs::file_size(path) > opened; }, milliseconds(5000)))
      << "the pre-feed is under way";
  r.setRecord(false);
  r.setRecord(true);
  for (std::uint64_t i = 100; i < 110; ++i) {
    addFrame(r, i, false);
    addAudio(r, i);
  }
  ASSERT_TRUE(waitFor([&] {
    const std::optional<Numbers> sofar = readNumbers(path);
    return sofar && sofar->video.size() >= 110;
  }, milliseconds(5000))) << "the later list is written";
  r.stopRecord();
  ASSERT_TRUE(writersEnded(r));
  const std::optional<Numbers> n = readNumbers(path);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->video, run(0, 110));
  EXPECT_EQ(n->audio, run(0, 110));
}

TEST_F(WriterRingTest, AWriterThatCannotStartLeavesNothingBehind) {
  Recorder r(2, formatTable());
  r.setInterval(0);
  push(r, 0, 20, 10);
  r.refuseWriterStarts(true);
  std::string path = pathIn("a");
  EXPECT_EQ(begin(r, path, false), kFileNotCreated);
  r.refuseWriterStarts(false);
  const Recorder::Gauge g = r.gauge();
  EXPECT_EQ(g.attachedLists, 0);
  EXPECT_EQ(g.liveWriters, 0);
  EXPECT_TRUE(fs::is_empty(dir_ / "a")) << "the opened file is removed";
  // The key-frame buffer is trimmed again: it starts at the newest key frame.
  push(r, 20, 35, 10);
  EXPECT_TRUE(waitFor([&] { return r.gauge().keyBuffer == 5; }, milliseconds(5000)))
      << r.gauge().keyBuffer << " records in the key-frame buffer";
  // The writer entry is free for the next file.
  std::string again = pathIn("b");
  ASSERT_EQ(begin(r, again, false), 1);
  push(r, 35, 40, 10);
  r.stopRecord();
  ASSERT_TRUE(writersEnded(r));
  EXPECT_EQ(videoOf(again), run(30, 40));
}

// One thread trims every recorder of the process: recorders that come and go, also from
// other threads, leave the others trimmed, and trimming starts again after the last one went.
TEST_F(WriterRingTest, RecordersComingAndGoingKeepTheOthersTrimmed) {
  const auto trimmedToNewestKey = [](Recorder& r, std::uint64_t from) {
    push(r, from, from + 15, 10);  // key frames at from and from + 10
    return waitFor([&] { return r.gauge().keyBuffer == 5; }, milliseconds(5000));
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto kept = std::make_unique<Recorder>(1, formatTable());
    kept->setInterval(0);
    std::vector<std::thread> churn;
    for (int t = 0; t < 4; ++t) {
      churn.emplace_back([t] {
        for (int i = 0; i < 5; ++i) {
          Recorder passing(10 + t, formatTable());
          passing.setInterval(0);
          push(passing, 0, 12, 10);
        }
      });
    }
    EXPECT_TRUE(trimmedToNewestKey(*kept, 0)) << kept->gauge().keyBuffer;
    for (std::thread& c : churn) c.join();
    EXPECT_TRUE(trimmedToNewestKey(*kept, 20)) << kept->gauge().keyBuffer;
    kept.reset();  // the last recorder: the next round's first one starts trimming anew
  }
}

// What lies at the name of a new file's first second decides the name: a recording (held
// by its writer or finished), a link and a file that is no recording are kept byte for byte
// and the file takes the next free second; only the leftover of a begin that failed (an
// empty file, or headers without a frame) makes room.
TEST_F(WriterRingTest, ATakenNameMovesOnBySecondsAndNothingIsDeletedForIt) {
  const auto nameAt = [&](std::int64_t plus) -> std::string {
    const auto t = platform::CalendarTime::fromUnixSeconds(g_now + plus);
    char name[64];
    std::snprintf(name, sizeof name, "%04d%02d%02d%02d%02d%02d04.avi", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return name;
  };
  const auto contents = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  enum class Occupant { kHeld, kRecording, kOtherFile, kLink, kEmpty, kHeadersOnly };
  struct Case {
    const char* what;
    std::vector<Occupant> occupants;  // at the first second, the next, ...
    std::int64_t expectedSecond;
  };
  const Case cases[] = {
      {"held by a writer", {Occupant::kHeld}, 1},
      {"a finished recording, then a held one", {Occupant::kRecording, Occupant::kHeld}, 2},
      {"a file that is no recording", {Occupant::kOtherFile}, 1},
      {"a symbolic link", {Occupant::kLink}, 1},
      {"an empty leftover", {Occupant::kEmpty}, 0},
      {"headers without a frame", {Occupant::kHeadersOnly}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = dir_ / c.what;
    fs::create_directories(folder);
    std::vector<int> locks;
    std::vector<std::pair<fs::path, std::string>> kept;
    for (std::size_t i = 0; i < c.occupants.size(); ++i) {
      const fs::path at = folder / nameAt(static_cast<std::int64_t>(i));
      switch (c.occupants[i]) {
        case Occupant::kHeld: {
          std::ofstream(at) << "being written";
          const int fd = ::open(at.c_str(), O_RDWR | O_CLOEXEC);
          ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);  // as a writer that never lets go
          locks.push_back(fd);
          break;
        }
        case Occupant::kRecording: {
          Recorder other(3, formatTable());
          push(other, 100, 105, 1);
          std::string path = (folder / "y.avi").string();
          ASSERT_EQ(begin(other, path, false), 1);
          other.stopRecord();
          ASSERT_TRUE(writersEnded(other));
          ASSERT_EQ(path, at.string());
          break;
        }
        case Occupant::kOtherFile: std::ofstream(at) << "holiday pictures"; break;
        case Occupant::kLink: fs::create_symlink(dir_ / "elsewhere.avi", at); break;
        case Occupant::kEmpty: std::ofstream{at}; break;
        case Occupant::kHeadersOnly: {
          RecordingFile leftover(formatTable(), [] { return ParameterSets{}; });
          RecordingFile::Options options;
          options.sourceType = kPlain;
          options.path = at.string();
          options.width = kWidth;
          options.height = kHeight;
          options.fourcc = kMjpg;
          ASSERT_EQ(leftover.open(options), 1);  // never closed: its headers stay
          break;
        }
      }
      if (c.occupants[i] != Occupant::kEmpty && c.occupants[i] != Occupant::kHeadersOnly) {
        kept.emplace_back(at, fs::is_symlink(at) ? std::string() : contents(at));
      }
    }
    Recorder r(3, formatTable());
    push(r, 0, 5);
    std::string path = (folder / "x.avi").string();
    ASSERT_EQ(begin(r, path, false), 1);
    EXPECT_EQ(path, (folder / nameAt(c.expectedSecond)).string());
    r.stopRecord();
    ASSERT_TRUE(writersEnded(r));
    EXPECT_EQ(videoOf(path), run(0, 5));
    for (const auto& [at, bytes] : kept) {
      EXPECT_TRUE(fs::is_symlink(at) || contents(at) == bytes) << at;
    }
    for (int fd : locks) ::close(fd);
  }
}

// The caller's buffer must end within its 260 bytes; one that does not is refused without a
// byte past it read, and a begin that finds no name leaves the buffer as it was.
TEST_F(WriterRingTest, APathWithoutItsEndIsRefused) {
  Recorder r(3, formatTable());
  push(r, 0, 5);
  auto unterminated = std::make_unique<char[]>(260);
  std::memset(unterminated.get(), 'a', 260);
  EXPECT_EQ(r.beginRecord(kPlain, unterminated.get(), 260, false, kMjpg, kWidth, kHeight, false,
                          8000, 0),
            kFileNotCreated);
  EXPECT_EQ(std::string(unterminated.get(), 260), std::string(260, 'a'));
  EXPECT_EQ(r.gauge().attachedLists, 0);

  // A folder part so long that no name fits after it.
  std::vector<char> buffer(260, '\0');
  const std::string original = "/" + std::string(250, 'd') + "/x.avi";
  std::memcpy(buffer.data(), original.c_str(), 259);
  EXPECT_EQ(r.beginRecord(kPlain, buffer.data(), buffer.size(), false, kMjpg, kWidth, kHeight,
                          false, 8000, 0),
            kFileNotCreated);
  EXPECT_EQ(std::string(buffer.data()), original.substr(0, 259));
  EXPECT_EQ(r.gauge().attachedLists, 0);
}

}  // namespace
}  // namespace quenda
