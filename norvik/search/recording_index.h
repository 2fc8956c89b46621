// The recording index: the recorder's table DiskInfo, read-only, from an Access file
// (through libmdb) or an SQLite file, chosen by the file's signature. Rows are selected
// and ordered here by the matching rules of the two searches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "norvik/search/index_query.h"

namespace norvik {

/// An error of the database layer, shown by the viewer with the database error box.
struct DaoError {
  int code = 0;
  std::string source;
  std::string description;
};

/// The five fields of one DiskInfo row, as read.
struct IndexRow {
  static constexpr std::int64_t kNull = INT64_MIN;

  std::string filename;
  std::int64_t begin = kNull;  // CalendarTime::serial(), kNull when the field is null
  std::int64_t end = kNull;
  std::int16_t camid = 0;  // read as 16-bit signed whatever the column's width
  std::int16_t type = 0;
  bool camidNull = false;  // a null never equals a listed value
  bool typeNull = false;

  bool hasBegin() const { return begin != kNull; }
  bool hasEnd() const { return end != kNull; }
};

/// Result of reading or selecting: rows, or the error the engine raised.
template <typename T>
using IndexResult = std::variant<T, DaoError>;

/// What identifies one state of an index file: a fresh read of an unchanged key gives the
/// same rows.
struct FileKey {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = -1;
  std::int64_t mtimeNs = 0;
  std::int64_t walSize = -1;  // SQLite's write-ahead log beside the file, -1 when absent
  std::int64_t walMtimeNs = 0;
  friend bool operator==(const FileKey&, const FileKey&) = default;
};

/// A DiskInfo row passed over because one of its values cannot be read as what its field
/// holds: a date, a camera number, a recording type, or a name that can be a path.
struct BadRow {
  std::size_t position = 0;  // 1-based, in the order the table gives its rows
  std::string filename;      // as read, empty when the name itself is what is wrong
  std::string problem;       // the field and what is wrong with it
};

/// At most this many bad rows of one read are kept to be told; the others are counted.
constexpr std::size_t kNotedBadRows = 100;

/// Where reading DiskInfo ended.
enum class ReadEnd {
  kComplete,    // every row was read
  kEnough,      // the reader had all it needed (see IndexEngine::readRows)
  kOverBudget,  // the table gave more rows or longer values than its file can hold: it is
                // a view that makes them up, and reading stopped
};

/// What one read of DiskInfo passed over or left unread.
struct ReadNotes {
  std::vector<BadRow> badRows;  // the first kNotedBadRows
  std::size_t badRowCount = 0;
  std::size_t rowsRead = 0;  // good and bad
  ReadEnd end = ReadEnd::kComplete;

  void passOver(std::size_t position, std::string filename, std::string problem);
};

/// What is wrong with a bad row, as both engines tell it.
namespace row_problem {
inline constexpr char kBegin[] = "datetimebegin cannot be read as a date";
inline constexpr char kEnd[] = "datetimeend cannot be read as a date";
inline constexpr char kCamid[] = "camid cannot be read as a camera number";
inline constexpr char kType[] = "type cannot be read as a recording type";
inline constexpr char kNameTooLong[] = "filename is longer than the longest path (4095 bytes)";
}  // namespace row_problem

/// Told of each good row as it is read; answers false when no more rows are needed.
using KeepReading = std::function<bool(const IndexRow&)>;

/// The rows of DiskInfo in the table's stored order.
struct TableRows {
  std::vector<IndexRow> rows;  // the rows read, bad rows left out
  bool hasType = true;  // false: the table has no field type (every row reads type 0)
  ReadNotes notes;

  /// Takes the next row read: kept, or passed over when `problem` says what is wrong with
  /// it. False when `keepReading` (when given) needs no more rows; notes.end then says so.
  bool take(IndexRow row, const char* problem, const KeepReading& keepReading);
};

/// Reads the rows of DiskInfo from one database engine.
class IndexEngine {
 public:
  virtual ~IndexEngine() = default;
  /// Every row, or as many as `keepReading` (when given) asks for. `needType` says whether
  /// the query's where clause names the field type: a missing field that the where clause
  /// names is a parameter error, another missing field an item-not-found error. A row whose
  /// value cannot be read is passed over and noted, not an error.
  virtual IndexResult<TableRows> readRows(bool needType, const KeepReading& keepReading) = 0;
};

/// The error for the fields a table lacks, or nothing when it has all it needs.
std::optional<DaoError> missingFieldError(bool hasFilename, bool hasBegin, bool hasEnd,
                                          bool hasCamid, bool hasType, bool needType);

class RecordingIndex {
 public:
  RecordingIndex();
  ~RecordingIndex();
  RecordingIndex(const RecordingIndex&) = delete;
  RecordingIndex& operator=(const RecordingIndex&) = delete;

  /// The index path the viewer uses: [playdb] path of the program settings file (up to 259
  /// characters), or, when empty, the program directory followed by "Karov.mdb".
  static std::string defaultPath(const std::string& programIniPath, const std::string& programDir);

  /// Opens the index at `path` shared and read-only. Nothing on success; the engine's error
  /// when the file is missing, unreadable or not a database.
  std::optional<DaoError> open(const std::string& path);
  bool isOpen() const { return engine_ != nullptr; }
  const std::string& path() const { return path_; }
  void close();

  /// Runs a query: the rows that `filter` selects, in the query's order (ascending begin,
  /// a null begin first, equal begins in stored order). Rows read from an unchanged file
  /// are kept and reused. Once `enough` rows match, the table is read no further and at
  /// most `enough` rows are returned: enough to tell that there are that many.
  IndexResult<std::vector<const IndexRow*>> select(const RowFilter& filter,
                                                   std::size_t enough = SIZE_MAX);

  /// What the last read passed over or left unread (bad rows, where it ended).
  const ReadNotes& readNotes() const { return cache_.notes; }

  /// Forgets the rows kept from the last read.
  void dropCache();

  /// True when `row` is selected by `filter`.
  static bool matches(const IndexRow& row, const RowFilter& filter);

 private:
  IndexResult<const TableRows*> rows(bool needType, const KeepReading& keepReading);

  std::string path_;
  std::unique_ptr<IndexEngine> engine_;
  DaoError openError_;  // why the index is not open
  // Rows of the last read, and the file state they were read from. `cache_` is kept only
  // when that state is certain to give the same rows again (see rows()).
  TableRows cache_;
  FileKey cacheKey_;
  bool cacheValid_ = false;
};

/// Reads `path`'s key now; nothing when the file cannot be examined.
std::optional<FileKey> readFileKey(const std::string& path);

/// The engines behind RecordingIndex, open on a checked file.
std::unique_ptr<IndexEngine> makeMdbEngine(const std::string& path);
std::unique_ptr<IndexEngine> makeSqliteEngine(const std::string& path);

/// Engine texts of the errors (codes of the original database engine).
DaoError fileNotFoundError(const std::string& path);
DaoError unrecognizedFormatError(const std::string& path);
DaoError cannotOpenError(const std::string& path);
DaoError missingTableError();
DaoError tooFewParametersError(int missing);
DaoError itemNotFoundError();
DaoError typeMismatchError();

}  // namespace norvik
