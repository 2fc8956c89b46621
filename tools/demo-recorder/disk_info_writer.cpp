// The demo recorder's index writer over sqlite3.
#include "tools/demo-recorder/disk_info_writer.h"

#include <filesystem>

#include "platform/caltime.h"

namespace demorec {
namespace {

// The fields of the recorder's own table: the viewer reads the first five it names and
// ignores the others.
constexpr const char* kCreateTable =
    "CREATE TABLE DiskInfo (ID INTEGER PRIMARY KEY, filename TEXT, datetimebegin TEXT, "
    "datetimeend TEXT, camid INTEGER, type INTEGER, filesize INTEGER, diskno TEXT)";
// The ID is left out so SQLite assigns it, and diskno is always the literal '0'. Only the six
// placeholders are bound by add(), in this order.
constexpr const char* kInsertRow =
    "INSERT INTO DiskInfo (filename, datetimebegin, datetimeend, camid, type, filesize, diskno) "
    "VALUES (?, ?, ?, ?, ?, ?, '0')";

}  // namespace

// Any earlier index at `path` is deleted first, so each run starts empty. A missing file is not an
// error here. The table must exist before prepare(), because preparing the INSERT against a
// database without DiskInfo fails.
std::unique_ptr<DiskInfoWriter> DiskInfoWriter::create(const std::string& path,
                                                       std::string& error) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec) {
    error = "cannot replace " + path + ": " + ec.message();
    return nullptr;
  }
  std::unique_ptr<DiskInfoWriter> writer =
      connect(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error);
  if (!writer) return nullptr;
  char* message = nullptr;
  // On failure SQLite may hand back a message it allocated, which sqlite3_free releases. It may
  // also leave the message null, hence the fallback.
  if (sqlite3_exec(writer->db_.get(), kCreateTable, nullptr, nullptr, &message) != SQLITE_OK) {
    error = "cannot create the table DiskInfo in " + path + ": " + (message ? message : "");
    sqlite3_free(message);
    return nullptr;
  }
  return prepare(std::move(writer), error);
}

// Without SQLITE_OPEN_CREATE, a missing file fails to open instead of becoming an empty database.
// An index without DiskInfo then fails in prepare().
std::unique_ptr<DiskInfoWriter> DiskInfoWriter::open(const std::string& path, std::string& error) {
  std::unique_ptr<DiskInfoWriter> writer = connect(path, SQLITE_OPEN_READWRITE, error);
  if (!writer) return nullptr;
  return prepare(std::move(writer), error);
}

std::unique_ptr<DiskInfoWriter> DiskInfoWriter::connect(const std::string& path, int flags,
                                                        std::string& error) {
  std::unique_ptr<DiskInfoWriter> writer(new DiskInfoWriter);
  sqlite3* raw = nullptr;
  const int openRc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // The handle is stored even when opening failed, since SQLite can return one that still needs
  // closing. Returning nullptr then destroys the writer, and DbCloser closes it.
  writer->db_.reset(raw);
  if (openRc != SQLITE_OK) {
    error = "cannot open the index " + path + ": " + sqlite3_errstr(openRc);
    return nullptr;
  }
  // The viewer may read the index while rows are still being added.
  sqlite3_busy_timeout(raw, 2000);
  return writer;
}

std::unique_ptr<DiskInfoWriter> DiskInfoWriter::prepare(std::unique_ptr<DiskInfoWriter> writer,
                                                        std::string& error) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(writer->db_.get(), kInsertRow, -1, &stmt, nullptr) != SQLITE_OK) {
    error = std::string("cannot prepare the index insert: ") + sqlite3_errmsg(writer->db_.get());
    return nullptr;
  }
  writer->insert_.reset(stmt);
  return writer;
}

// The one prepared statement is reused. It is reset before rebinding, and every placeholder is
// bound on each call. Outside an explicit transaction, each step commits on its own.
bool DiskInfoWriter::add(const DiskInfoRow& row) {
  sqlite3_stmt* stmt = insert_.get();
  const std::string begin = dateText(row.begin);
  const std::string end = row.end ? dateText(*row.end) : std::string();
  sqlite3_reset(stmt);
  // SQLITE_TRANSIENT makes SQLite copy the text, because `begin`, `end` and the row may not
  // outlive this call.
  sqlite3_bind_text(stmt, 1, row.filename.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 2, begin.c_str(), -1, SQLITE_TRANSIENT);
  if (row.end) {
    sqlite3_bind_text(stmt, 3, end.c_str(), -1, SQLITE_TRANSIENT);
  } else {
    // A row without an end stores NULL rather than an empty string.
    sqlite3_bind_null(stmt, 3);
  }
  sqlite3_bind_int(stmt, 4, row.camid);
  sqlite3_bind_int(stmt, 5, row.type);
  sqlite3_bind_int64(stmt, 6, row.fileSize);
  if (sqlite3_step(stmt) != SQLITE_DONE) {
    error_ = std::string("cannot add a row to the index: ") + sqlite3_errmsg(db_.get());
    return false;
  }
  return true;
}

std::string DiskInfoWriter::dateText(std::int64_t unixSeconds) {
  return platform::CalendarTime::fromUnixSeconds(unixSeconds).format("%Y-%m-%d %H:%M:%S");
}

}  // namespace demorec
