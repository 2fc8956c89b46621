// The record loop: file checks, deletions, the RIFF rule, recordings cut off by a crash,
// what may be deleted at all, the row limit and dry runs.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "avi/avi_file.h"
#include "index_test_support.h"
#include "norvik/search/export_selection.h"
#include "norvik/search/index_search.h"

namespace norvik {
namespace {

namespace fs = std::filesystem;
using testing::dataPath;
using testing::TempDir;
using testing::writeFile;

// Dereferences the parse result, so every text passed here must be one CalendarTime::parse
// accepts.
CalendarTime at(const char* text) { return *CalendarTime::parse(text); }

// Event-list criteria for the window b to e with every camera and the continuous, motion and io
// kinds all on, so only the time window filters rows.
EventListCriteria everything(const char* b, const char* e) {
  EventListCriteria c;
  c.begin = at(b);
  c.end = at(e);
  c.cameras.fill(true);
  c.continuous = c.motion = c.io = true;
  return c;
}

// Entry paths in result order, so comparing against a vector also checks the order.
std::vector<std::string> paths(const SearchResult& r) {
  std::vector<std::string> out;
  for (const RecordingEntry& e : r.entries) out.push_back(e.path);
  return out;
}

// dir_ is constructed before index_ and SetUp runs after both, so the working folder is already
// the temporary one, with its rec folder, when the fixture index opens; an empty optional from
// open means success.
class RecordLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(index_.open(dataPath("karov-sample.mdb")).has_value()); }
  TempDir dir_;
  RecordingIndex index_;
};

TEST_F(RecordLoopTest, FilesAreCheckedDeletedOrListed) {
  // Rows of 2012-03-13 06:20-06:27 in the fixture, and what lies on disk for each.
  const std::string nullBegin = "rec/2012031306200005.avi";  // begin null
  const std::string nullEnd = "rec/2012031306220006.avi";    // end null
  const std::string exactly500 = "rec/2012031306201505.avi";
  const std::string over500 = "rec/2012031306231212.avi";
  const std::string notRiff = "rec/大門_2012031306240003.avi";
  const std::string missing = "rec/manual.avi";
  writeFile(nullBegin, 4000);
  writeFile(nullEnd, 4000);
  writeFile(exactly500, 500);
  writeFile(over500, 501);
  writeFile(notRiff, 4000, "JUNK");

  // Each map keeps the last reason reported for each path.
  std::map<std::string, DeleteReason> deleted;
  std::map<std::string, SkipReason> skipped;
  int dispatched = 0;
  SearchOptions options;
  // Counts the calls the search makes to let pending work run, compared below with the matched row
  // count.
  options.dispatchPending = [&] { ++dispatched; };
  options.onDelete = [&](const std::string& p, DeleteReason r, bool done) {
    if (done) deleted[p] = r;
  };
  options.onSkip = [&](const std::string& p, SkipReason r) { skipped[p] = r; };

  // Advanced search first, as a dry run: nothing may change on disk.
  options.kind = SearchKind::kAdvanced;
  options.deleteFiles = false;
  AdvancedCriteria advanced{at("2012-03-13 06:20:00"), at("2012-03-13 06:27:00"), 0xFFFF};
  SearchResult dry = runSearch(index_, rowFilterFor(advanced), options);
  EXPECT_EQ(dry.outcome, SearchOutcome::kListed);
  EXPECT_EQ(dispatched, dry.matchedRows);
  // The advanced search lists only the 501-byte file; the non-RIFF file is skipped with kNotRiff
  // here, while the event list below lists it.
  EXPECT_EQ(paths(dry), std::vector<std::string>{over500});
  EXPECT_EQ(skipped[notRiff], SkipReason::kNotRiff);
  EXPECT_EQ(skipped[missing], SkipReason::kCannotOpen);
  EXPECT_EQ(deleted.size(), 3u);
  // After the dry run the files that the event list later deletes or lists are all still on disk.
  for (const std::string& p : {nullBegin, nullEnd, exactly500, notRiff}) EXPECT_TRUE(fs::exists(p));

  // The event list deletes for real and lists a non-RIFF file.
  deleted.clear();
  options.kind = SearchKind::kEventList;
  options.deleteFiles = true;
  SearchResult r =
      runSearch(index_, rowFilterFor(everything("2012-03-13 06:20:00", "2012-03-13 06:27:00")),
                options);
  EXPECT_EQ(r.outcome, SearchOutcome::kListed);
  // With deleteFiles set the broken rows and the 500-byte file are removed; 500 bytes counts as
  // too short while 501 bytes is listed.
  EXPECT_EQ(deleted[nullBegin], DeleteReason::kNoBeginTime);
  EXPECT_EQ(deleted[nullEnd], DeleteReason::kNoEndTime);
  EXPECT_EQ(deleted[exactly500], DeleteReason::kTooShort);
  for (const std::string& p : {nullBegin, nullEnd, exactly500}) EXPECT_FALSE(fs::exists(p)) << p;
  const std::vector<std::string> listed = paths(r);
  // The event list keeps the non-RIFF file too, listed after the 501-byte one.
  EXPECT_EQ(listed, (std::vector<std::string>{over500, notRiff}));
  ASSERT_EQ(r.entries.size(), 2u);
  // The entry fields come from over500's fixture row: 06:23:12 to 06:25:21, camera 12, type 1.
  EXPECT_EQ(r.entries[0].begin, at("2012-03-13 06:23:12"));
  EXPECT_EQ(r.entries[0].end, at("2012-03-13 06:25:21"));
  EXPECT_EQ(r.entries[0].cameraId, 12);
  EXPECT_EQ(r.entries[0].recordType, 1);
}

