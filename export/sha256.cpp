// File digests: read in large blocks and hashed by libcrypto's EVP interface.
#include "export/sha256.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <openssl/evp.h>

#include "platform/unique_fd.h"

namespace norvik::exporting {
namespace {

// Reads 1 MiB at a time.
constexpr std::size_t kReadBytes = 1 << 20;

}  // namespace

// Owns the libcrypto context and frees it; a context left null by a failed allocation is also
// handled.
struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  // On failure the state is dropped: valid() is false, update() then does nothing and finish()
  // returns an empty string.
  if (state_->context == nullptr || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
    state_.reset();
  }
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size) {
  if (state_ && size > 0) EVP_DigestUpdate(state_->context, data, size);
}

// Empty when the digest is not available or finish() was already called, since the state is
// released after the first call.
std::string Sha256::finish() {
  if (!state_) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->context, digest, &length);
  state_.reset();
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  // Two hex digits per byte, high nibble first: 32 bytes give 64 characters.
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

std::string sha256Text(const std::string& bytes) {
  Sha256 digest;
  digest.update(bytes.data(), bytes.size());
  return digest.finish();
}

std::optional<std::string> sha256File(const std::string& path, std::string* error) {
  // `error` is written to without a check, so callers must pass a non-null pointer.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    *error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  Sha256 digest;
  if (!digest.valid()) {
    *error = "SHA-256 is not available";
    return std::nullopt;
  }
  std::vector<unsigned char> buffer(kReadBytes);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    // A read interrupted by a signal is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = path + ": " + std::strerror(errno);
      return std::nullopt;
    }
    // End of file; an empty file yields the digest of no data.
    if (n == 0) break;
    digest.update(buffer.data(), static_cast<std::size_t>(n));
  }
  return digest.finish();
}

}  // namespace norvik::exporting
