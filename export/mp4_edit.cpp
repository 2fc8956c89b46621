// The MP4 box walk: top-level boxes up to moov, then moov/mvhd (movie time scale),
// moov/trak[0]/tkhd (duration) and moov/trak[0]/edts/elst (the edits); the new values are
// written in place, so the file keeps its size and layout.
#include "export/mp4_edit.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "avi/file_read.h"
#include "platform/unique_fd.h"

namespace norvik::exporting {
namespace {

// kUnits is the number of 100 ns units in a second. kMaxMoovBytes caps the moov box that is read
// into memory at 64 MiB.
constexpr std::int64_t kUnits = 10'000'000;
constexpr std::uint64_t kMaxMoovBytes = 64u << 20;

// Reads `bytes` bytes as a big-endian unsigned number.
std::uint64_t be(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

// Writes `v` big-endian into `bytes` bytes; any higher bits of `v` are dropped.
void putBe(std::uint8_t* p, int bytes, std::uint64_t v) {
  for (int i = bytes - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<std::uint8_t>(v & 0xFF);
}

struct Box {
  std::size_t body = 0;  // offset of the body in the buffer
  std::size_t end = 0;
};

// The first box of `type` among the boxes in [from, to) of `data`.
std::optional<Box> findBox(const std::vector<std::uint8_t>& data, std::size_t from, std::size_t to,
                           const char* type) {
  // A size of 1 means a 64-bit size follows the type, and 0 means the box runs to the end of the
  // range. A size below its header or past the range stops the search. For example, a 0x18-byte
  // box of another type at offset 8 moves the search to 32.
  while (from + 8 <= to) {
    std::uint64_t size = be(&data[from], 4);
    std::size_t header = 8;
    if (size == 1 && from + 16 <= to) {
      size = be(&data[from + 8], 8);
      header = 16;
    } else if (size == 0) {
      size = to - from;
    }
    if (size < header || size > to - from) return std::nullopt;
    if (std::memcmp(&data[from + 4], type, 4) == 0) return Box{from + header, from + static_cast<std::size_t>(size)};
    from += static_cast<std::size_t>(size);
  }
  return std::nullopt;
}

// Loops over short writes and retries EINTR; a write of zero bytes counts as a failure.
bool pwriteAll(int fd, std::uint64_t offset, const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t done = ::pwrite(fd, data, n, static_cast<off_t>(offset));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    data += done;
    n -= static_cast<std::size_t>(done);
    offset += static_cast<std::uint64_t>(done);
  }
  return true;
}

}  // namespace

bool endFirstTrackAt(const std::string& path, std::int64_t end, std::string* error) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd.valid()) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  // The top-level boxes, to moov.
  std::uint64_t at = 0;
  std::uint64_t moovSize = 0;
  // Each top-level header is read at `at`. A box of size 0 fails as damaged here, and running off
  // the end of the file before moov reports no movie header.
  for (;;) {
    std::uint8_t head[16];
    if (!avi::preadAll(fd.get(), at, head, 8)) {
      *error = path + ": no movie header";
      return false;
    }
    std::uint64_t size = be(head, 4);
    if (size == 1) {
      if (!avi::preadAll(fd.get(), at + 8, head + 8, 8)) return false;
      size = be(head + 8, 8);
    }
    if (size < 8) {
      *error = path + ": damaged box";
      return false;
    }
    if (std::memcmp(head + 4, "moov", 4) == 0) {
      moovSize = size;
      break;
    }
    at += size;
  }
  if (moovSize > kMaxMoovBytes) {
    *error = path + ": movie header too large";
    return false;
  }
  // The whole moov box is read into memory so that it can be patched and written back in one
  // piece.
  std::vector<std::uint8_t> moov(static_cast<std::size_t>(moovSize));
  if (!avi::preadAll(fd.get(), at, moov.data(), moov.size())) {
    *error = path + ": cannot read the movie header";
    return false;
  }
  // The moov box's own header is 16 bytes when it carries a 64-bit size.
  const std::size_t header = be(moov.data(), 4) == 1 ? 16 : 8;
  const std::optional<Box> mvhd = findBox(moov, header, moov.size(), "mvhd");
  const std::optional<Box> trak = findBox(moov, header, moov.size(), "trak");
  if (!mvhd || !trak) {
    *error = path + ": no track";
    return false;
  }
  const std::optional<Box> tkhd = findBox(moov, trak->body, trak->end, "tkhd");
  const std::optional<Box> edts = findBox(moov, trak->body, trak->end, "edts");
  const std::optional<Box> elst = edts ? findBox(moov, edts->body, edts->end, "elst") : std::nullopt;
  // The elst body needs at least version, flags and entry count, which is 8 bytes.
  if (!tkhd || !elst || elst->end - elst->body < 8) {
    *error = path + ": the track has no edit list";
    return false;
  }
  const bool mvhd64 = moov[mvhd->body] == 1;
  // In version 1 the creation and modification times are 8 bytes each, so the time scale sits at
  // offset 20 instead of 12.
  const std::uint64_t timescale = be(&moov[mvhd->body + (mvhd64 ? 20 : 12)], 4);
  if (timescale == 0) return false;
  // Rounded down: the next picture, hidden, starts exactly at `end`.
  const auto duration = static_cast<std::uint64_t>(static_cast<__int128>(end) * timescale / kUnits);

  const bool elst64 = moov[elst->body] == 1;
  const std::uint64_t entries = be(&moov[elst->body + 4], 4);
  const std::size_t entryBytes = elst64 ? 20 : 12;
  // Fails when the listed entries would run past the end of the elst box.
  if (entries == 0 || elst->body + 8 + entries * entryBytes > elst->end) return false;
  // The last edit is the one that presents the media; an empty edit before it only delays.
  std::uint64_t before = 0;
  for (std::uint64_t i = 0; i + 1 < entries; ++i) {
    before += be(&moov[elst->body + 8 + i * entryBytes], elst64 ? 8 : 4);
  }
  std::uint8_t* last = &moov[elst->body + 8 + (entries - 1) * entryBytes];
  // Leaves the file untouched when `end` falls within the earlier edits or when the last edit
  // already ends by then. For example, with before 0 and a last edit of 15000, a duration of 12345
  // is written.
  if (duration <= before || before + be(last, elst64 ? 8 : 4) <= duration) return true;
  putBe(last, elst64 ? 8 : 4, duration - before);
  const bool tkhd64 = moov[tkhd->body] == 1;
  // The tkhd duration follows the version and flags, two times, the track ID and a reserved field:
  // offset 28 in version 1 and 20 in version 0.
  putBe(&moov[tkhd->body + (tkhd64 ? 28 : 20)], tkhd64 ? 8 : 4, duration);
  // The patched buffer goes back at the same offset with the same size, so every box keeps its
  // place.
  if (!pwriteAll(fd.get(), at, moov.data(), moov.size()) || ::fsync(fd.get()) != 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace norvik::exporting