TEST_F(RecordLoopTest, FilesHeldByAWriterAreNeitherDeletedNorListed) {
  const std::string nullBegin = "rec/2012031306200005.avi";
  const std::string shortFile = "rec/2012031306201505.avi";
  const std::string longFile = "rec/2012031306231212.avi";
  writeFile(nullBegin, 100);
  writeFile(shortFile, 100);
  writeFile(longFile, 9000);
  std::vector<int> held;
  // Each file gets an exclusive non-blocking flock on a descriptor kept open until the end, as a
  // writer would hold it.
  for (const std::string& p : {nullBegin, shortFile, longFile}) {
    int fd = ::open(p.c_str(), O_RDWR);
    // The lock has to be taken, or the test would say nothing about held files.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    held.push_back(fd);
  }
  std::map<std::string, SkipReason> skipped;
  SearchOptions options;
  options.onSkip = [&](const std::string& p, SkipReason r) { skipped[p] = r; };
  SearchResult r = runSearch(
      index_, rowFilterFor(everything("2012-03-13 06:20:00", "2012-03-13 06:27:00")), options);
  EXPECT_TRUE(r.entries.empty());
  for (const std::string& p : {nullBegin, shortFile, longFile}) EXPECT_TRUE(fs::exists(p)) << p;
  // Even the 100-byte files, whose rows the first test sees deleted as broken or too short, are
  // only skipped as held.
  EXPECT_EQ(skipped[longFile], SkipReason::kHeldByWriter);
  EXPECT_EQ(skipped[shortFile], SkipReason::kHeldByWriter);
  EXPECT_EQ(skipped[nullBegin], SkipReason::kHeldByWriter);  // a broken row's file too
  // Closing each descriptor releases its flock.
  for (int fd : held) ::close(fd);
}

