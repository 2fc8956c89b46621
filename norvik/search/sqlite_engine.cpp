// DiskInfo rows from an SQLite file: the same table and fields as the Access index. Dates
// are text "YYYY-MM-DD HH:MM:SS" (or with '/'), null for a broken row; camid and type are
// integers and read as 16-bit signed. A row whose values are none of these is passed over.
//
// DiskInfo may be a view, which can make up endless rows or huge values. A table cannot
// hold more than its file does, so the work of one read is bounded by the file's size:
// no value may be longer than the file, and the statement may take a number of steps, and
// of processor time, proportional to it (far more than any table's scan needs; the time
// bounds views whose every step is costly). Past any bound reading stops, and the rows
// read so far are what the table gave. A single step cannot be interrupted, so the few
// functions whose work one call the length bound does not limit (printf's repeat count,
// long LIKE patterns) are refused in DiskInfo.
#include <sqlite3.h>

#include <time.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <strings.h>

#include "norvik/search/recording_index.h"
#include "norvik/search/recording_removal.h"

namespace norvik {
namespace {

// Steps of the statement between two looks at the budget (a look costs about as much as
// ten steps).
constexpr int kStepsPerCheck = 200;
// A plain scan takes well under one step per byte of the file (a sorted or joined view about
// a quarter); the budget leaves ample room above that, plus a fixed part for small files.
constexpr std::int64_t kStepsPerFileByte = 8;
constexpr std::int64_t kBaseSteps = 4'000'000;
// Likewise for processor time: a plain scan takes about 5 ns a byte, a sorted view 25.
constexpr std::int64_t kCpuNsPerFileByte = 200;
constexpr std::int64_t kBaseCpuNs = 2'000'000'000;
// Room for values made of a file's bytes (a number read as text is longer than stored).
constexpr std::int64_t kLengthSlackBytes = 64 * 1024;
constexpr int kLikePatternBytes = 256;

std::int64_t threadCpuNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

struct WorkBudget {
  std::int64_t stepsLeft = 0;
  std::int64_t cpuDeadlineNs = 0;
  bool spent = false;
};

int chargeSteps(void* context) {
  auto* budget = static_cast<WorkBudget*>(context);
  budget->stepsLeft -= kStepsPerCheck;
  if (budget->stepsLeft >= 0 && threadCpuNs() <= budget->cpuDeadlineNs) return 0;
  budget->spent = true;
  return 1;  // interrupts the statement
}

// printf and format repeat a character as often as asked, whatever the length bound.
int refuseCostlyFunctions(void*, int action, const char*, const char* function, const char*,
                          const char*) {
  if (action == SQLITE_FUNCTION && function &&
      (strcasecmp(function, "printf") == 0 || strcasecmp(function, "format") == 0)) {
    return SQLITE_DENY;
  }
  return SQLITE_OK;
}

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

class SqliteEngine final : public IndexEngine {
 public:
  explicit SqliteEngine(std::string path) : path_(std::move(path)) {}

