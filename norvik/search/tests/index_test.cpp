// The recording index: query texts, rows read from Access and SQLite files, row selection
// and order checked against SQLite running the query text itself, errors, kept rows.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstring>
#include <fstream>
#include <limits>
#include <regex>

#include "index_test_support.h"
#include "norvik/search/index_query.h"
#include "norvik/search/recording_index.h"

namespace norvik {
namespace {

using testing::CsvRow;
using testing::dataPath;
using testing::readCsv;
using testing::TempDir;

// Dereferences the parsed value without checking it, so every text given here must be a valid
// calendar time of the form used throughout, such as "2012-03-13 06:14:07".
CalendarTime at(const char* text) { return *CalendarTime::parse(text); }

// Cameras are numbered from 1 and stored at index n - 1, so {1, 3} sets cameras[0] and cameras[2].
// The three flags map onto the continuous, motion and io fields in that order.
EventListCriteria eventCriteria(const char* b, const char* e, std::initializer_list<int> cameras,
                                bool cont, bool motion, bool io) {
  EventListCriteria c;
  c.begin = at(b);
  c.end = at(e);
  for (int n : cameras) c.cameras[static_cast<std::size_t>(n - 1)] = true;
  c.continuous = cont;
  c.motion = motion;
  c.io = io;
  return c;
}

// The first case checks cameras {1, 3} and two of the three types. That yields "camid=-1 or
// camid=1 or camid=3" and "type=-1 or type=0 or type=1": the -1 term leads each list, and one term
// follows for each checked item.
TEST(QueryTextTest, EventListTextIsBuiltExactly) {
  EXPECT_EQ(eventListQueryText(eventCriteria("2012-03-13 06:14:07", "2012-03-13 06:24:07", {1, 3},
                                             true, true, false)),
            "select * from DiskInfo where (((datetimebegin>=#2012/03/13 06:14:07# and "
            "datetimebegin <=#2012/03/13 06:24:07#) or (datetimeend>=#2012/03/13 06:14:07# and "
            "datetimeend <=#2012/03/13 06:24:07#) or (datetimebegin <= #2012/03/13 06:14:07# and "
            "datetimeend >= #2012/03/13 06:24:07#)) and (camid=-1 or camid=1 or camid=3) and "
            "(type=-1 or type=0 or type=1)) ORDER BY datetimebegin ASC");
  // Nothing checked still gives a complete text that matches only the -1 rows.
  EXPECT_EQ(eventListQueryText(eventCriteria("2012-01-02 03:04:05", "2012-01-02 03:04:05", {},
                                             false, false, false)),
            "select * from DiskInfo where (((datetimebegin>=#2012/01/02 03:04:05# and "
            "datetimebegin <=#2012/01/02 03:04:05#) or (datetimeend>=#2012/01/02 03:04:05# and "
            "datetimeend <=#2012/01/02 03:04:05#) or (datetimebegin <= #2012/01/02 03:04:05# and "
            "datetimeend >= #2012/01/02 03:04:05#)) and (camid=-1) and (type=-1)) ORDER BY "
            "datetimebegin ASC");
}

// The mask's bit n - 1 stands for camera n: 0x8005 has bits 0, 2 and 15 set, giving "camid=1 or
// camid=3 or camid=16". Unlike the event list text, there is no camid=-1 term.
TEST(QueryTextTest, AdvancedTextListsTheCamerasOfTheMask) {
  AdvancedCriteria c{at("2012-03-13 22:00:00"), at("2012-03-14 02:00:00"), 0x8005};
  EXPECT_EQ(advancedQueryText(c).value(),
            "select * from DiskInfo where ((datetimebegin>=#2012/03/13 22:00:00# and "
            "datetimebegin <=#2012/03/14 02:00:00#) or (datetimeend>=#2012/03/13 22:00:00# and "
            "datetimeend <=#2012/03/14 02:00:00#) or (datetimebegin <= #2012/03/13 22:00:00# and "
            "datetimeend >= #2012/03/14 02:00:00#)) and (camid=1 or camid=3 or camid=16) ORDER "
            "BY datetimebegin ASC");
  // With no camera bit set there is no camera list to write, so no query text is produced at all.
  c.cameraMask = 0;
  EXPECT_FALSE(advancedQueryText(c).has_value());
  // Only the low 16 bits name cameras, so a mask whose set bits all lie above them counts as
  // empty.
  c.cameraMask = 0xFFFF0000;  // no camera 1..16
  EXPECT_FALSE(advancedQueryText(c).has_value());
}

// Turns a row's date serial back into the CSV's text form. A null date becomes the empty string,
// which is how the CSV fixtures write a missing date.
std::string csvDate(std::int64_t serial) {
  if (serial == IndexRow::kNull) return "";
  return CalendarTime::fromSerial(serial).format("%Y-%m-%d %H:%M:%S");
}

// Every fixture read through libmdb gives the CSV's rows in the same stored order, with
// nulls apart from empty text and integers cut to 16 bits.
TEST(MdbEngineTest, ReadsEveryFixtureRowAsTheCsvListsIt) {
  // Includes a fixture whose integers exceed 16 bits and an empty fixture, so both the cut to 16
  // bits and the zero-row case go through the same comparison.
  for (const char* name : {"karov-sample", "karov-1000", "karov-longints", "karov-empty"}) {
    SCOPED_TRACE(name);
    std::vector<CsvRow> expected = readCsv(dataPath(std::string(name) + ".csv"));
    auto read = makeMdbEngine(dataPath(std::string(name) + ".mdb"))->readRows(true, {});
    // On failure the engine's error description is printed, so a broken fixture shows why it did
    // not read.
    ASSERT_TRUE(std::holds_alternative<TableRows>(read)) << std::get<DaoError>(read).description;
    const std::vector<IndexRow>& rows = std::get<TableRows>(read).rows;
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(rows[i].filename, expected[i].filename);
      EXPECT_EQ(csvDate(rows[i].begin), expected[i].begin);
      EXPECT_EQ(csvDate(rows[i].end), expected[i].end);
      // The CSV holds the full integer, and the engine keeps only 16 bits. The expected value is
      // cut the same way before comparing.
      EXPECT_EQ(rows[i].camid, static_cast<std::int16_t>(expected[i].camid));
      EXPECT_EQ(rows[i].type, static_cast<std::int16_t>(expected[i].type));
    }
  }
}

// The third row's camid and type both come out as -1 after the cut to 16 bits, as the engine reads
// wider integers.
TEST(MdbEngineTest, LongIntegersReadAsSixteenBitValues) {
  auto read = makeMdbEngine(dataPath("karov-longints.mdb"))->readRows(true, {});
  const auto& rows = std::get<TableRows>(read).rows;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].camid, 1);
  EXPECT_EQ(rows[0].type, 0);
  EXPECT_EQ(rows[2].camid, -1);
  EXPECT_EQ(rows[2].type, -1);
}