// What an export is handed: the listed recordings, one a writer still holds as being written
// (not passed over as the search does), and the rows whose files cannot be used as holes
// with their reasons. Nothing is deleted.
TEST_F(RecordLoopTest, ExportSelectionTellsHeldFilesAndHoles) {
  const std::string nullEnd = "rec/2012031306220006.avi";   // camera 6, no end time
  const std::string exactly500 = "rec/2012031306201505.avi";  // camera 5, too short
  const std::string held = "rec/2012031306231212.avi";      // camera 12
  const std::string notRiff = "rec/大門_2012031306240003.avi";  // camera 3
  writeFile(nullEnd, 4000);
  writeFile(exactly500, 500);
  writeFile(held, 9000);
  writeFile(notRiff, 4000, "JUNK");
  // The lock marks this file as being written while the selection is built; it is released right
  // after.
  const int fd = ::open(held.c_str(), O_RDWR);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  exporting::ExportRequest request;
  request.from = at("2012-03-13 06:20:00");
  request.to = at("2012-03-13 06:27:00");
  request.cameras = {1, 2, 3, 5, 6, 12};
  // indexSelection returns a callable, applied here to the request.
  const exporting::Selection s = indexSelection(dataPath("karov-sample.mdb"))(request);
  ::close(fd);
  ASSERT_EQ(s.status, exporting::ExportStatus::kDone) << s.message;
  ASSERT_EQ(s.recordings.size(), 1u);
  EXPECT_EQ(s.recordings[0].path, held);
  EXPECT_EQ(s.recordings[0].camera, 12);
  EXPECT_TRUE(s.recordings[0].beingWritten);
  std::map<std::string, std::string> holes;
  for (const exporting::Hole& h : s.holes) holes[h.path] = h.reason;
  // manual.avi is never created, so its row comes back as missing.
  EXPECT_EQ(holes["rec/manual.avi"], "missing");  // camera 2
  // rfind from position 0 returning 0 checks that the reason starts with "unreadable: ".
  EXPECT_EQ(holes[notRiff].rfind("unreadable: ", 0), 0u) << holes[notRiff];
  EXPECT_EQ(holes[exactly500].rfind("unreadable: ", 0), 0u) << holes[exactly500];
  EXPECT_EQ(holes[nullEnd].rfind("unreadable: ", 0), 0u) << holes[nullEnd];
  // Building a selection deletes nothing, not even the files a search would delete.
  for (const std::string& p : {nullEnd, exactly500, held, notRiff}) EXPECT_TRUE(fs::exists(p)) << p;
  // A camera not asked for brings no hole.
  request.cameras = {12};
  EXPECT_TRUE(indexSelection(dataPath("karov-sample.mdb"))(request).holes.empty());
}

// A recording as the writer leaves it: one stream of 25 frames a second (video unless
// `type` says otherwise) with `frames` frames. Without `close` it is cut off as by a crash:
// provisional headers, no index.
void writeRecording(const std::string& path, int frames, bool close,
                    avi::FourCC type = avi::fourcc("vids")) {
  std::unique_ptr<avi::Writer> writer = avi::Writer::create(path);
  ASSERT_TRUE(writer) << path;
  avi::StreamHeader header;
  header.type = type;
  // rate over scale gives 250000 / 10000 = 25 frames a second, so 40 frames last 1.6 s and 60 last
  // 2.4 s.
  header.scale = 10000;
  header.rate = 250000;
  // 40 zero bytes whose first byte is 40, the size field of a BITMAPINFOHEADER.
  std::vector<std::uint8_t> bitmapInfo(40, 0);
  bitmapInfo[0] = 40;
  ASSERT_EQ(writer->addStream(header, std::move(bitmapInfo)), 0);
  ASSERT_TRUE(writer->writeHeaders());
  const std::uint8_t frame[16] = {};
  // Each frame is a 16-byte chunk on stream 0; the last argument is true only for the first chunk.
  for (int i = 0; i < frames; ++i) ASSERT_TRUE(writer->writeChunk(0, frame, sizeof frame, i == 0));
  if (close) {
    ASSERT_TRUE(writer->close());
  }
}

