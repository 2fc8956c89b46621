// Opening the recording index, selecting and ordering rows, and keeping what was read.
#include "norvik/search/recording_index.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/profile.h"
#include "platform/regular_file.h"

namespace norvik {
namespace {

// A file modified this recently may still change within the same timestamp tick, so its
// rows are not kept: a later change could leave size and time as they were.
constexpr std::int64_t kSettledNs = 2'000'000'000;

enum class Format { kMissing, kUnreadable, kAccess, kSqlite, kUnknown };

// The index is opened without blocking: a FIFO, a folder or a device in its place is
// refused at once as unreadable, never waited on.
Format detectFormat(const std::string& path) {
  int error = 0;
  const platform::UniqueFd fd = platform::openRegularFile(path, &error);
  if (!fd.valid()) {
    return error == ENOENT || error == ENOTDIR ? Format::kMissing : Format::kUnreadable;
  }
  unsigned char head[32] = {};
  const ssize_t n = ::pread(fd.get(), head, sizeof head, 0);
  if (n >= 16 && std::memcmp(head, "SQLite format 3\0", 16) == 0) return Format::kSqlite;
  if (n >= 20 && head[0] == 0 && head[1] == 1 && head[2] == 0 && head[3] == 0 &&
      (std::memcmp(head + 4, "Standard Jet DB\0", 16) == 0 ||
       std::memcmp(head + 4, "Standard ACE DB\0", 16) == 0)) {
    return Format::kAccess;
  }
  return Format::kUnknown;
}

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

DaoError fileNotFoundError(const std::string& path) {
  return {3024, "DAO.Workspace", "Could not find file '" + path + "'."};
}
DaoError unrecognizedFormatError(const std::string& path) {
  return {3343, "DAO.Workspace", "Unrecognized database format '" + path + "'."};
}
DaoError cannotOpenError(const std::string& path) {
  return {3051, "DAO.Workspace",
          "The database engine cannot open the file '" + path +
              "'. It is already opened exclusively by another user, or you need permission "
              "to view its data."};
}
DaoError missingTableError() {
  return {3078, "DAO.Database",
          "The database engine cannot find the input table or query 'DiskInfo'. Make sure it "
          "exists and that its name is spelled correctly."};
}
DaoError tooFewParametersError(int missing) {
  return {3061, "DAO.Database", "Too few parameters. Expected " + std::to_string(missing) + "."};
}
DaoError itemNotFoundError() { return {3265, "DAO.Fields", "Item not found in this collection."}; }
DaoError typeMismatchError() {
  return {3464, "DAO.Database", "Data type mismatch in criteria expression."};
}

std::optional<DaoError> missingFieldError(bool hasFilename, bool hasBegin, bool hasEnd,
                                          bool hasCamid, bool hasType, bool needType) {
  // Names in the where clause that are not fields become parameters without a value.
  const int missing = !hasBegin + !hasEnd + !hasCamid + (needType && !hasType);
  if (missing > 0) return tooFewParametersError(missing);
  // The record loop reads every field by name.
  if (!hasFilename || !hasType) return itemNotFoundError();
  return std::nullopt;
}

void ReadNotes::passOver(std::size_t position, std::string filename, std::string problem) {
  ++badRowCount;
  if (badRows.size() < kNotedBadRows) {
    badRows.push_back({position, std::move(filename), std::move(problem)});
  }
}

bool TableRows::take(IndexRow row, const char* problem, const KeepReading& keepReading) {
  const std::size_t position = ++notes.rowsRead;
  if (problem) {
    notes.passOver(position, std::move(row.filename), problem);
    return true;
  }
  rows.push_back(std::move(row));
  if (!keepReading || keepReading(rows.back())) return true;
  notes.end = ReadEnd::kEnough;
  return false;
}

std::optional<FileKey> readFileKey(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileKey key;
  key.device = st.st_dev;
  key.inode = st.st_ino;
  key.size = st.st_size;
  key.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  struct stat wal{};
  if (::stat((path + "-wal").c_str(), &wal) == 0) {
    key.walSize = wal.st_size;
    key.walMtimeNs =
        static_cast<std::int64_t>(wal.st_mtim.tv_sec) * 1'000'000'000 + wal.st_mtim.tv_nsec;
  }
  return key;
}

RecordingIndex::RecordingIndex() = default;
RecordingIndex::~RecordingIndex() = default;

std::string RecordingIndex::defaultPath(const std::string& programIniPath,
                                        const std::string& programDir) {
  std::string path = platform::getProfileString("playdb", "path", "", programIniPath, 260);
  if (!path.empty()) return path;
  return programDir + "Karov.mdb";
}

std::optional<DaoError> RecordingIndex::open(const std::string& path) {
  close();
  path_ = path;
  switch (detectFormat(path)) {
    case Format::kMissing:
      openError_ = fileNotFoundError(path);
      return openError_;
    case Format::kUnreadable:
      openError_ = cannotOpenError(path);
      return openError_;
    case Format::kUnknown:
      openError_ = unrecognizedFormatError(path);
      return openError_;
    case Format::kAccess:
      engine_ = makeMdbEngine(path);
      break;
    case Format::kSqlite:
      engine_ = makeSqliteEngine(path);
      break;
  }
  if (engine_) return std::nullopt;
  openError_ = unrecognizedFormatError(path);
  return openError_;
}

void RecordingIndex::close() {
  engine_.reset();
  path_.clear();
  openError_ = cannotOpenError("");
  dropCache();
}

void RecordingIndex::dropCache() {
  cacheValid_ = false;
  cache_ = TableRows{};
}

IndexResult<const TableRows*> RecordingIndex::rows(bool needType, const KeepReading& keepReading) {
  const std::int64_t readStart = nowNs();
  std::optional<FileKey> before = readFileKey(path_);
  if (cacheValid_ && before && *before == cacheKey_) {
    if (needType && !cache_.hasType) return tooFewParametersError(1);
    return &cache_;
  }
  dropCache();
  // What was opened as an index may have been replaced since by a FIFO or a device, which
  // the engines would open blocking.
  if (detectFormat(path_) == Format::kUnreadable) return cannotOpenError(path_);
  IndexResult<TableRows> read = engine_->readRows(needType, keepReading);
  if (auto* error = std::get_if<DaoError>(&read)) return *error;
  cache_ = std::move(std::get<TableRows>(read));
  // Keep the rows only when all of them were read, the file did not change meanwhile, and
  // its last change lies far enough back that no later change can hide behind the same key.
  std::optional<FileKey> after = readFileKey(path_);
  cacheValid_ = cache_.notes.end == ReadEnd::kComplete && before && after && *before == *after &&
                readStart - std::max(before->mtimeNs, before->walMtimeNs) > kSettledNs;
  if (cacheValid_) cacheKey_ = *before;
  return &cache_;
}

bool RecordingIndex::matches(const IndexRow& row, const RowFilter& f) {
  const bool overlaps = (row.hasBegin() && row.begin >= f.begin && row.begin <= f.end) ||
                        (row.hasEnd() && row.end >= f.begin && row.end <= f.end) ||
                        (row.hasBegin() && row.hasEnd() && row.begin <= f.begin && row.end >= f.end);
  if (!overlaps || row.camidNull) return false;
  const bool cameraListed = row.camid >= 1 && row.camid <= kCameraCount &&
                            (f.cameraBits & (1u << (row.camid - 1))) != 0;
  if (!cameraListed && !(f.cameraMinusOne && row.camid == kMatchEvery)) return false;
  if (!f.filterTypes) return true;
  if (row.typeNull) return false;
  if (row.type == kMatchEvery) return true;
  return row.type >= 0 && row.type <= 2 && (f.typeBits & (1u << row.type)) != 0;
}

IndexResult<std::vector<const IndexRow*>> RecordingIndex::select(const RowFilter& filter,
                                                                  std::size_t enough) {
  if (!engine_) return openError_;
  std::size_t matched = 0;
  const KeepReading keepReading = [&](const IndexRow& row) {
    return !(matches(row, filter) && ++matched >= enough);
  };
  IndexResult<const TableRows*> table = rows(filter.filterTypes, keepReading);
  if (auto* error = std::get_if<DaoError>(&table)) return *error;
  std::vector<const IndexRow*> selected;
  for (const IndexRow& row : std::get<const TableRows*>(table)->rows) {
    if (matches(row, filter)) selected.push_back(&row);
  }
  // ORDER BY datetimebegin ASC: a null begin sorts first, equal begins keep stored order.
  std::stable_sort(selected.begin(), selected.end(),
                   [](const IndexRow* a, const IndexRow* b) { return a->begin < b->begin; });
  if (selected.size() > enough) selected.resize(enough);
  return selected;
}

}  // namespace norvik