  IndexResult<TableRows> readRows(bool needType, const KeepReading& keepReading) override {
    sqlite3* raw = nullptr;
    const int openRc = sqlite3_open_v2(path_.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<sqlite3, DbCloser> db(raw);
    if (openRc != SQLITE_OK) return cannotOpenError(path_);
    sqlite3_busy_timeout(db.get(), 2000);
    sqlite3_set_authorizer(db.get(), refuseCostlyFunctions, nullptr);
    sqlite3_limit(db.get(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, kLikePatternBytes);

    sqlite3_stmt* rawStmt = nullptr;
    const int prepareRc =
        sqlite3_prepare_v2(db.get(), "SELECT * FROM DiskInfo", -1, &rawStmt, nullptr);
    std::unique_ptr<sqlite3_stmt, StmtFinalizer> stmt(rawStmt);
    if (prepareRc != SQLITE_OK) {
      const char* message = sqlite3_errmsg(db.get());
      if (std::strstr(message, "no such table") != nullptr) return missingTableError();
      if (prepareRc == SQLITE_NOTADB) return unrecognizedFormatError(path_);
      return cannotOpenError(path_);
    }
    // A plain scan returns the rows in their stored (rowid) order.
    int colFilename = -1, colBegin = -1, colEnd = -1, colCamid = -1, colType = -1;
    for (int i = 0; i < sqlite3_column_count(stmt.get()); ++i) {
      const char* name = sqlite3_column_name(stmt.get(), i);
      int* slot = strcasecmp(name, "filename") == 0        ? &colFilename
                  : strcasecmp(name, "datetimebegin") == 0 ? &colBegin
                  : strcasecmp(name, "datetimeend") == 0   ? &colEnd
                  : strcasecmp(name, "camid") == 0         ? &colCamid
                  : strcasecmp(name, "type") == 0          ? &colType
                                                           : nullptr;
      if (slot && *slot < 0) *slot = i;
    }
    if (auto error = missingFieldError(colFilename >= 0, colBegin >= 0, colEnd >= 0,
                                       colCamid >= 0, colType >= 0, needType)) {
      return *error;
    }

    const std::optional<FileKey> key = readFileKey(path_);
    const std::int64_t fileBytes = key ? key->size + std::max<std::int64_t>(key->walSize, 0) : 0;
    sqlite3_limit(db.get(), SQLITE_LIMIT_LENGTH,
                  static_cast<int>(std::min<std::int64_t>(fileBytes + kLengthSlackBytes, INT_MAX)));
    WorkBudget budget{kBaseSteps + kStepsPerFileByte * fileBytes,
                      threadCpuNs() + kBaseCpuNs + kCpuNsPerFileByte * fileBytes};
    sqlite3_progress_handler(db.get(), kStepsPerCheck, chargeSteps, &budget);

    TableRows out;
    out.hasType = colType >= 0;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      IndexRow row;
      const char* problem = readName(stmt.get(), colFilename, row.filename);
      if (!problem) problem = readDate(stmt.get(), colBegin, row.begin, row_problem::kBegin);
      if (!problem) problem = readDate(stmt.get(), colEnd, row.end, row_problem::kEnd);
      if (!problem) {
        problem = readInt(stmt.get(), colCamid, row.camid, row.camidNull, row_problem::kCamid);
      }
      if (!problem && colType >= 0) {
        problem = readInt(stmt.get(), colType, row.type, row.typeNull, row_problem::kType);
      }
      if (!out.take(std::move(row), problem, keepReading)) return out;
    }
    if (rc == SQLITE_DONE) return out;
    if (budget.spent || rc == SQLITE_TOOBIG) {
      out.notes.end = ReadEnd::kOverBudget;
      return out;
    }
    return cannotOpenError(path_);
  }

 private:
  // A name is used as a path: text of at most kMaxPathBytes bytes without a zero byte (which
  // would end the path early, naming another file). A null name is read as empty.
  static const char* readName(sqlite3_stmt* stmt, int column, std::string& out) {
    const int type = sqlite3_column_type(stmt, column);
    if (type == SQLITE_NULL) return nullptr;
    if (type == SQLITE_BLOB) return "filename is not text";
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
    if (!text) return "filename cannot be read";
    if (bytes > kMaxPathBytes) return row_problem::kNameTooLong;
    if (std::memchr(text, '\0', bytes) != nullptr) return "filename holds a zero byte";
    out.assign(text, bytes);
    return nullptr;
  }

  // A date is null (a broken row) or a calendar text; anything else (a number, a blob, a
  // text that is no valid date) cannot be compared with the range as a typed date column
  // would be, so the row is passed over rather than guessed at.
  static const char* readDate(sqlite3_stmt* stmt, int column, std::int64_t& out,
                              const char* problem) {
    const int type = sqlite3_column_type(stmt, column);
    if (type == SQLITE_NULL) {
      out = IndexRow::kNull;
      return nullptr;
    }
    if (type != SQLITE_TEXT) return problem;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    if (!text) return problem;
    std::string_view view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
    if (view.size() > 19 && view[19] == '.') view = view.substr(0, 19);  // fractions dropped
    std::optional<CalendarTime> t = CalendarTime::parse(view);
    if (!t) return problem;
    out = t->serial();
    return nullptr;
  }

  static const char* readInt(sqlite3_stmt* stmt, int column, std::int16_t& out, bool& isNull,
                             const char* problem) {
    const int type = sqlite3_column_type(stmt, column);
    if (type == SQLITE_NULL) {
      isNull = true;
      return nullptr;
    }
    if (type != SQLITE_INTEGER) return problem;
    out = static_cast<std::int16_t>(static_cast<std::uint16_t>(sqlite3_column_int64(stmt, column)));
    return nullptr;
  }

  std::string path_;
};

}  // namespace

std::unique_ptr<IndexEngine> makeSqliteEngine(const std::string& path) {
  return std::make_unique<SqliteEngine>(path);
}

}  // namespace norvik