// What one search does to each row, by path: "listed until <end>", "deleted: <reason>"
// (or would be, in a dry run) or "skipped: <reason>".
std::map<std::string, std::string> fates(RecordingIndex& index, const RowFilter& filter,
                                         bool deleteFiles) {
  std::map<std::string, std::string> out;
  SearchOptions options;
  options.deleteFiles = deleteFiles;
  // In a dry run done is false, so the fate reads "not deleted: " plus the reason; a later call
  // for the same path overwrites an earlier fate.
  options.onDelete = [&](const std::string& p, DeleteReason r, bool done) {
    out[p] = std::string(done ? "deleted: " : "not deleted: ") + deleteReasonText(r);
  };
  options.onSkip = [&](const std::string& p, SkipReason r) {
    out[p] = std::string("skipped: ") + skipReasonText(r);
  };
  const SearchResult result = runSearch(index, filter, options);
  EXPECT_EQ(result.outcome, SearchOutcome::kListed);
  for (const RecordingEntry& e : result.entries) {
    // A listed path must not also have been reported as deleted or skipped.
    EXPECT_EQ(out.count(e.path), 0u) << e.path << " listed and " << out[e.path];
    out[e.path] = "listed until " + e.end.format("%Y-%m-%d %H:%M:%S");
  }
  return out;
}

// Fate texts for a deletion carried out and for a skip, spelled as fates builds them.
std::string deletedFor(DeleteReason r) { return std::string("deleted: ") + deleteReasonText(r); }
std::string skippedFor(SkipReason r) { return std::string("skipped: ") + skipReasonText(r); }

TEST_F(RecordLoopTest, RecordingsCutOffByACrashAreKept) {
  // The fixture's broken rows of cameras 5 and 6: no begin (end 06:21:00) and no end
  // (begin 06:22:00), each over a recording cut off after 40 frames (1.6 s).
  const std::string nullBegin = "rec/2012031306200005.avi";
  const std::string nullEnd = "rec/2012031306220006.avi";
  writeRecording(nullBegin, 40, false);
  writeRecording(nullEnd, 40, false);
  EventListCriteria criteria = everything("2012-03-13 06:20:00", "2012-03-13 06:27:00");
  // Only indices 4 and 5 are on; camera n sits at index n - 1, so these are cameras 5 and 6.
  criteria.cameras.fill(false);
  criteria.cameras[4] = criteria.cameras[5] = true;
  // The same checks run first as a dry run, then deleting; neither pass may remove a cut
  // recording.
  for (bool deleteFiles : {false, true}) {
    SCOPED_TRACE(deleteFiles ? "deleting" : "dry run");
    std::map<std::string, std::string> fate = fates(index_, rowFilterFor(criteria), deleteFiles);
    // Begin 06:22:00 plus 1.6 s is 06:22:01.6, which rounds to 06:22:02.
    EXPECT_EQ(fate[nullEnd], "listed until 2012-03-13 06:22:02");  // 1.6 s rounds up
    // The row without a begin is skipped, not deleted, although its file is a cut recording.
    EXPECT_EQ(fate[nullBegin], skippedFor(SkipReason::kNoBeginTime));
    EXPECT_TRUE(fs::exists(nullBegin));
    EXPECT_TRUE(fs::exists(nullEnd));
  }
}

