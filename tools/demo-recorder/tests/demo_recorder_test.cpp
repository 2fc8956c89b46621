// demo-recorder from the outside: a short session's index rows against its files, the
// recording inspector and the viewer's index reader, and the command line's refusals.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "norvik/search/index_search.h"
#include "tools/demo-recorder/tests/demo_test_support.h"
#include "platform/caltime.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::CalendarTime;

// A short session that crosses midnight, so names and index dates change day inside it.
constexpr const char* kSpanBegin = "2023-06-15 23:50:00";
// The recorder is given only this end and kHours; the tests then require every row to lie between
// kSpanBegin and this time, 20 minutes apart.
constexpr const char* kSpanEnd = "2023-06-16 00:10:00";
constexpr const char* kHours = "0.33333";  // 20 minutes
// Two cameras, so every camid must be 1 or 2, and the advanced search's mask below comes to (1 <<
// 2) - 1 = 3.
constexpr int kCameras = 2;

using demotest::readRows;
using demotest::readText;
using demotest::Row;
using demotest::runProgram;

// One short session for the whole suite: it is the expensive part.
class DemoRecorderSessionTest : public ::testing::Test {
 protected:
  // Runs the recorder once for every test, with its combined output in log.txt, and reads the
  // index right away. A failed run is not reported here: it is kept in status_ and rows_ and
  // reported by each test's SetUp.
  static void SetUpTestSuite() {
    tmp_.emplace("demo-recorder-test");
    dir_ = tmp_->path();
    status_ = runProgram({DEMO_RECORDER, "--out", (dir_ / "out").string(), "--cameras",
                          std::to_string(kCameras), "--hours", kHours, "--end", kSpanEnd},
                         (dir_ / "log.txt").string());
    rows_ = readRows((dir_ / "out" / "Karov.db").string());
  }
  static void TearDownTestSuite() {
    tmp_.reset();
  }

  // A nonzero exit status or an empty index stops each test here, with the recorder's log
  // attached, before it reads rows_.
  void SetUp() override {
    ASSERT_EQ(status_, 0) << readText(dir_ / "log.txt");
    ASSERT_FALSE(rows_.empty()) << readText(dir_ / "log.txt");
  }

  // Dereferences without checking, so it is used only with the constant span times of this file.
  static CalendarTime at(const std::string& text) { return *CalendarTime::parse(text); }

  // Suite-wide state, filled once by SetUpTestSuite and read by every test; tmp_ holds the folder
  // that the whole session writes into.
  static inline std::optional<norvik::test::TempDir> tmp_;
  static inline fs::path dir_;
  // Stays -1 until the run finishes; runProgram also answers -1 when the spawn fails or the
  // program does not exit normally.
  static inline int status_ = -1;
  static inline std::vector<Row> rows_;
};

// Each row must name an existing absolute file of more than 500 bytes, with begin and end inside
// the span and begin before end. Its camid must be 1..kCameras and its type 0..2, and the
// recording inspector must accept the file.
TEST_F(DemoRecorderSessionTest, EveryRowNamesAFinishedFileOfItsCameraInsideTheSpan) {
  const CalendarTime spanBegin = at(kSpanBegin);
  const CalendarTime spanEnd = at(kSpanEnd);
  std::set<int> cameras;
  for (const Row& row : rows_) {
    SCOPED_TRACE(row.filename);
    ASSERT_TRUE(fs::path(row.filename).is_absolute());
    ASSERT_TRUE(fs::is_regular_file(row.filename));
    EXPECT_GT(fs::file_size(row.filename), 500u);
    const std::optional<CalendarTime> begin = CalendarTime::parse(row.begin);
    // A null end is turned into an empty string, and the assert below requires both times to parse
    // before any comparison uses them.
    const std::optional<CalendarTime> end = CalendarTime::parse(row.end.value_or(""));
    ASSERT_TRUE(begin && end) << row.begin << " / " << row.end.value_or("null");
    EXPECT_LE(spanBegin, *begin);
    EXPECT_LT(*begin, *end);
    EXPECT_LE(*end, spanEnd);
    EXPECT_GE(row.camid, 1);
    EXPECT_LE(row.camid, kCameras);
    EXPECT_GE(row.type, 0);
    EXPECT_LE(row.type, 2);
    // Collects the distinct cameras for the check after the loop. For the name check below, a row
    // that begins 2023-06-15 23:55:00 on camera 2 must be named "20230615235500" + "02" + ".avi".
    cameras.insert(row.camid);
    // The writer's name: the first frame's local time, then the channel (camera) number.
    EXPECT_EQ(fs::path(row.filename).filename().string(), begin->format("%Y%m%d%H%M%S") +
                                                              (row.camid < 10 ? "0" : "") +
                                                              std::to_string(row.camid) + ".avi");
    // Every row's file goes through the inspector. Its output overwrites the one recinfo.txt each
    // time and is shown only when a file fails.
    EXPECT_EQ(runProgram({RECINFO, row.filename}, (dir_ / "recinfo.txt").string()), 0)
        << readText(dir_ / "recinfo.txt");
  }
  // Both cameras must have at least one row, so neither of them went unrecorded.
  EXPECT_EQ(cameras.size(), static_cast<std::size_t>(kCameras));
}