// A date that is no date (here NaN in place of a begin time) costs its row, not the read.
TEST(MdbEngineTest, AMalformedValueIsPassedOverNotAnError) {
  TempDir dir;
  std::ifstream in(dataPath("karov-sample.mdb"), std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), {});
  // 2012-03-13 06:23:12, the begin of rec/2012031306231212.avi, as Access stores it.
  const double days = 40981.0 + (6 * 3600 + 23 * 60 + 12) / 86400.0;
  // The 8 bytes of the double as it sits in memory. The search below only finds them if the file
  // stores the value in the same byte order as this machine.
  char pattern[8];
  std::memcpy(pattern, &days, sizeof pattern);
  // Only the first occurrence is replaced. The assertion fails the test outright if the bytes do
  // not appear at all, rather than passing on an undamaged file.
  const std::size_t at = data.find(std::string(pattern, sizeof pattern));
  ASSERT_NE(at, std::string::npos);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN is a valid double but no calendar date, so only this row's begin becomes unreadable while
  // the file stays well formed.
  std::memcpy(data.data() + at, &nan, sizeof nan);
  std::ofstream("damaged.mdb", std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));

  auto read = makeMdbEngine("damaged.mdb")->readRows(true, {});
  ASSERT_TRUE(std::holds_alternative<TableRows>(read)) << std::get<DaoError>(read).description;
  const TableRows& table = std::get<TableRows>(read);
  // Exactly one row is lost. The read itself still succeeds and returns every other row of the
  // fixture.
  EXPECT_EQ(table.rows.size(), readCsv(dataPath("karov-sample.csv")).size() - 1);
  ASSERT_EQ(table.notes.badRows.size(), 1u);
  EXPECT_EQ(table.notes.badRows[0].filename, "rec/2012031306231212.avi");
  // The passed-over row is reported with its filename and the reason, so a caller can tell which
  // recording was skipped.
  EXPECT_EQ(table.notes.badRows[0].problem, "datetimebegin cannot be read as a date");
}

