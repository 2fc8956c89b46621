// DiskInfo rows from an Access file through libmdb: a plain scan of the table's data pages
// that cracks each row itself, so null fields are told apart from empty text and dates are
// read from their raw 8-byte value. Fields of the wrong type fail the query, as Jet would;
// a row whose own value is malformed (a date that is no date, a field shorter than its
// type, a name too long for a path) is passed over.
#include <glib.h>  // before mdbtools.h, which includes it inside extern "C"
#include <mdbtools.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <sys/stat.h>

#include "norvik/search/recording_index.h"
#include "norvik/search/recording_removal.h"

namespace norvik {
namespace {

constexpr int kRowDeletedFlag = 0x4000;
constexpr int kRowOffsetMask = 0x1fff;
// Day 0 of an Access date is 1899-12-30; the Unix epoch is day 25569.
constexpr std::int64_t kAccessEpochDays = 25569;
// The dates Access stores: 100-01-01 to 9999-12-31, in days from its day 0.
constexpr double kFirstAccessDay = -657434.0;
constexpr double kAfterLastAccessDay = 2958466.0;

struct MdbCloser {
  void operator()(MdbHandle* h) const { mdb_close(h); }
};
struct TableFreer {
  void operator()(MdbTableDef* t) const { mdb_free_tabledef(t); }
};

bool isInteger(int type) { return type == MDB_BYTE || type == MDB_INT || type == MDB_LONGINT; }
bool isText(int type) { return type == MDB_TEXT || type == MDB_MEMO; }

// An Access date is days since 1899-12-30; the fraction is the time of day, counted away
// from zero also for days before the epoch.
std::int64_t serialFromAccessDate(double value) {
  const double whole = std::trunc(value);
  const double fraction = std::fabs(value - whole);
  return (static_cast<std::int64_t>(whole) - kAccessEpochDays) * 86400 +
         static_cast<std::int64_t>(std::llround(fraction * 86400.0));
}

// The bytes an integer field of `type` takes.
std::size_t integerBytes(int type) { return type == MDB_BYTE ? 1 : type == MDB_INT ? 2 : 4; }

std::int16_t readInt16(const unsigned char* p, int type) {
  if (type == MDB_BYTE) return static_cast<std::int16_t>(p[0]);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}

class MdbEngine final : public IndexEngine {
 public:
  explicit MdbEngine(std::string path) : path_(std::move(path)) {}

  IndexResult<TableRows> readRows(bool needType, const KeepReading& keepReading) override {
    // A fresh handle for every read: the recorder may have changed the file since.
    std::unique_ptr<MdbHandle, MdbCloser> mdb(mdb_open(path_.c_str(), MDB_NOFLAGS));
    if (!mdb) return unrecognizedFormatError(path_);
    if (!plausibleSize(*mdb)) return unrecognizedFormatError(path_);
    if (!mdb_read_catalog(mdb.get(), MDB_TABLE)) return unrecognizedFormatError(path_);
    MdbCatalogEntry* entry = nullptr;
    for (unsigned i = 0; i < mdb->num_catalog; ++i) {
      auto* e = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
      if (e->object_type == MDB_TABLE && g_ascii_strcasecmp(e->object_name, "DiskInfo") == 0) {
        entry = e;
        break;
      }
    }
    if (!entry) return missingTableError();
    std::unique_ptr<MdbTableDef, TableFreer> table(mdb_read_table(entry));
    if (!table || !mdb_read_columns(table.get())) return unrecognizedFormatError(path_);

    int colFilename = -1, colBegin = -1, colEnd = -1, colCamid = -1, colType = -1;
    for (unsigned i = 0; i < table->num_cols; ++i) {
      auto* col = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, i));
      const char* name = col->name;
      int* slot = g_ascii_strcasecmp(name, "filename") == 0        ? &colFilename
                  : g_ascii_strcasecmp(name, "datetimebegin") == 0 ? &colBegin
                  : g_ascii_strcasecmp(name, "datetimeend") == 0   ? &colEnd
                  : g_ascii_strcasecmp(name, "camid") == 0         ? &colCamid
                  : g_ascii_strcasecmp(name, "type") == 0          ? &colType
                                                                   : nullptr;
      if (slot && *slot < 0) *slot = static_cast<int>(i);
    }
    if (auto error = missingFieldError(colFilename >= 0, colBegin >= 0, colEnd >= 0,
                                       colCamid >= 0, colType >= 0, needType)) {
      return *error;
    }
    auto columnType = [&](int index) {
      return static_cast<MdbColumn*>(g_ptr_array_index(table->columns, index))->col_type;
    };
    if (columnType(colBegin) != MDB_DATETIME || columnType(colEnd) != MDB_DATETIME ||
        !isInteger(columnType(colCamid)) || (colType >= 0 && !isInteger(columnType(colType))) ||
        !isText(columnType(colFilename))) {
      return typeMismatchError();
    }