TEST(RecordLoopFilesTest, CutRecordingsAreKeptAndEmptyOnesDeleted) {
  TempDir dir;
  // other holds files outside rec that rec links point at; none of them may change.
  fs::create_directories("other");
  writeRecording("rec/2012031306300001.avi", 40, false);  // 1.6 s
  writeRecording("rec/2012031306300002.avi", 60, true);   // 2.4 s
  writeRecording("rec/2012031306300004.avi", 3, false);
  writeRecording("rec/2012031306300005.avi", 0, false);  // headers only, 2048 bytes
  writeRecording("rec/2012031306300006.avi", 50, false, avi::fourcc("auds"));
  writeFile("rec/2012031306300007.avi", 100);
  writeFile("rec/2012031306300008.AVI", 100);
  writeFile("other/notes.txt", 12, "notes");
  writeFile("other/small.avi", 100);
  // A link to a 100-byte file outside rec; its row is skipped as kNotRealPath and the target keeps
  // its 100 bytes.
  fs::create_symlink("../other/small.avi", "rec/2012031306300010.avi");
  writeRecording("other/cut-elsewhere.avi", 25, false);
  // A link to a cut recording outside rec: 25 frames is 1.0 s, so it is listed until 06:30:01.
  fs::create_symlink("../other/cut-elsewhere.avi", "rec/2012031306300003.avi");
  // A folder carrying a recording's name, skipped as kNotRecordingFile.
  fs::create_directories("rec/2012031306300011.avi");

  const std::string begin = "2012-03-13 06:30:00";
  const std::string end = "2012-03-13 06:40:00";
  struct Case {
    std::string path;
    bool hasBegin;
    bool hasEnd;
    std::string fate;
  };
  // Cut video recordings without an end are listed up to their last frame, rounded to the second
  // (1.6 s up, 2.4 s down, both to 06:30:02); header-only and sound-only files without an end and
  // a plain file without a begin are deleted, yet the 3-frame cut recording without a begin is
  // only skipped.
  const Case cases[] = {
      {"rec/2012031306300001.avi", true, false, "listed until 2012-03-13 06:30:02"},
      {"rec/2012031306300002.avi", true, false, "listed until 2012-03-13 06:30:02"},  // rounds down
      {"rec/2012031306300003.avi", true, false, "listed until 2012-03-13 06:30:01"},  // a link
      {"rec/2012031306300004.avi", false, true, skippedFor(SkipReason::kNoBeginTime)},
      {"rec/2012031306300005.avi", true, false, deletedFor(DeleteReason::kNoEndTime)},
      {"rec/2012031306300006.avi", true, false, deletedFor(DeleteReason::kNoEndTime)},  // sound
      {"rec/2012031306300007.avi", false, true, deletedFor(DeleteReason::kNoBeginTime)},
      {"rec/2012031306300008.AVI", true, true, skippedFor(SkipReason::kNotRecordingName)},
      {"other/notes.txt", true, false, skippedFor(SkipReason::kNotRecordingName)},
      {"rec/2012031306300010.avi", true, true, skippedFor(SkipReason::kNotRealPath)},
      {"rec/2012031306300011.avi", true, false, skippedFor(SkipReason::kNotRecordingFile)},
  };
  std::vector<testing::CsvRow> rows;
  for (const Case& c : cases) {
    // Each case becomes a row on camera 1, type 0, with the shared begin or end only where the
    // case has it.
    rows.push_back({c.path, c.hasBegin ? begin : "", c.hasEnd ? end : "", 1, 0});
  }
  writeSqliteIndex("index.db", rows);
  RecordingIndex index;
  ASSERT_FALSE(index.open("index.db").has_value());
  // One filter from 06:00 to 07:00 matches every row.
  const RowFilter filter = rowFilterFor(everything("2012-03-13 06:00:00", "2012-03-13 07:00:00"));

  for (bool deleteFiles : {false, true}) {
    SCOPED_TRACE(deleteFiles ? "deleting" : "dry run");
    std::map<std::string, std::string> fate = fates(index, filter, deleteFiles);
    for (const Case& c : cases) {
      EXPECT_EQ(fate[c.path], c.fate) << c.path;
      // Only the deleting pass may remove files, and only those whose fate is a deletion.
      const bool gone = deleteFiles && c.fate.starts_with("deleted");
      // symlink_status makes exists look at a link itself rather than its target, so a link is
      // judged on its own.
      EXPECT_EQ(fs::exists(fs::symlink_status(c.path)), !gone) << c.path;
    }
    // Link targets outside rec keep their size and existence through both passes.
    EXPECT_EQ(fs::file_size("other/small.avi"), 100u);
    EXPECT_TRUE(fs::exists("other/cut-elsewhere.avi"));
  }
}

// Every regular file under `root` with its bytes, links not followed.
std::map<std::string, std::string> contentsUnder(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    // is_regular_file follows links, so a link to a regular file would pass it; the is_symlink
    // check leaves links out.
    if (!e.is_regular_file() || e.is_symlink()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    out[e.path().string()] = std::string((std::istreambuf_iterator<char>(in)), {});
  }
  return out;
}