// Runs the query text itself on SQLite, with the dates written as SQLite text and the
// table's order breaking ties: what the original engine selects, for comparison.
std::vector<std::string> oracle(const std::string& sqlitePath, std::string query) {
  // Rewrites each #YYYY/MM/DD hh:mm:ss# literal into SQLite text, for example #2012/03/13
  // 06:14:07# into '2012-03-13 06:14:07'. SQLite then compares the dates as strings, which orders
  // them correctly in this fixed-width form.
  query = std::regex_replace(query, std::regex("#(\\d{4})/(\\d{2})/(\\d{2}) ([0-9:]{8})#"),
                             "'$1-$2-$3 $4'");
  // Appends a second sort key to the text's final ORDER BY clause. Rows with equal begin times
  // then come in ID order, giving one definite expected order.
  query += ", ID ASC";
  sqlite3* db = nullptr;
  sqlite3_open_v2(sqlitePath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, query.c_str(), -1, &stmt, nullptr), SQLITE_OK) << query;
  std::vector<std::string> names;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    // The filename is taken from the second column, following the table layout that
    // writeSqliteIndex creates.
    names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return names;
}

// Runs a selection and keeps only the filenames, in the order the index returned them. An error
// result fails the EXPECT, and the std::get below then throws.
std::vector<std::string> selectNames(RecordingIndex& index, const RowFilter& filter) {
  auto selected = index.select(filter);
  // The extra parentheses keep the comma inside the template argument from splitting the macro's
  // arguments.
  EXPECT_TRUE((std::holds_alternative<std::vector<const IndexRow*>>(selected)));
  std::vector<std::string> names;
  for (const IndexRow* row : std::get<std::vector<const IndexRow*>>(selected)) {
    names.push_back(row->filename);
  }
  return names;
}

class SelectionTest : public ::testing::Test {
 protected:
  // Builds an SQLite file from the same CSV that describes the Access fixture, so both indexes
  // hold the same rows and must select the same names.
  void SetUp() override {
    sqlitePath_ = (dir_.path() / "karov.sqlite").string();
    testing::writeSqliteIndex(sqlitePath_, readCsv(dataPath("karov-sample.csv")));
    // open returns an error only on failure, so an empty optional means the index is ready.
    ASSERT_FALSE(mdb_.open(dataPath("karov-sample.mdb")).has_value());
    ASSERT_FALSE(sqlite_.open(sqlitePath_).has_value());
  }
  TempDir dir_;
  std::string sqlitePath_;
  RecordingIndex mdb_;
  RecordingIndex sqlite_;
};