// The index and the rec folder must match one for one: no file listed twice, no file without a row
// and no row without a file.
TEST_F(DemoRecorderSessionTest, EveryRecordingFileHasItsRow) {
  std::set<std::string> indexed;
  for (const Row& row : rows_) {
    EXPECT_TRUE(indexed.insert(row.filename).second) << "listed twice: " << row.filename;
  }
  std::set<std::string> onDisk;
  // Paths are compared as strings, so they match only if the writer spells its filenames as
  // dir_/out/rec/name, built from the same --out.
  for (const fs::directory_entry& e : fs::directory_iterator(dir_ / "out" / "rec")) {
    onDisk.insert(e.path().string());
  }
  EXPECT_EQ(onDisk, indexed);
}

// Runs both of the viewer's search kinds over the span, with every camera and type allowed. Each
// must list exactly the indexed files and report nothing skipped or deleted.
TEST_F(DemoRecorderSessionTest, TheViewersSearchesListEveryRow) {
  norvik::RecordingIndex index;
  // open answers an error only on failure, so an empty optional means the index is open.
  ASSERT_FALSE(index.open((dir_ / "out" / "Karov.db").string()).has_value());
  std::set<std::string> indexed;
  for (const Row& row : rows_) indexed.insert(row.filename);

  norvik::EventListCriteria events;
  events.begin = at(kSpanBegin);
  events.end = at(kSpanEnd);
  events.cameras.fill(true);
  events.continuous = events.motion = events.io = true;
  norvik::AdvancedCriteria advanced;
  advanced.begin = events.begin;
  advanced.end = events.end;
  // One bit per camera, bits 0 and 1.
  advanced.cameraMask = (1u << kCameras) - 1;

  struct Case {
    const char* name;
    norvik::RowFilter filter;
    norvik::SearchKind kind;
  };
  const Case cases[] = {
      {"event list", norvik::rowFilterFor(events), norvik::SearchKind::kEventList},
      {"advanced search", norvik::rowFilterFor(advanced), norvik::SearchKind::kAdvanced},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    norvik::SearchOptions options;
    options.kind = c.kind;
    // With deleteFiles false the search cannot remove recordings that other tests still read. The
    // two callbacks only collect what the search reports.
    options.deleteFiles = false;
    std::vector<std::string> troubles;
    options.onDelete = [&](const std::string& path, norvik::DeleteReason reason, bool) {
      troubles.push_back(path + ": " + norvik::deleteReasonText(reason));
    };
    options.onSkip = [&](const std::string& path, norvik::SkipReason reason) {
      troubles.push_back(path + ": " + norvik::skipReasonText(reason));
    };
    const norvik::SearchResult result = norvik::runSearch(index, c.filter, options);
    ASSERT_EQ(result.outcome, norvik::SearchOutcome::kListed);
    // front() is reached only when the expectation fails, that is, only when troubles holds an
    // entry.
    EXPECT_TRUE(troubles.empty()) << troubles.front();
    std::set<std::string> listed;
    for (const norvik::RecordingEntry& e : result.entries) listed.insert(e.path);
    EXPECT_EQ(listed, indexed);
  }
}

