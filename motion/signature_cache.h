// The cache of recording scans: an SQLite file beside the index, one row a recording, keyed
// by its path and told stale by its size and modification time. It can be deleted at any
// time; a search then scans again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "motion/scanner.h"

struct sqlite3;

namespace norvik::motion {

/// What tells a changed or grown recording.
struct FileStamp {
  std::int64_t size = 0;
  std::int64_t mtimeNs = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
std::optional<FileStamp> stampOf(const std::string& path);

/// The scan serialised as stored: frame numbers, times, flags, and the signatures as
/// differences from the one before, deflated.
std::string packScan(const RecordingScan& scan);
std::optional<RecordingScan> unpackScan(const std::string& packed);

/// One thread uses a cache.
class SignatureCache {
 public:
  /// Opens (creating) the cache file; one that cannot be opened makes a cache that finds
  /// nothing and keeps nothing.
  explicit SignatureCache(const std::string& path);
  ~SignatureCache();
  SignatureCache(const SignatureCache&) = delete;
  SignatureCache& operator=(const SignatureCache&) = delete;

  bool usable() const { return db_ != nullptr; }
  std::optional<RecordingScan> find(const std::string& path, const FileStamp& stamp);
  /// Keeps the whole scan of a recording (replacing an older one) in one transaction.
  void store(const std::string& path, const FileStamp& stamp, const RecordingScan& scan);

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace norvik::motion