// Rows that would cost their file (too short, or no end time and no frame) but name
// something other than a recording: reached through a linked folder, through "..", by an
// absolute path elsewhere, by a name the writer never gives, a second hard link, a FIFO.
// None of them is touched; the recordings among the rows are still deleted and listed.
TEST(RecordLoopFilesTest, HostileRowsTouchNothingButRecordings) {
  TempDir dir;
  const std::string here = fs::current_path().string();
  fs::create_directories("outside/dir");
  writeFile("outside/dir/2012031306300001.avi", 100);
  // rec/sub is a folder link, so a row under it reaches outside through a path that looks to be
  // inside rec.
  fs::create_directory_symlink("../outside/dir", "rec/sub");
  writeFile("outside/2012031306300002.avi", 100);
  writeFile("outside/target_small.avi", 100);
  writeFile("outside/holiday_video.avi", 5000, "JUNK");
  writeFile("outside/precious.avi", 100, "mine");
  // A second hard link inside rec to a file outside; its row is skipped as kOtherLinks and the
  // shared file keeps its bytes.
  fs::create_hard_link("outside/precious.avi", "rec/2012031306300003.avi");
  writeFile("outside/2012031306300004.avi", 100);
  fs::create_symlink("../outside/2012031306300004.avi", "rec/2012031306300004.avi");
  // Names the writer never gives: no timestamp, an upper-case extension, 30 February, too many
  // digits, a letter for the first digit.
  for (const char* name : {"rec/tiny.avi", "rec/2012031306300005.AVI", "rec/2012023006300005.avi",
                           "rec/201203130630001234.avi", "rec/x012031306300005.avi"}) {
    writeFile(name, 100);
  }
  // A FIFO carrying a recording's name, skipped as kNotRecordingFile.
  ASSERT_EQ(::mkfifo("rec/2012031306300006.avi", 0600), 0);
  writeFile("rec/2012031306300007.avi", 100);
  writeFile("rec/2012031306300008.avi", 100);
  // Seventeen digits are still taken as a recording name, so this row, lacking an end, is deleted,
  // while the eighteen-digit name above is not.
  writeFile("rec/20120313063000130.avi", 100);
  // 600 bytes is over the 500-byte limit, so this row is listed.
  writeFile("rec/2012031306300010.avi", 600);
  // Snapshot of every regular file under outside, compared after the search to show nothing there
  // changed.
  const std::map<std::string, std::string> outsideBefore = contentsUnder("outside");

  const std::string notName = skippedFor(SkipReason::kNotRecordingName);
  const std::string notReal = skippedFor(SkipReason::kNotRealPath);
  struct Case {
    std::string path;
    bool hasEnd;
    std::string fate;
  };
  const Case cases[] = {
      {"rec/sub/2012031306300001.avi", true, notReal},
      {here + "/rec/sub/2012031306300001.avi", true, notReal},
      {"rec/../outside/2012031306300002.avi", true, notReal},
      {"rec/../outside/target_small.avi", true, notName},
      {here + "/outside/holiday_video.avi", false, notName},
      {"rec/2012031306300003.avi", true, skippedFor(SkipReason::kOtherLinks)},
      {"rec/2012031306300004.avi", true, notReal},
      {"rec/tiny.avi", true, notName},
      {"rec/2012031306300005.AVI", true, notName},
      {"rec/2012023006300005.avi", true, notName},  // 30 February
      {"rec/201203130630001234.avi", true, notName},
      {"rec/x012031306300005.avi", false, notName},
      {"rec/2012031306300006.avi", true, skippedFor(SkipReason::kNotRecordingFile)},
      {"rec/2012031306300007.avi", true, deletedFor(DeleteReason::kTooShort)},
      {here + "/rec/2012031306300008.avi", true, deletedFor(DeleteReason::kTooShort)},
      {"rec/20120313063000130.avi", false, deletedFor(DeleteReason::kNoEndTime)},
      {"rec/2012031306300010.avi", true, "listed until 2012-03-13 06:40:00"},
  };
  std::vector<testing::CsvRow> rows;
  for (const Case& c : cases) {
    // Every row begins at 06:30 on camera 1, type 0, and ends at 06:40 only where hasEnd is set.
    rows.push_back({c.path, "2012-03-13 06:30:00", c.hasEnd ? "2012-03-13 06:40:00" : "", 1, 0});
  }
  writeSqliteIndex("index.db", rows);
  RecordingIndex index;
  ASSERT_FALSE(index.open("index.db").has_value());
  // A single pass, deleting for real.
  std::map<std::string, std::string> fate = fates(
      index, rowFilterFor(everything("2012-03-13 06:00:00", "2012-03-13 07:00:00")), true);
  for (const Case& c : cases) {
    EXPECT_EQ(fate[c.path], c.fate) << c.path;
    // Only a fate starting with "deleted" may leave the path gone; links are judged by themselves.
    EXPECT_EQ(fs::exists(fs::symlink_status(c.path)), !c.fate.starts_with("deleted")) << c.path;
  }
  EXPECT_EQ(contentsUnder("outside"), outsideBefore);
}