// The same criteria run through the query text on SQLite and through each engine's row filter. All
// three lists must agree, order included.
TEST_F(SelectionTest, BothEnginesSelectWhatTheQueryTextSelects) {
  const std::vector<EventListCriteria> events = {
      eventCriteria("2012-03-13 06:14:07", "2012-03-13 06:24:07", {1, 3}, true, true, false),
      eventCriteria("2012-03-13 06:00:00", "2012-03-13 07:00:00", {5, 6, 7, 8, 9, 10, 11, 12},
                    false, true, false),
      eventCriteria("2012-03-13 00:00:00", "2012-03-13 23:59:59",
                    {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, true, true, true),
      eventCriteria("2012-03-12 00:00:00", "2012-03-16 00:01:00", {13, 16}, false, false, true),
      eventCriteria("2012-03-14 10:00:00", "2012-03-14 10:00:00", {2}, true, false, false),
      eventCriteria("2012-03-13 06:00:00", "2012-03-13 07:00:00", {}, false, false, false),
  };
  for (const EventListCriteria& c : events) {
    const std::string text = eventListQueryText(c);
    SCOPED_TRACE(text);
    const std::vector<std::string> expected = oracle(sqlitePath_, text);
    EXPECT_EQ(selectNames(mdb_, rowFilterFor(c)), expected);
    EXPECT_EQ(selectNames(sqlite_, rowFilterFor(c)), expected);
  }
  // These masks cover all cameras, two low cameras, only the highest camera and a middle block.
  // The non-empty check keeps the comparison from passing on two empty lists.
  for (std::uint32_t mask : {0xFFFFu, 0x5u, 0x8000u, 0x0F00u}) {
    AdvancedCriteria c{at("2012-03-13 04:00:00"), at("2012-03-13 08:00:00"), mask};
    const std::string text = advancedQueryText(c).value();
    SCOPED_TRACE(text);
    const std::vector<std::string> expected = oracle(sqlitePath_, text);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(selectNames(mdb_, rowFilterFor(c)), expected);
    EXPECT_EQ(selectNames(sqlite_, rowFilterFor(c)), expected);
  }
}

// Each case pins one boundary of the three-way overlap test. The second and third cases check that
// equality at either end still counts as a match, and the fourth checks that one second short does
// not.
TEST_F(SelectionTest, BoundsSpansAndWildcards) {
  struct Case {
    const char* what;
    EventListCriteria criteria;
    const char* file;
    bool selected;
  } cases[] = {
      {"spans the whole range (third alternative)",
       eventCriteria("2012-03-13 06:05:00", "2012-03-13 06:10:00", {1}, true, false, false),
       "rec/2012031306000701.avi", true},
      {"ends exactly at the range begin",
       eventCriteria("2012-03-13 06:15:04", "2012-03-13 06:15:05", {1}, true, false, false),
       "rec/2012031306000701.avi", true},
      {"begins exactly at the range end",
       eventCriteria("2012-03-13 06:14:00", "2012-03-13 06:15:07", {1}, true, false, false),
       "rec/2012031306150701.avi", true},
      {"ends a second before the range",
       eventCriteria("2012-03-13 06:15:05", "2012-03-13 06:15:06", {1}, true, false, false),
       "rec/2012031306000701.avi", false},
      {"camid -1 matches any checked camera",
       eventCriteria("2012-03-13 06:05:00", "2012-03-13 06:06:00", {7}, true, false, false),
       nullptr, true},
      {"type -1 matches any checked type",
       eventCriteria("2012-03-13 06:14:30", "2012-03-13 06:14:40", {9}, false, false, true),
       "rec/2012031306140009.avi", true},
      {"an unknown type matches no checked type",
       eventCriteria("2012-03-13 06:32:00", "2012-03-13 06:32:00", {4}, true, true, true),
       "rec/2012031306320004.avi", false},
      {"an unchecked camera is not selected",
       eventCriteria("2012-03-13 06:14:30", "2012-03-13 06:14:40", {8}, true, true, true),
       "rec/2012031306140009.avi", false},
  };
  // The camera -1 row of the fixture spans 04:00 to the next day 12:00.
  std::string minusOneFile;
  for (const CsvRow& row : readCsv(dataPath("karov-sample.csv"))) {
    if (row.camid == -1) minusOneFile = row.filename;
  }
  ASSERT_FALSE(minusOneFile.empty());
  // A case without a file refers to the camera -1 row found above, whose name is read from the CSV
  // rather than written into the case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The file name is chosen per case, and the same expectation is then checked against both
    // engines.
    const std::string file = c.file ? c.file : minusOneFile;
    for (RecordingIndex* index : {&mdb_, &sqlite_}) {
      std::vector<std::string> names = selectNames(*index, rowFilterFor(c.criteria));
      // A count of exactly 1 checks the row is selected once and not duplicated by matching
      // several alternatives.
      EXPECT_EQ(std::count(names.begin(), names.end(), file), c.selected ? 1 : 0);
    }
  }
  // The advanced query has no camid=-1 term: the -1 row is not selected by it.
  AdvancedCriteria all{at("2012-03-13 06:00:00"), at("2012-03-13 06:10:00"), 0xFFFF};
  // Only the Access-backed index is checked here. The window lies within the -1 row's span, so the
  // row would match on dates alone; only the camera terms can leave it out.
  std::vector<std::string> names = selectNames(mdb_, rowFilterFor(all));
  EXPECT_EQ(std::count(names.begin(), names.end(), minusOneFile), 0);
}

