// DiskInfo rows from an SQLite file: the same table and fields as the Access index. Dates
// are text "YYYY-MM-DD HH:MM:SS" (or with '/'), null for a broken row; camid and type are
// integers and read as 16-bit signed.
#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <strings.h>

#include "norvik/search/recording_index.h"

namespace norvik {
namespace {

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

class SqliteEngine final : public IndexEngine {
 public:
  explicit SqliteEngine(std::string path) : path_(std::move(path)) {}

  IndexResult<TableRows> readRows(bool needType) override {
    sqlite3* raw = nullptr;
    const int openRc = sqlite3_open_v2(path_.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<sqlite3, DbCloser> db(raw);
    if (openRc != SQLITE_OK) return cannotOpenError(path_);
    sqlite3_busy_timeout(db.get(), 2000);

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

    TableRows out;
    out.hasType = colType >= 0;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      IndexRow row;
      if (const unsigned char* text = sqlite3_column_text(stmt.get(), colFilename)) {
        row.filename = reinterpret_cast<const char*>(text);
      }
      if (!readDate(stmt.get(), colBegin, row.begin) || !readDate(stmt.get(), colEnd, row.end)) {
        return typeMismatchError();
      }
      if (!readInt(stmt.get(), colCamid, row.camid, row.camidNull)) return typeMismatchError();
      if (colType >= 0 && !readInt(stmt.get(), colType, row.type, row.typeNull)) {
        return typeMismatchError();
      }
      out.rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) return cannotOpenError(path_);
    return out;
  }

 private:
  // A date that is neither null nor a calendar text cannot be compared with the range,
  // as in a typed date column: the query fails rather than guess.
  static bool readDate(sqlite3_stmt* stmt, int column, std::int64_t& out) {
    if (sqlite3_column_type(stmt, column) == SQLITE_NULL) {
      out = IndexRow::kNull;
      return true;
    }
    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    if (!text) return false;
    std::string_view view(text);
    if (view.size() > 19 && view[19] == '.') view = view.substr(0, 19);  // fractions dropped
    std::optional<CalendarTime> t = CalendarTime::parse(view);
    if (!t) return false;
    out = t->serial();
    return true;
  }

  static bool readInt(sqlite3_stmt* stmt, int column, std::int16_t& out, bool& isNull) {
    const int type = sqlite3_column_type(stmt, column);
    if (type == SQLITE_NULL) {
      isNull = true;
      return true;
    }
    if (type != SQLITE_INTEGER) return false;
    out = static_cast<std::int16_t>(static_cast<std::uint16_t>(sqlite3_column_int64(stmt, column)));
    return true;
  }

  std::string path_;
};

}  // namespace

std::unique_ptr<IndexEngine> makeSqliteEngine(const std::string& path) {
  return std::make_unique<SqliteEngine>(path);
}

}  // namespace norvik