// Values that cannot be read as what their field holds cost their own row only: it is passed
// over and told, its file left alone, and the rows around it are listed as usual.
TEST(RecordLoopBadRowTest, UnreadableValuesCostOnlyTheirRow) {
  TempDir dir;
  // SQL string literals, quotes included, spliced into the INSERT text below.
  const std::string aDate = "'2012-03-13 06:30:00'";
  const std::string later = "'2012-03-13 06:40:00'";
  struct Case {
    std::string filename, begin, end, camid, type;  // SQL expressions
    std::string problem;
  };
  const std::string badBegin = "datetimebegin cannot be read as a date";
  const std::string badEnd = "datetimeend cannot be read as a date";
  const std::string badCamera = "camid cannot be read as a camera number";
  const std::string badType = "type cannot be read as a recording type";
  // Every bad case names this 100-byte file, so a bad row taken as good would delete it as too
  // short; the size check at the end shows none was.
  const std::string file = "'rec/2012031306300003.avi'";  // too short: a misread row deletes it
  const Case cases[] = {
      {file, "''", later, "1", "0", badBegin},
      {file, "'2012-02-30 06:30:00'", later, "1", "0", badBegin},
      {file, "'yesterday'", later, "1", "0", badBegin},
      {file, "20120313063000", later, "1", "0", badBegin},
      {file, "CAST(" + aDate + " AS BLOB)", later, "1", "0", badBegin},
      {file, aDate + " || hex(zeroblob(500000))", later, "1", "0", badBegin},  // 1 MB
      {file, aDate, "'2012-03-13 25:00:00'", "1", "0", badEnd},
      {file, aDate, "41000.5", "1", "0", badEnd},
      {file, aDate, later, "'one'", "0", badCamera},
      {file, aDate, later, "1.5", "0", badCamera},
      {file, aDate, later, "x'01'", "0", badCamera},
      {file, aDate, later, "1", "'x'", badType},
      {file, aDate, later, "1", "0.5", badType},
      {"'rec/' || hex(zeroblob(2048))", aDate, later, "1", "0",
       "filename is longer than the longest path (4095 bytes)"},
      {"x'7265632f'", aDate, later, "1", "0", "filename is not text"},
      {"CAST(x'7265632f00' AS TEXT) || 'x.avi'", aDate, later, "1", "0", "filename holds a zero byte"},
  };
  // Two good 600-byte recordings, one row before the bad rows and one after, must still be listed.
  writeFile("rec/2012031306300001.avi", 600);
  writeFile("rec/2012031306300002.avi", 600);
  writeFile("rec/2012031306300003.avi", 100);
  // The columns have no declared types, so SQLite keeps each value with its own type: an integer,
  // a real or a blob stays one rather than becoming text.
  std::string sql = "CREATE TABLE DiskInfo (filename, datetimebegin, datetimeend, camid, type);"
                    "INSERT INTO DiskInfo VALUES ('rec/2012031306300001.avi', " + aDate + ", " +
                    later + ", 1, 0);";
  for (const Case& c : cases) {
    sql += "INSERT INTO DiskInfo VALUES (" + c.filename + ", " + c.begin + ", " + c.end + ", " +
           c.camid + ", " + c.type + ");";
  }
  sql += "INSERT INTO DiskInfo VALUES ('rec/2012031306300002.avi', " + aDate + ", " + later + ", 1, 0);";
  // execSqlite runs the CREATE and every INSERT in one call and throws if any statement fails.
  testing::execSqlite("index.db", sql);

  RecordingIndex index;
  ASSERT_FALSE(index.open("index.db").has_value());
  std::map<std::size_t, BadRow> told;
  SearchOptions options;
  // Bad rows are kept by position; a second report at the same position would replace the first.
  options.onBadRow = [&](const BadRow& row) { told[row.position] = row; };
  const SearchResult r =
      runSearch(index, rowFilterFor(everything("2012-03-13 06:00:00", "2012-03-13 07:00:00")), options);
  ASSERT_EQ(r.outcome, SearchOutcome::kListed);
  EXPECT_EQ(paths(r), (std::vector<std::string>{"rec/2012031306300001.avi", "rec/2012031306300002.avi"}));
  // Each case counts as exactly one bad row.
  EXPECT_EQ(r.badRows, std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].begin + " | " + cases[i].end + " | " + cases[i].camid + " | " +
                 cases[i].type + " | " + cases[i].filename.substr(0, 40));
    // The first good row is at position 1, so case i sits at position i + 2.
    EXPECT_EQ(told[i + 2].problem, cases[i].problem);
  }
  // The filename is still reported for a row whose other fields fail.
  EXPECT_EQ(told[2].filename, "rec/2012031306300003.avi");
  EXPECT_EQ(fs::file_size("rec/2012031306300003.avi"), 100u);
}