// Of the rows between 06:20 and 06:34 for every camera and type, the one with a null begin sorts
// ahead of all dated ones.
TEST_F(SelectionTest, EqualBeginsKeepStoredOrderAndNullBeginsComeFirst) {
  auto c = eventCriteria("2012-03-13 06:20:00", "2012-03-13 06:34:00",
                         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, true, true, true);
  for (RecordingIndex* index : {&mdb_, &sqlite_}) {
    std::vector<std::string> names = selectNames(*index, rowFilterFor(c));
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "rec/2012031306200005.avi");  // null begin, end 06:21
    auto ten = std::find(names.begin(), names.end(), "rec/2012031306330010.avi");
    auto eleven = std::find(names.begin(), names.end(), "rec/2012031306330011.avi");
    ASSERT_NE(ten, names.end());
    // The two rows have equal begin times, and the first-stored one must come first, with nothing
    // between them.
    EXPECT_EQ(eleven, ten + 1);
  }
}

// Each case gives the code expected from open and from select, with 0 for success. A file can open
// and still fail when its rows are selected.
TEST(IndexErrorTest, BadIndexesGiveTheEngineErrorAndNoCrash) {
  TempDir dir;
  testing::writeFile("garbage.mdb", 8192, "not a database at all");
  testing::writeFile("empty.mdb", 0, "");
  {
    // An Access file cut short in the middle of its pages.
    std::ifstream in(dataPath("karov-sample.mdb"), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), {});
    // 6000 bytes leaves the file cut short in the middle of its pages.
    std::ofstream("truncated.mdb", std::ios::binary).write(data.data(), 6000);
    // Twenty pages of 4096 bytes: whole pages, but only part of the file.
    std::ofstream("halved.mdb", std::ios::binary).write(data.data(), 4096 * 20);
  }
  const std::vector<CsvRow> rows = readCsv(dataPath("karov-longints.csv"));
  testing::writeSqliteIndex("notype.sqlite", rows, false);
  testing::writeSqliteIndex("nocamid.sqlite", rows, true, false);
  testing::writeSqliteIndex("nofilename.sqlite", rows, true, true, false);
  {
    sqlite3* db = nullptr;
    sqlite3_open("notable.sqlite", &db);
    sqlite3_exec(db, "CREATE TABLE Other (x INTEGER)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  std::filesystem::create_directory("folder.mdb");
  ASSERT_EQ(::mkfifo("fifo.mdb", 0600), 0);  // opened blocking, it would wait for a writer

  const RowFilter eventFilter = rowFilterFor(
      eventCriteria("2012-03-13 00:00:00", "2012-03-14 00:00:00", {1, 2}, true, true, true));
  const RowFilter advancedFilter =
      rowFilterFor(AdvancedCriteria{at("2012-03-13 00:00:00"), at("2012-03-14 00:00:00"), 0xFFFF});
  struct Case {
    const char* file;
    bool advanced;
    int openCode;    // 0: opens
    int selectCode;  // 0: selects
  } cases[] = {
      {"missing.mdb", false, 3024, 3024},    {"garbage.mdb", false, 3343, 3343},
      {"empty.mdb", false, 3343, 3343},      {"folder.mdb", false, 3051, 3051},
      {"fifo.mdb", false, 3051, 3051},       {"/dev/null", false, 3051, 3051},
      {"truncated.mdb", false, 0, 3343},     {"notable.sqlite", false, 0, 3078},
      {"nocamid.sqlite", false, 0, 3061},    {"notype.sqlite", false, 0, 3061},
      {"notype.sqlite", true, 0, 3265},      {"nofilename.sqlite", true, 0, 3265},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.advanced ? " advanced" : " event list"));
    RecordingIndex index;
    std::optional<DaoError> opened = index.open(c.file);
    // Compares the error code from open, or 0 when it opened.
    EXPECT_EQ(opened ? opened->code : 0, c.openCode);
    auto selected = index.select(c.advanced ? advancedFilter : eventFilter);
    const DaoError* error = std::get_if<DaoError>(&selected);
    EXPECT_EQ(error ? error->code : 0, c.selectCode);
    if (error) {
      // Every error must carry a description, not just a code.
      EXPECT_FALSE(error->description.empty());
    }
  }
  // An index replaced by a FIFO after it was opened is refused, not waited on.
  {
    RecordingIndex index;
    ASSERT_FALSE(index.open("notype.sqlite").has_value());
    // The name now leads to a FIFO. Selecting must refuse it with an error instead of blocking
    // until a writer opens the other end.
    std::filesystem::remove("notype.sqlite");
    ASSERT_EQ(::mkfifo("notype.sqlite", 0600), 0);
    auto selected = index.select(advancedFilter);
    ASSERT_TRUE(std::holds_alternative<DaoError>(selected));
    EXPECT_EQ(std::get<DaoError>(selected).code, 3051);
  }
  // A file with whole pages but most of them missing reads what is there, or fails; never
  // crashes.
  RecordingIndex halved;
  ASSERT_FALSE(halved.open("halved.mdb").has_value());
  (void)halved.select(eventFilter);
}