    TableRows out;
    out.hasType = colType >= 0;
    out.rows.reserve(table->num_rows);
    std::vector<MdbField> fields(table->num_cols);
    std::vector<int> byColumn(table->num_cols);
    const int rowCountOffset = mdb->fmt->row_count_offset;
    mdb_rewind_table(table.get());
    while (mdb_read_next_dpg(table.get())) {
      const int rowCount = mdb_get_int16(mdb->pg_buf, rowCountOffset);
      for (int r = 0; r < rowCount; ++r) {
        int start = 0;
        size_t size = 0;
        if (mdb_find_row(mdb.get(), r, &start, &size) != 0 || size == 0) continue;
        if (start & kRowDeletedFlag) continue;
        start &= kRowOffsetMask;
        const int cracked = mdb_crack_row(table.get(), start, size, fields.data());
        if (cracked < 0) continue;
        std::fill(byColumn.begin(), byColumn.end(), -1);
        for (int f = 0; f < cracked && f < static_cast<int>(fields.size()); ++f) {
          if (fields[f].colnum >= 0 && fields[f].colnum < static_cast<int>(byColumn.size())) {
            byColumn[fields[f].colnum] = f;
          }
        }
        IndexRow row;
        const char* problem = readRow(*mdb, fields, byColumn, colFilename, colBegin, colEnd,
                                      colCamid, colType, columnType, row);
        if (!out.take(std::move(row), problem, keepReading)) return out;
      }
    }
    return out;
  }

 private:
  // libmdb does not check page reads against the file's length everywhere; a file cut
  // short of its last page is refused before the scan.
  bool plausibleSize(const MdbHandle& mdb) const {
    struct stat st{};
    if (::stat(path_.c_str(), &st) != 0) return false;
    const auto pageSize = static_cast<off_t>(mdb.fmt->pg_size);
    return pageSize > 0 && st.st_size >= 2 * pageSize && st.st_size % pageSize == 0;
  }

  // Fills `row`; nothing, or what is wrong with the row.
  template <typename ColumnType>
  const char* readRow(MdbHandle& mdb, const std::vector<MdbField>& fields,
                      const std::vector<int>& byColumn, int colFilename, int colBegin,
                      int colEnd, int colCamid, int colType, ColumnType columnType,
                      IndexRow& row) const {
    auto field = [&](int column) -> const MdbField* {
      const int f = byColumn[column];
      return f < 0 || fields[f].is_null ? nullptr : &fields[f];
    };
    auto bytes = [&](const MdbField& f) { return mdb.pg_buf + f.start; };
    if (const MdbField* f = field(colFilename); f && f->siz > 0) {
      char* text = mdb_col_to_string(&mdb, mdb.pg_buf, f->start, columnType(colFilename), f->siz);
      if (text) {
        const bool tooLong = std::strlen(text) > kMaxPathBytes;
        if (!tooLong) row.filename = text;
        g_free(text);
        if (tooLong) return row_problem::kNameTooLong;
      }
    }
    auto readDate = [&](int column, std::int64_t& out) {
      const MdbField* f = field(column);
      if (!f) return true;  // null: a broken row
      if (f->siz != 8) return false;
      const double days = mdb_get_double(mdb.pg_buf, f->start);
      if (!(days >= kFirstAccessDay && days < kAfterLastAccessDay)) return false;  // NaN too
      out = serialFromAccessDate(days);
      return true;
    };
    if (!readDate(colBegin, row.begin)) return row_problem::kBegin;
    if (!readDate(colEnd, row.end)) return row_problem::kEnd;
    auto readInt = [&](int column, std::int16_t& out, bool& isNull) {
      const MdbField* f = field(column);
      if (!f) {
        isNull = true;
        return true;
      }
      if (f->siz < 0 || static_cast<std::size_t>(f->siz) < integerBytes(columnType(column))) {
        return false;
      }
      out = readInt16(bytes(*f), columnType(column));
      return true;
    };
    if (!readInt(colCamid, row.camid, row.camidNull)) return row_problem::kCamid;
    if (colType >= 0 && !readInt(colType, row.type, row.typeNull)) return row_problem::kType;
    return nullptr;
  }

  std::string path_;
};

}  // namespace

std::unique_ptr<IndexEngine> makeMdbEngine(const std::string& path) {
  return std::make_unique<MdbEngine>(path);
}

}  // namespace norvik
