// The recorder's index of recordings as an SQLite file: the table DiskInfo, one row per
// recording file, in the form the viewer's index reader reads.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace demorec {

/// One DiskInfo row. Times are seconds since 1970 UTC; they are stored as local time.
struct DiskInfoRow {
  std::string filename;  // the recording file's full path
  std::int64_t begin = 0;
  std::optional<std::int64_t> end;  // none (NULL): the recorder died while writing the file
  int camid = 0;                    // camera 1..16
  int type = 0;                     // 0 continuous, 1 motion detection, 2 I/O
  std::int64_t fileSize = 0;
};

class DiskInfoWriter {
 public:
  /// Creates (or replaces) the index file at `path` with an empty DiskInfo table. Nothing
  /// when the file cannot be made; `error` then says why.
  static std::unique_ptr<DiskInfoWriter> create(const std::string& path, std::string& error);
  /// Opens an index that create() made, to add rows to it.
  static std::unique_ptr<DiskInfoWriter> open(const std::string& path, std::string& error);

  /// Adds one row, committed at once so a reader sees it. False on a database error
  /// (`error()` says which).
  bool add(const DiskInfoRow& row);
  const std::string& error() const { return error_; }

  /// The local date text the index stores: "YYYY-MM-DD HH:MM:SS".
  static std::string dateText(std::int64_t unixSeconds);

 private:
  struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  struct StmtFinalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };

  DiskInfoWriter() = default;
  static std::unique_ptr<DiskInfoWriter> connect(const std::string& path, int flags,
                                                 std::string& error);
  static std::unique_ptr<DiskInfoWriter> prepare(std::unique_ptr<DiskInfoWriter> writer,
                                                 std::string& error);

  std::unique_ptr<sqlite3, DbCloser> db_;
  std::unique_ptr<sqlite3_stmt, StmtFinalizer> insert_;
  std::string error_;
};

}  // namespace demorec