// DiskInfo as a view that makes up rows without end: reading stops once enough rows match,
// and otherwise once the view has taken far more work than any table its file could hold.
TEST(IndexBudgetTest, EndlessViewsEndWithinBoundedWork) {
  TempDir dir;
  // A recursive CTE whose x counts up without end, so a view built on it never runs out of rows on
  // its own.
  const std::string endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) ";
  // In the 100 MB case, hex of a 50,000,000-byte zeroblob is 100,000,000 characters. That is far
  // more than a small file's size plus 64 KiB, so the value is refused as too big before any row
  // is read.
  struct Case {
    const char* what;
    std::string select;  // the view's rows, from c
    ReadEnd end;
    std::size_t selected;
    // An upper bound on rows read, checked through readNotes. A zero bound means reading ended
    // before the first row came.
    std::size_t maxRowsRead;
  } cases[] = {
      {"every row matches",
       "SELECT 'rec/2012031306200001.avi' AS filename, '2012-03-13 06:20:00' AS datetimebegin, "
       "'2012-03-13 06:25:00' AS datetimeend, 1 AS camid, 0 AS type FROM c",
       ReadEnd::kEnough, 1000, 1000},
      {"no row matches",
       "SELECT 'rec/2011031306200001.avi' AS filename, '2011-03-13 06:20:00' AS datetimebegin, "
       "'2011-03-13 06:25:00' AS datetimeend, 1 AS camid, 0 AS type FROM c",
       ReadEnd::kOverBudget, 0, 1'000'000},
      {"every row is bad",
       "SELECT 'x.avi' AS filename, 'yesterday' AS datetimebegin, NULL AS datetimeend, "
       "1 AS camid, 0 AS type FROM c",
       ReadEnd::kOverBudget, 0, 1'000'000},
      {"no row ever comes",
       "SELECT 'x.avi' AS filename, NULL AS datetimebegin, NULL AS datetimeend, 1 AS camid, "
       "0 AS type FROM c WHERE x < 0",
       ReadEnd::kOverBudget, 0, 0},
      {"100 MB names",
       "SELECT replace(hex(zeroblob(50000000)), '0', 'x') AS filename, '2012-03-13 06:20:00' AS "
       "datetimebegin, '2012-03-13 06:25:00' AS datetimeend, 1 AS camid, 0 AS type FROM c",
       ReadEnd::kOverBudget, 0, 0},
  };
  const RowFilter filter = rowFilterFor(
      eventCriteria("2012-03-13 00:00:00", "2012-03-14 00:00:00", {1}, true, true, true));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own file, so one view cannot leak into the next case.
    const std::string path = "endless" + std::to_string(++n) + ".sqlite";
    testing::execSqlite(path, "CREATE VIEW DiskInfo AS " + endless + c.select);
    RecordingIndex index;
    ASSERT_FALSE(index.open(path).has_value());
    // In the first case every row matches, and reading ends with kEnough at 1000 selected. That
    // shows the second argument caps how many matches are collected.
    auto selected = index.select(filter, 1000);
    ASSERT_TRUE((std::holds_alternative<std::vector<const IndexRow*>>(selected)));
    EXPECT_EQ(std::get<std::vector<const IndexRow*>>(selected).size(), c.selected);
    EXPECT_EQ(index.readNotes().end, c.end);
    // Cases that end over budget must still stop within the row bound, so the step and time
    // budgets are what ended them.
    EXPECT_LE(index.readNotes().rowsRead, c.maxRowsRead);
  }
  // printf repeats a character as often as asked in one step that nothing interrupts.
  testing::execSqlite("printf.sqlite",
                      "CREATE VIEW DiskInfo AS " + endless +
                          "SELECT printf('%.*c', 2000000000 + x % 2, 'x') AS filename, NULL AS "
                          "datetimebegin, NULL AS datetimeend, 1 AS camid, 0 AS type FROM c");
  RecordingIndex index;
  ASSERT_FALSE(index.open("printf.sqlite").has_value());
  // The view's printf is refused by the engine's authorizer when DiskInfo is read. Select then
  // reports an error, here expected as code 3051, instead of running a step that cannot be
  // interrupted.
  auto selected = index.select(filter, 1000);
  ASSERT_TRUE(std::holds_alternative<DaoError>(selected));
  EXPECT_EQ(std::get<DaoError>(selected).code, 3051);
}

