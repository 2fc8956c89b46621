// Helpers of the index tests.
#include "index_test_support.h"

#include <sqlite3.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace norvik::testing {

// Joins the fixture name to the NORVIK_INDEX_DATA folder with a slash, so "a.mdb" becomes
// NORVIK_INDEX_DATA + "/a.mdb".
std::string dataPath(const std::string& name) { return std::string(NORVIK_INDEX_DATA) + "/" + name; }

// Reads one CsvRow per data line, skipping the header line first; throws when the file cannot be
// opened.
std::vector<CsvRow> readCsv(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::string line;
  std::getline(in, line);  // header
  std::vector<CsvRow> rows;
  while (std::getline(in, line)) {
    // Dropping a trailing carriage return lets CRLF files parse like LF ones, and a line left
    // empty is skipped.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    CsvRow row;
    std::size_t pos = 0;
    // A quoted filename may hold commas: it ends at the next quote, and pos skips that quote and
    // the comma after it, so for "a,b.avi",x close is 8, the name is a,b.avi and pos is 10.
    if (line[0] == '"') {
      const std::size_t close = line.find('"', 1);
      row.filename = line.substr(1, close - 1);
      pos = close + 2;
    } else {
      const std::size_t comma = line.find(',');
      row.filename = line.substr(0, comma);
      pos = comma + 1;
    }
    // The fields after the filename are split on commas and padded to four, so rest[0] to rest[3]
    // are in range; an empty begin or end stays empty, which writeSqliteIndex turns into NULL.
    std::vector<std::string> rest;
    std::stringstream ss(line.substr(pos));
    std::string field;
    while (std::getline(ss, field, ',')) rest.push_back(field);
    while (rest.size() < 4) rest.push_back("");
    row.begin = rest[0];
    row.end = rest[1];
    row.camid = std::stol(rest[2]);
    row.type = std::stol(rest[3]);
    rows.push_back(row);
  }
  return rows;
}

void writeSqliteIndex(const std::string& path, const std::vector<CsvRow>& rows, bool withType,
                      bool withCamid, bool withFilename) {
  // An earlier file at path is removed first so CREATE TABLE starts on an empty database.
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite open");
  // filename, camid and type are optional so tests can build indexes lacking them; diskno is
  // declared but never written, so it stays NULL.
  std::string create = "CREATE TABLE DiskInfo (ID INTEGER PRIMARY KEY";
  if (withFilename) create += ", filename TEXT";
  create += ", datetimebegin TEXT, datetimeend TEXT";
  if (withCamid) create += ", camid INTEGER";
  if (withType) create += ", type INTEGER";
  create += ", diskno TEXT)";
  sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr);
  // All inserts run in one transaction, committed after the last row.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  std::string insert = "INSERT INTO DiskInfo (";
  insert += withFilename ? "filename, " : "";
  insert += "datetimebegin, datetimeend";
  insert += withCamid ? ", camid" : "";
  insert += withType ? ", type" : "";
  insert += ") VALUES (";
  // Each bool counts as 0 or 1: with every flag set this is 2 + 1 + 1 + 1 = 5 placeholders,
  // matching the column list built above.
  int columns = 2 + withFilename + withCamid + withType;
  for (int i = 0; i < columns; ++i) insert += i ? ", ?" : "?";
  insert += ")";
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, insert.c_str(), -1, &stmt, nullptr);
  for (const CsvRow& row : rows) {
    // Bind positions start at 1 and follow the same column order as the INSERT list.
    int i = 1;
    if (withFilename) sqlite3_bind_text(stmt, i++, row.filename.c_str(), -1, SQLITE_TRANSIENT);
    for (const std::string* date : {&row.begin, &row.end}) {
      // An empty date is bound as NULL, following CsvRow's empty-means-null rule.
      if (date->empty()) {
        sqlite3_bind_null(stmt, i++);
      } else {
        // SQLITE_TRANSIENT makes SQLite take its own copy of the text before the call returns.
        sqlite3_bind_text(stmt, i++, date->c_str(), -1, SQLITE_TRANSIENT);
      }
    }
    if (withCamid) sqlite3_bind_int64(stmt, i++, row.camid);
    if (withType) sqlite3_bind_int64(stmt, i++, row.type);
    sqlite3_step(stmt);
    // Reset lets the one prepared statement be stepped again for the next row, whose bindings
    // overwrite these.
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

void execSqlite(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite open " + path);
  char* message = nullptr;
  // sqlite3_exec runs every statement in sql in turn and, on error, hands back a message that must
  // be released with sqlite3_free.
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  // The message is copied before it is freed and the database closed, so the exception can still
  // carry it.
  const std::string text = message ? message : "";
  sqlite3_free(message);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("sqlite: " + text + " in " + sql);
}

// dir_ is declared before previous_, so the temporary folder exists when the old working folder is
// recorded; the folder then becomes current and gets the rec subfolder that fixture rows point
// into.
TempDir::TempDir() : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(path());
  std::filesystem::create_directories(path() / "rec");
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing; dir_ is destroyed only after this
  // body, so the working folder has already moved back by then.
  std::filesystem::current_path(previous_, ec);
}

void writeFile(const std::string& path, std::size_t size, const std::string& head) {
  // Truncation replaces earlier content, and head is cut to size: writeFile(p, 2) holds "RI",
  // writeFile(p, 100) holds "RIFF" then 96 zero bytes.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string data(size, '\0');
  data.replace(0, std::min(head.size(), size), head.substr(0, size));
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

}  // namespace norvik::testing
