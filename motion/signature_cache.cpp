// The scan cache in SQLite.
#include "motion/signature_cache.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstring>

namespace norvik::motion {
namespace {

// Raised whenever what a scan samples or how it is stored changes: older rows are not used.
constexpr int kScanVersion = 1;
// A packed scan claims at most this many samples (a day of five a second, and more).
constexpr std::uint32_t kMaxSamples = 2'000'000;

// Appends the value's bytes in the machine's own byte order, so a packed scan is read back only
// where it was written.
template <typename T>
void put(std::string& out, T value) {
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  out.append(bytes, sizeof value);
}

// Reads the next value at `at` and advances past it; returns false, leaving `at` as it was, when
// fewer than its size remain or `at` is already past the end.
template <typename T>
bool get(const std::string& in, std::size_t& at, T* value) {
  if (in.size() - at < sizeof *value || at > in.size()) return false;
  std::memcpy(value, in.data() + at, sizeof *value);
  at += sizeof *value;
  return true;
}

}  // namespace

// Empty when the path cannot be stat'ed or is not a regular file; the time is in nanoseconds, e.g.
// 100 s and 5 ns give 100000000005.
std::optional<FileStamp> stampOf(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileStamp{static_cast<std::int64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Writes the sample count, then each sample's frame, time, flag byte and 768 cell differences, and
// deflates all of it at level 6 behind a 4-byte raw length. Returns an empty string on failure.
std::string packScan(const RecordingScan& scan) {
  std::string raw;
  put<std::uint32_t>(raw, static_cast<std::uint32_t>(scan.samples.size()));
  Signature previous{};
  for (const Sample& s : scan.samples) {
    put<std::int64_t>(raw, s.frame);
    put<std::int64_t>(raw, s.timeMs);
    put<std::uint8_t>(raw, s.background ? 1 : 0);
    for (int i = 0; i < kCells; ++i) {
      const auto c = static_cast<std::size_t>(i);
      // The difference wraps modulo 256: previous 250 and now 3 store 9, and unpacking adds 250 +
      // 9 and wraps back to 3. The first sample is taken against zeros, so it is stored as it is.
      raw.push_back(static_cast<char>(static_cast<std::uint8_t>(s.signature[c] - previous[c])));
    }
    previous = s.signature;
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(sizeof(std::uint32_t) + size, '\0');
  const auto rawSize = static_cast<std::uint32_t>(raw.size());
  std::memcpy(packed.data(), &rawSize, sizeof rawSize);
  if (compress2(reinterpret_cast<Bytef*>(packed.data() + sizeof rawSize), &size,
                reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()), 6) != Z_OK) {
    return {};
  }
  packed.resize(sizeof rawSize + size);
  return packed;
}

std::optional<RecordingScan> unpackScan(const std::string& packed) {
  std::uint32_t rawSize = 0;
  std::size_t at = 0;
  if (!get(packed, at, &rawSize)) return std::nullopt;
  const std::uint64_t perSample = 2 * sizeof(std::int64_t) + 1 + kCells;
  // Bounds the buffer before allocating it: 785 bytes a sample (16 + 1 + 768) by two million, plus
  // the count, comes to 1570000004 bytes.
  if (rawSize > sizeof(std::uint32_t) + perSample * kMaxSamples) return std::nullopt;
  std::string raw(rawSize, '\0');
  uLongf size = rawSize;
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &size,
                 reinterpret_cast<const Bytef*>(packed.data() + at),
                 static_cast<uLong>(packed.size() - at)) != Z_OK ||
      size != rawSize) {
    return std::nullopt;
  }
  at = 0;
  std::uint32_t count = 0;
  // The remainder must be exactly count whole samples, so no read in the loop below can run past
  // the end. The product is taken in 64 bits.
  if (!get(raw, at, &count) || count > kMaxSamples || (raw.size() - at) != count * perSample) {
    return std::nullopt;
  }
  RecordingScan scan;
  scan.samples.resize(count);
  Signature previous{};
  for (Sample& s : scan.samples) {
    std::uint8_t background = 0;
    get(raw, at, &s.frame);
    get(raw, at, &s.timeMs);
    get(raw, at, &background);
    s.background = background != 0;
    for (int i = 0; i < kCells; ++i) {
      const auto c = static_cast<std::size_t>(i);
      s.signature[c] = static_cast<std::uint8_t>(previous[c] + static_cast<std::uint8_t>(raw[at++]));
    }
    previous = s.signature;
  }
  return scan;
}

// With an empty path or a failed open, `db_` stays null and find and store do nothing.
SignatureCache::SignatureCache(const std::string& path) {
  if (path.empty()) return;
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                      nullptr) != SQLITE_OK) {
    // Closes the handle that a failed open may still hand back.
    sqlite3_close(db_);
    db_ = nullptr;
    return;
  }
  // Waits up to five seconds for a lock held by another connection before a statement fails as
  // busy.
  sqlite3_busy_timeout(db_, 5000);
  if (sqlite3_exec(db_,
                   "CREATE TABLE IF NOT EXISTS scans(path TEXT PRIMARY KEY, size INTEGER NOT NULL, "
                   "mtime_ns INTEGER NOT NULL, version INTEGER NOT NULL, data BLOB NOT NULL)",
                   nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close(db_);
    db_ = nullptr;
  }
}

SignatureCache::~SignatureCache() {
  if (db_) sqlite3_close(db_);
}

// Empty unless the row's size, modification time and version all match, so the caller scans again.
std::optional<RecordingScan> SignatureCache::find(const std::string& path, const FileStamp& stamp) {
  if (!db_) return std::nullopt;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT size, mtime_ns, version, data FROM scans WHERE path = ?", -1,
                         &stmt, nullptr) != SQLITE_OK) {
    return std::nullopt;
  }
  std::optional<RecordingScan> scan;
  sqlite3_bind_text(stmt, 1, path.c_str(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_int64(stmt, 0) == stamp.size &&
      sqlite3_column_int64(stmt, 1) == stamp.mtimeNs && sqlite3_column_int(stmt, 2) == kScanVersion) {
    const void* blob = sqlite3_column_blob(stmt, 3);
    const int bytes = sqlite3_column_bytes(stmt, 3);
    // An empty blob, or one that does not unpack, counts as no scan.
    if (blob && bytes > 0) scan = unpackScan(std::string(static_cast<const char*>(blob), static_cast<std::size_t>(bytes)));
  }
  sqlite3_finalize(stmt);
  return scan;
}

void SignatureCache::store(const std::string& path, const FileStamp& stamp, const RecordingScan& scan) {
  if (!db_) return;
  const std::string packed = packScan(scan);
  if (packed.empty()) return;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_,
                         "INSERT OR REPLACE INTO scans(path, size, mtime_ns, version, data) "
                         "VALUES(?, ?, ?, ?, ?)",
                         -1, &stmt, nullptr) != SQLITE_OK) {
    return;
  }
  sqlite3_bind_text(stmt, 1, path.c_str(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(stmt, 2, stamp.size);
  sqlite3_bind_int64(stmt, 3, stamp.mtimeNs);
  sqlite3_bind_int(stmt, 4, kScanVersion);
  sqlite3_bind_blob(stmt, 5, packed.data(), static_cast<int>(packed.size()), SQLITE_TRANSIENT);
  sqlite3_step(stmt);
  sqlite3_finalize(stmt);
}

}  // namespace norvik::motion