// With no readable ini file, the path is Karov.mdb in the given program folder. A PATH under
// [PlayDB] replaces it.
TEST(IndexPathTest, DefaultsToKarovMdbBesideTheProgram) {
  TempDir dir;
  EXPECT_EQ(RecordingIndex::defaultPath("/nonexistent/Norvik.ini", "/opt/app/"),
            "/opt/app/Karov.mdb");
  std::ofstream("Norvik.ini") << "[PlayDB]\nPATH=/data/index.mdb\n";
  EXPECT_EQ(RecordingIndex::defaultPath("Norvik.ini", "/opt/app/"), "/data/index.mdb");
  std::ofstream("Norvik.ini") << "[playdb]\npath=\n";
  // An empty PATH value counts as no setting, so the default beside the program is used again.
  EXPECT_EQ(RecordingIndex::defaultPath("Norvik.ini", "/opt/app/"), "/opt/app/Karov.mdb");
}

void setMtime(const std::string& path, std::time_t when) {
  // Sets both the access and the modification time to the same moment.
  struct utimbuf times {when, when};
  utime(path.c_str(), &times);
}

// The two rewrites below change the row count, and each new count must be seen even though the
// same index object is reused.
TEST(IndexCacheTest, RowsAreKeptOnlyWhileTheFileIsUnchanged) {
  TempDir dir;
  std::vector<CsvRow> rows = readCsv(dataPath("karov-longints.csv"));
  testing::writeSqliteIndex("karov.sqlite", rows);
  const RowFilter filter = rowFilterFor(AdvancedCriteria{at("2012-03-13 00:00:00"),
                                                         at("2012-03-14 00:00:00"), 0xFFFF});
  RecordingIndex index;
  ASSERT_FALSE(index.open("karov.sqlite").has_value());
  // The fixture has three rows, but the advanced query has no camid=-1 term, so only two are
  // selected.
  EXPECT_EQ(selectNames(index, filter).size(), 2u);  // camera -1 is not an advanced camera

  // A change made right after a read is seen even if it keeps size and time.
  rows.push_back({"rec/2012031307000002.avi", "2012-03-13 07:00:00", "2012-03-13 07:05:00", 2, 0});
  // Rewritten right after a read, possibly within the same second. The next select must still
  // notice the change.
  testing::writeSqliteIndex("karov.sqlite", rows);
  EXPECT_EQ(selectNames(index, filter).size(), 3u);

  // A settled file is read once and its rows are reused...
  setMtime("karov.sqlite", std::time(nullptr) - 3600);
  EXPECT_EQ(selectNames(index, filter).size(), 3u);
  // Taking the first row's address from two selects checks that the rows were kept. A fresh read
  // would give new objects.
  const IndexRow* first = std::get<std::vector<const IndexRow*>>(index.select(filter)).front();
  EXPECT_EQ(std::get<std::vector<const IndexRow*>>(index.select(filter)).front(), first);
  // ...until the file changes.
  rows.push_back({"rec/2012031307100003.avi", "2012-03-13 07:10:00", "2012-03-13 07:15:00", 3, 0});
  testing::writeSqliteIndex("karov.sqlite", rows);
  // A different past time from the one set before, so the file's changed key forces a new read
  // that finds the fourth row.
  setMtime("karov.sqlite", std::time(nullptr) - 1800);
  EXPECT_EQ(selectNames(index, filter).size(), 4u);
}

}  // namespace
}  // namespace norvik
