// SHA-256 digests through libcrypto, written as lowercase hexadecimal.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace norvik::exporting {

/// A digest fed piece by piece. Used by one thread.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  /// False when libcrypto has no SHA-256 (nothing can be hashed then).
  bool valid() const { return state_ != nullptr; }
  void update(const void* data, std::size_t size);
  /// The digest of everything fed, in hexadecimal; the object is spent afterwards.
  std::string finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// The SHA-256 of `bytes` in hexadecimal.
std::string sha256Text(const std::string& bytes);

/// The SHA-256 of the file at `path` in hexadecimal; nothing, with `error` set, when it cannot
/// be read.
std::optional<std::string> sha256File(const std::string& path, std::string* error);

}  // namespace norvik::exporting