// The command-line index reader prints one line per listed row. With cameras 1,2 and types 0,1,2
// covering all that the first test allows, its line count must equal the row count.
TEST_F(DemoRecorderSessionTest, TheIndexToolListsEveryRow) {
  const fs::path output = dir_ / "norvik-index.txt";
  ASSERT_EQ(runProgram({NORVIK_INDEX, "--db", (dir_ / "out" / "Karov.db").string(), "--from",
                        kSpanBegin, "--to", kSpanEnd, "--cameras", "1,2", "--types", "0,1,2"},
                       output.string()),
            0)
      << readText(output);
  const std::string text = readText(output);
  EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), rows_.size())
      << text;
}

// A session with the motion scene: what its truth says against what the viewer's frames show.
class DemoRecorderMotionSceneTest : public ::testing::Test {
 protected:
  static constexpr int kSceneCamera = 2;  // after the one demo camera
  static constexpr int kWidth = 352;
  static constexpr int kHeight = 288;
  // Turns an offset into a frame number for recinfo --picture, at 100 ms per frame.
  static constexpr int kFramesPerSecond = 10;

  struct Event {
    std::int64_t beginMs = 0;  // local calendar milliseconds
    std::int64_t endMs = 0;
    // Rectangle as fractions of the picture: x * kWidth gives the left edge in pixels.
    double x = 0, y = 0, w = 0, h = 0;
  };

  // One camera plus the scene camera, with seed 3 and a truth file. Only camera 2's rows are kept.
  static void SetUpTestSuite() {
    tmp_.emplace("demo-recorder-motion");
    dir_ = tmp_->path();
    status_ = runProgram({DEMO_RECORDER, "--out", (dir_ / "out").string(), "--cameras", "1",
                          "--hours", "0.12", "--end", "2023-06-15 12:00:00", "--seed", "3",
                          "--motion-truth", (dir_ / "truth.json").string()},
                         (dir_ / "log.txt").string());
    truth_ = readText(dir_ / "truth.json");
    // readRows answers rows in ascending begin time, so rows_ stays in the order the truth test
    // compares against.
    for (const Row& row : readRows((dir_ / "out" / "Karov.db").string())) {
      if (row.camid == kSceneCamera) rows_.push_back(row);
    }
  }
  static void TearDownTestSuite() { tmp_.reset(); }

  void SetUp() override { ASSERT_EQ(status_, 0) << readText(dir_ / "log.txt"); }