TEST(RecordLoopLimitTest, ThousandMatchingRowsListNothing) {
  TempDir dir;
  RecordingIndex index;
  // karov-1000.mdb has 1000 rows matching the whole day and 999 up to 16:38.
  ASSERT_FALSE(index.open(dataPath("karov-1000.mdb")).has_value());
  struct Case {
    const char* end;
    SearchOutcome outcome;
    int matched;
  } cases[] = {
      {"2012-03-13 23:59:59", SearchOutcome::kTooMany, 1000},
      {"2012-03-13 16:38:00", SearchOutcome::kListed, 999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end);
    int dispatched = 0;
    SearchOptions options;
    options.dispatchPending = [&] { ++dispatched; };
    SearchResult r = runSearch(index, rowFilterFor(everything("2012-03-13 00:00:00", c.end)), options);
    // 1000 matching rows give kTooMany while 999 still list; with too many nothing is dispatched,
    // otherwise once per matched row.
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.matchedRows, c.matched);
    EXPECT_TRUE(r.entries.empty());  // no file exists
    EXPECT_EQ(dispatched, c.outcome == SearchOutcome::kTooMany ? 0 : c.matched);
  }
  SearchResult none =
      runSearch(index, rowFilterFor(everything("2013-01-01 00:00:00", "2013-01-02 00:00:00")), {});
  EXPECT_EQ(none.outcome, SearchOutcome::kEmpty);
}

TEST(RecordLoopErrorTest, DatabaseErrorsEndTheSearch) {
  TempDir dir;
  RecordingIndex index;
  // Opening a missing file returns an error, yet runSearch is still called on the index.
  EXPECT_TRUE(index.open("nothing-here.mdb").has_value());
  SearchResult r = runSearch(index, rowFilterFor(everything("2012-03-13 00:00:00", "2012-03-14 00:00:00")), {});
  EXPECT_EQ(r.outcome, SearchOutcome::kDatabaseError);
  // The search ends as kDatabaseError carrying error code 3024.
  EXPECT_EQ(r.error.code, 3024);
}

}  // namespace
}  // namespace norvik
