// The record loop: file checks, deletions, the RIFF rule, the row limit and dry runs.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "index_test_support.h"
#include "norvik/search/index_search.h"

namespace norvik {
namespace {

namespace fs = std::filesystem;
using testing::dataPath;
using testing::TempDir;
using testing::writeFile;

CalendarTime at(const char* text) { return *CalendarTime::parse(text); }

EventListCriteria everything(const char* b, const char* e) {
  EventListCriteria c;
  c.begin = at(b);
  c.end = at(e);
  c.cameras.fill(true);
  c.continuous = c.motion = c.io = true;
  return c;
}

std::vector<std::string> paths(const SearchResult& r) {
  std::vector<std::string> out;
  for (const RecordingEntry& e : r.entries) out.push_back(e.path);
  return out;
}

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

  std::map<std::string, DeleteReason> deleted;
  std::map<std::string, SkipReason> skipped;
  int dispatched = 0;
  SearchOptions options;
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
  EXPECT_EQ(paths(dry), std::vector<std::string>{over500});
  EXPECT_EQ(skipped[notRiff], SkipReason::kNotRiff);
  EXPECT_EQ(skipped[missing], SkipReason::kCannotOpen);
  EXPECT_EQ(deleted.size(), 3u);
  for (const std::string& p : {nullBegin, nullEnd, exactly500, notRiff}) EXPECT_TRUE(fs::exists(p));

  // The event list deletes for real and lists a non-RIFF file.
  deleted.clear();
  options.kind = SearchKind::kEventList;
  options.deleteFiles = true;
  SearchResult r =
      runSearch(index_, rowFilterFor(everything("2012-03-13 06:20:00", "2012-03-13 06:27:00")),
                options);
  EXPECT_EQ(r.outcome, SearchOutcome::kListed);
  EXPECT_EQ(deleted[nullBegin], DeleteReason::kNoBeginTime);
  EXPECT_EQ(deleted[nullEnd], DeleteReason::kNoEndTime);
  EXPECT_EQ(deleted[exactly500], DeleteReason::kTooShort);
  for (const std::string& p : {nullBegin, nullEnd, exactly500}) EXPECT_FALSE(fs::exists(p)) << p;
  const std::vector<std::string> listed = paths(r);
  EXPECT_EQ(listed, (std::vector<std::string>{over500, notRiff}));
  ASSERT_EQ(r.entries.size(), 2u);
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
  for (const std::string& p : {nullBegin, shortFile, longFile}) {
    int fd = ::open(p.c_str(), O_RDWR);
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
  EXPECT_EQ(skipped[longFile], SkipReason::kHeldByWriter);
  EXPECT_EQ(skipped[shortFile], SkipReason::kHeldByWriter);
  for (int fd : held) ::close(fd);
}

TEST(RecordLoopLimitTest, ThousandMatchingRowsListNothing) {
  TempDir dir;
  RecordingIndex index;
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
  EXPECT_TRUE(index.open("nothing-here.mdb").has_value());
  SearchResult r = runSearch(index, rowFilterFor(everything("2012-03-13 00:00:00", "2012-03-14 00:00:00")), {});
  EXPECT_EQ(r.outcome, SearchOutcome::kDatabaseError);
  EXPECT_EQ(r.error.code, 3024);
}

}  // namespace
}  // namespace norvik