  // "YYYY-MM-DD HH:MM:SS.mmm" or "YYYY-MM-DD HH:MM:SS" as local calendar milliseconds.
  static std::int64_t msOf(const std::string& text) {
    // Only the first 19 characters are parsed as a time. Any digits after the dot are added as
    // milliseconds: "2023-06-15 11:55:00.250" gives serial * 1000 + 250.
    const std::optional<CalendarTime> t = CalendarTime::parse(text.substr(0, 19));
    EXPECT_TRUE(t) << text;
    // A time that fails to parse records a failure and counts as 0 seconds.
    return (t ? t->serial() * 1000 : 0) + (text.size() > 20 ? std::stoi(text.substr(20)) : 0);
  }
  // Finds "key": in one JSON line. The value starts key.size() + 4 characters on, after the two
  // quotes, the colon and the space. A quoted value comes back without its quotes; any other value
  // ends at the next comma or brace, so "x": 0.25, gives "0.25". The answer is empty when the key
  // is absent.
  static std::string field(const std::string& line, const std::string& key) {
    const std::size_t at = line.find("\"" + key + "\": ");
    if (at == std::string::npos) return {};
    const std::size_t from = at + key.size() + 4;
    if (line[from] == '"') return line.substr(from + 1, line.find('"', from + 1) - from - 1);
    return line.substr(from, line.find_first_of(",}", from) - from);
  }
  // The events, one a line in the truth.
  static std::vector<Event> events() {
    std::vector<Event> out;
    std::istringstream lines(truth_);
    // Only lines that carry a "rect" key count as events; all other lines of the truth are
    // skipped.
    for (std::string line; std::getline(lines, line);) {
      if (line.find("\"rect\"") == std::string::npos) continue;
      out.push_back({msOf(field(line, "begin")), msOf(field(line, "end")),
                     std::stod(field(line, "x")), std::stod(field(line, "y")),
                     std::stod(field(line, "w")), std::stod(field(line, "h"))});
    }
    return out;
  }
  // The luma plane of the picture the viewer shows at `ms`, from the recording holding it.
  static std::string lumaAt(std::int64_t ms) {
    // Takes the first row whose begin..end holds ms, ends included. The frame is the offset times
    // 10 per second: 1250 ms in gives frame 12.
    for (const Row& row : rows_) {
      const std::int64_t begin = msOf(row.begin);
      if (ms < begin || ms > msOf(row.end.value_or(""))) continue;
      const fs::path out = dir_ / "luma.bin";
      const std::int64_t frame = (ms - begin) * kFramesPerSecond / 1000;
      const int status =
          runProgram({RECINFO, "--picture", std::to_string(frame), row.filename}, out.string());
      // Empty when the inspector fails, or when no row holds ms; the callers' size checks then
      // fail.
      return status == 0 ? readText(out) : std::string();
    }
    return {};
  }
  // How many pixels differ by more than noise and compression make, and how many of them lie
  // outside `e`'s rectangle (give or take the codec's blur).
  static std::pair<int, int> changed(const std::string& a, const std::string& b, const Event& e) {
    constexpr int kThreshold = 40;
    constexpr int kBlurPixels = 2;
    int count = 0, outside = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        // The luma plane is row-major, one byte per pixel, kWidth bytes per row.
        const std::size_t at = static_cast<std::size_t>(y * kWidth + x);
        const int difference =
            static_cast<unsigned char>(a[at]) - static_cast<unsigned char>(b[at]);
        if (std::abs(difference) <= kThreshold) continue;
        ++count;
        // Allows 2 pixels beyond the rectangle on each side. With x = 0.25 and w = 0.1, columns 86
        // through 125 count as inside.
        if (x < e.x * kWidth - kBlurPixels || x >= (e.x + e.w) * kWidth + kBlurPixels ||
            y < e.y * kHeight - kBlurPixels || y >= (e.y + e.h) * kHeight + kBlurPixels) {
          ++outside;
        }
      }
    }
    return {count, outside};
  }

  static inline std::optional<norvik::test::TempDir> tmp_;
  static inline fs::path dir_;
  static inline int status_ = -1;
  static inline std::string truth_;
  static inline std::vector<Row> rows_;
};

// Picks the truth lines in which "begin" directly follows camera 2. Their begin and end must equal
// the two index rows, in order and to the millisecond, and the inspector must accept each file.
TEST_F(DemoRecorderMotionSceneTest, TheTruthListsTheScenesRecordingsAsTheIndexDoes) {
  std::vector<std::pair<std::int64_t, std::int64_t>> listed;
  std::istringstream lines(truth_);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"camera\": 2, \"begin\"") != std::string::npos) {
      listed.emplace_back(msOf(field(line, "begin")), msOf(field(line, "end")));
    }
  }
  ASSERT_EQ(rows_.size(), 2u) << truth_;
  ASSERT_EQ(listed.size(), rows_.size()) << truth_;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    EXPECT_EQ(listed[i].first, msOf(rows_[i].begin));
    EXPECT_EQ(listed[i].second, msOf(rows_[i].end.value_or("")));
    EXPECT_EQ(runProgram({RECINFO, rows_[i].filename}, (dir_ / "recinfo.txt").string()), 0)
        << readText(dir_ / "recinfo.txt");
  }
  // The scene must have planned at least five objects.
  EXPECT_GE(events().size(), 5u) << truth_;
}

