// Helpers of the index tests: the fixture CSV files, SQLite copies of them, temp folders.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "norvik/search/recording_index.h"
#include "tests/support/temp_dir.h"

namespace norvik::testing {

/// The folder of the fixture indexes.
std::string dataPath(const std::string& name);

/// Rows of a fixture CSV (filename,datetimebegin,datetimeend,camid,type), as 32-bit values
/// where the file has them (the long-integer fixture).
struct CsvRow {
  std::string filename;
  std::string begin;  // empty = null
  std::string end;
  long camid = 0;
  long type = 0;
};
std::vector<CsvRow> readCsv(const std::string& path);

/// Writes the rows into a new SQLite file with a DiskInfo table (dates as text).
void writeSqliteIndex(const std::string& path, const std::vector<CsvRow>& rows,
                      bool withType = true, bool withCamid = true, bool withFilename = true);

/// Runs `sql` on the SQLite file at `path` (made when missing); throws when it fails.
void execSqlite(const std::string& path, const std::string& sql);

/// A fresh temporary folder, removed at destruction, that becomes the working folder while
/// it lives (fixture paths are relative).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  norvik::test::TempDir dir_{"norvik-index"};
  std::filesystem::path previous_;
};

/// Writes a file of `size` bytes starting with `head`.
void writeFile(const std::string& path, std::size_t size, const std::string& head = "RIFF");

}  // namespace norvik::testing