// For each event, the picture one second before its begin is the baseline, and the picture a
// second earlier must match it. The first frame, the middle frame and the last frame must show the
// object inside its rectangle. A second after the end, the picture must match the baseline again.
TEST_F(DemoRecorderMotionSceneTest, EachObjectShowsInItsRectangleFromItsBeginToItsEnd) {
  const std::int64_t frameMs = 1000 / kFramesPerSecond;
  for (const Event& e : events()) {
    SCOPED_TRACE(e.beginMs);
    // Before: a quiet picture, and the picture a second earlier is the same.
    const std::string before = lumaAt(e.beginMs - 1000);
    ASSERT_EQ(before.size(), static_cast<std::size_t>(kWidth * kHeight));
    EXPECT_EQ(changed(lumaAt(e.beginMs - 2000), before, e).first, 0);
    // A frame in (the writer's measured rate may put a picture one frame late by a file's end).
    for (const std::int64_t ms :
         {e.beginMs + frameMs, (e.beginMs + e.endMs) / 2, e.endMs - frameMs}) {
      const auto [count, outside] = changed(lumaAt(ms), before, e);
      // The object must change more than a tenth of its area: w = h = 0.2 needs over 0.04 * 352 *
      // 288 / 10, about 405 pixels.
      EXPECT_GT(count, e.w * e.h * kWidth * kHeight / 10) << "at " << ms;
      EXPECT_EQ(outside, 0) << "at " << ms;
    }
    // The object must be gone one second after its end.
    EXPECT_EQ(changed(lumaAt(e.endMs + 1000), before, e).first, 0);
  }
}

// Each bad command line must end with status 2, and its message must appear in the combined
// output. With --motion-truth the scene takes the camera after the demo cameras, so the limit
// drops to 15 and a very short span is refused.
TEST(DemoRecorderCommandLineTest, RefusesBadArgumentsWithUsageStatus) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--bogus"}, "unknown argument '--bogus'"},
      {{"--cameras"}, "--cameras needs a value"},
      {{"--cameras", "0"}, "--cameras: a number 1..16: 0"},
      {{"--cameras", "17"}, "--cameras: a number 1..16: 17"},
      {{"--hours", "0"}, "--hours: a number of hours above 0"},
      {{"--hours", "25"}, "--hours: a number of hours above 0"},
      {{"--hours", "2h"}, "--hours: a number of hours above 0"},
      {{"--end", "2023-02-30 10:00:00"}, "--end: not a time"},
      {{"--seed", "-1"}, "--seed: a number"},
      {{"--motion-truth", "t.json", "--cameras", "16"}, "--cameras is 15 at most"},
      {{"--motion-truth", "t.json", "--hours", "0.01"}, "the span is too short for the scene"},
  };
  const norvik::test::TempDir tmp("demo-recorder-usage");
  const fs::path output = tmp.path() / "log.txt";
  for (const Case& c : cases) {
    // Labels each case with its first argument, plus its second when there is one.
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
    std::vector<std::string> args = {DEMO_RECORDER};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(runProgram(args, output.string()), 2);
    EXPECT_NE(readText(output).find(c.message), std::string::npos) << readText(output);
  }
}

// An --out whose rec folder holds a file the recorder did not write must make it exit with status
// 1 and tell the user to choose another folder. The file must be left in place.
TEST(DemoRecorderCommandLineTest, KeepsAFolderThatIsNotAnEarlierDemosOutput) {
  const norvik::test::TempDir tmp("demo-recorder-foreign");
  const fs::path dir = tmp.path();
  fs::create_directories(dir / "rec");
  std::ofstream(dir / "rec" / "keep.txt") << "not a recording";
  const fs::path output = dir / "log.txt";
  EXPECT_EQ(runProgram({DEMO_RECORDER, "--out", dir.string(), "--cameras", "1", "--hours", "0.01"},
                       output.string()),
            1);
  EXPECT_NE(readText(output).find("choose another --out"), std::string::npos) << readText(output);
  EXPECT_TRUE(fs::exists(dir / "rec" / "keep.txt"));
}

}  // namespace
