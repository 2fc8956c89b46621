// The AVI reader: headers, idx1 and a bounded scan of movi that also reads files cut off
// while written, and the chunk tree dump that golden files compare.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "avi/avi_file.h"
#include "avi/avi_limits.h"
#include "avi/file_read.h"
#include "avi/le_bytes.h"

namespace avi {
namespace {

// A read larger than this window bypasses it and goes straight to the file.
constexpr std::size_t kReadWindowBytes = 64 * 1024;
// Some writers leave out the frame rect at the end of 'strh'.
constexpr std::uint32_t kMinStreamHeaderBytes = 48;
// The size of avih and of a full strh; shorter strh data is zero-filled up to it.
constexpr std::uint32_t kHeaderBytes = 56;
// Each idx1 entry holds four 32-bit values: id, flags, offset and size.
constexpr std::uint32_t kIndexEntryBytes = 16;
// Deeper nesting than any real file has; it bounds the dump's recursion on crafted input.
constexpr int kMaxDumpDepth = 8;
// A movi list with more chunks than this is dumped as a summary per stream.
constexpr std::size_t kMaxListedChunks = 20;
// An idx1 with more entries than this is dumped as its count alone.
constexpr std::size_t kMaxListedIndexEntries = 20;
// Format bytes past the decoded fields are shown in hex only up to this many.
constexpr std::size_t kMaxExtraBytesShown = 32;

// Reads a regular file through a window, checking every range against the size found at
// open, so that no size field read from the file can lead outside it.
class FileBytes {
 public:
  // Any failure leaves error_ set and size_ at 0, so every later read of n > 0 bytes fails. After
  // a failed fstat, fd_ stays open and the destructor closes it.
  explicit FileBytes(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      error_ = std::strerror(errno);
      return;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
      error_ = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
      error_ = "not a regular file";
    } else {
      size_ = static_cast<std::uint64_t>(st.st_size);
    }
  }
  ~FileBytes() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  std::uint64_t size() const { return size_; }

  // The range test is written so that offset + n cannot wrap: with size 100, offset 96 and n 8 it
  // fails, since 96 > 92. A window hit copies from the window. Otherwise the window is refilled
  // from `offset` with at most kReadWindowBytes or the rest of the file, which always covers n
  // because n is at most both.
  bool read(std::uint64_t offset, void* out, std::size_t n) {
    if (n > size_ || offset > size_ - n) return false;
    if (n == 0) return true;
    if (offset >= windowOffset_ && offset + n <= windowOffset_ + window_.size()) {
      std::memcpy(out, window_.data() + (offset - windowOffset_), n);
      return true;
    }
    if (n > kReadWindowBytes) return preadAll(fd_, offset, out, n);
    window_.resize(
        static_cast<std::size_t>(std::min<std::uint64_t>(kReadWindowBytes, size_ - offset)));
    windowOffset_ = offset;
    // Emptying the window means its new windowOffset_ can never give a hit on bytes that were not
    // read.
    if (!preadAll(fd_, offset, window_.data(), window_.size())) {
      window_.clear();
      return false;
    }
    std::memcpy(out, window_.data(), n);
    return true;
  }

  // Loads a little-endian value. It answers false, leaving *value untouched, when the four bytes
  // are not all in the file.
  bool u32(std::uint64_t offset, std::uint32_t* value) {
    std::uint8_t b[4];
    if (!read(offset, b, 4)) return false;
    *value = load32(b);
    return true;
  }

 private:
  int fd_ = -1;
  std::string error_;
  std::uint64_t size_ = 0;
  std::vector<std::uint8_t> window_;
  std::uint64_t windowOffset_ = 0;
};

// The 8-byte head of every RIFF chunk: its fourcc, then the size of the data after it, not
// counting the head or a pad byte.
struct Head {
  std::uint32_t id = 0;
  std::uint32_t size = 0;
};

bool readHead(FileBytes& file, std::uint64_t pos, Head* head) {
  std::uint8_t b[8];
  if (!file.read(pos, b, sizeof b)) return false;
  head->id = load32(b);
  head->size = load32(b + 4);
  return true;
}

// Adds the head, the data and the pad byte of an odd size: pos 12 with size 5 gives 26. The sum is
// done in 64 bits, so a size near 4 GiB cannot wrap.
std::uint64_t nextChunk(std::uint64_t pos, const Head& head) {
  return pos + 8 + head.size + (head.size & 1);
}

// The stream of a data chunk ('NNxx': two digits, two lower-case letters), else -1.
int streamOf(std::uint32_t id) {
  // Character i of the id, low byte first, so c(0) is the fourcc's first character.
  const auto c = [id](int i) { return static_cast<char>(id >> (8 * i) & 0xFF); };
  const auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
  const auto lower = [](char ch) { return ch >= 'a' && ch <= 'z'; };
  if (!digit(c(0)) || !digit(c(1)) || !lower(c(2)) || !lower(c(3))) return -1;
  // Two decimal digits give 0 to 99, matching kMaxStreams; for example '01wb' is stream 1.
  return (c(0) - '0') * 10 + (c(1) - '0');
}

// Fills `stream` from the children of one strl list in [begin, end). Only the first strh and the
// first strf count. It answers an empty string on success, else the reason.
std::string parseStrl(FileBytes& file, std::uint64_t begin, std::uint64_t end,
                      FileInfo::Stream* stream) {
  bool haveStrh = false;
  bool haveStrf = false;
  for (std::uint64_t pos = begin; pos + 8 <= end;) {
    Head head;
    if (!readHead(file, pos, &head)) return "cannot read the stream list";
    // A child must lie whole inside its list. Its pad byte is not checked; a step past `end` just
    // ends the loop.
    if (pos + 8 + head.size > end) {
      return "chunk '" + fourccText(head.id) + "' runs past its stream list";
    }
    if (head.id == fourcc("strh") && !haveStrh) {
      if (head.size < kMinStreamHeaderBytes) {
        return "stream header (strh) of " + std::to_string(head.size) + " bytes is too short";
      }
      // Bytes past 56 are ignored.
      std::array<std::uint8_t, kHeaderBytes> bytes{};
      if (!file.read(pos + 8, bytes.data(), std::min(head.size, kHeaderBytes))) {
        return "cannot read a stream header";
      }
      stream->header = decodeStreamHeader(bytes.data());
      haveStrh = true;
    } else if (head.id == fourcc("strf") && !haveStrf) {
      // The size is checked before the resize, so a crafted size cannot force a 4 GiB allocation.
      if (head.size > kMaxFormatBytes) {
        return "stream format (strf) of " + std::to_string(head.size) + " bytes is too large";
      }
      stream->format.resize(head.size);
      if (!file.read(pos + 8, stream->format.data(), head.size)) return "cannot read a format";
      haveStrf = true;
    }
    pos = nextChunk(pos, head);
  }
  // A missing strf is accepted and leaves the format empty.
  if (!haveStrh) return "stream list without a stream header (strh)";
  return {};
}

// Reads the first avih and every strl list among the children of hdrl; other chunks and lists are
// stepped over. Streams are appended in file order, so info->streams[i] is the i-th strl.
std::string parseHdrl(FileBytes& file, std::uint64_t begin, std::uint64_t end, FileInfo* info) {
  bool haveAvih = false;
  for (std::uint64_t pos = begin; pos + 8 <= end;) {
    Head head;
    if (!readHead(file, pos, &head)) return "cannot read the header list";
    const std::uint64_t dataEnd = pos + 8 + head.size;
    if (dataEnd > end) return "chunk '" + fourccText(head.id) + "' runs past the header list";
    std::uint32_t listType = 0;
    if (head.id == fourcc("avih") && !haveAvih) {
      if (head.size < kHeaderBytes) {
        return "main header (avih) of " + std::to_string(head.size) + " bytes is too short";
      }
      std::uint8_t bytes[kHeaderBytes];
      if (!file.read(pos + 8, bytes, sizeof bytes)) return "cannot read the main header";
      info->main = decodeMainHeader(bytes);
      haveAvih = true;
    } else if (head.id == fourcc("LIST") && head.size >= 4 && file.u32(pos + 8, &listType) &&
               listType == fourcc("strl")) {
      // A LIST needs at least 4 bytes to hold its type; one whose type cannot be read, or is not
      // strl, is stepped over. The count is checked before parsing, so a 101st strl fails the
      // read.
      if (info->streams.size() >= kMaxStreams) {
        return "more than " + std::to_string(kMaxStreams) + " streams";
      }
      FileInfo::Stream stream;
      // The strl children start after the 4-byte list type and end where the LIST data ends.
      const std::string why = parseStrl(file, pos + 12, dataEnd, &stream);
      if (!why.empty()) return why;
      info->streams.push_back(std::move(stream));
    }
    pos = nextChunk(pos, head);
  }
  if (!haveAvih) return "no main header (avih)";
  return {};
}

struct ScanResult {
  std::vector<Chunk> chunks;
  std::uint64_t end = 0;  // end of the last complete chunk (with its pad byte when present)
};

// Walks movi chunk by chunk; every step moves forward by at least 8 bytes, and the walk
// stops at the first chunk that does not fit in [begin, end).
ScanResult scanMovi(FileBytes& file, std::uint64_t begin, std::uint64_t end) {
  // result.end starts at begin, so a movi with no complete chunk ends where its data starts.
  ScanResult result;
  result.end = begin;
  std::uint64_t pos = begin;
  while (pos + 8 <= end) {
    Head head;
    if (!readHead(file, pos, &head)) break;
    if (head.id == fourcc("LIST")) {
      std::uint32_t listType = 0;
      // A LIST whose type cannot be read within `end` ends the scan. Any list other than 'rec ' is
      // stepped over whole like a chunk, and since streamOf('LIST') is -1 it adds nothing.
      if (pos + 12 > end || !file.u32(pos + 8, &listType)) break;
      if (listType == fourcc("rec ")) {
        // The chunks of a 'rec ' list follow its head directly: keep scanning inside it.
        pos += 12;
        continue;
      }
    }
    if (pos + 8 + head.size > end) break;
    const int stream = streamOf(head.id);
    // Scanned chunks carry no key flag, so each one is marked as a key frame. Only chunks with a
    // stream id are kept; others, such as JUNK, only advance the walk.
    if (stream >= 0) result.chunks.push_back(Chunk{head.id, pos + 8, head.size, true, stream});
    // Clamping to end lets a last odd-sized chunk whose pad byte is cut off still count, and
    // result.end never passes the list. result.end moves only after a complete chunk, never after
    // a 'rec ' head.
    pos = std::min(nextChunk(pos, head), end);
    result.end = pos;
  }
  return result;
}

// Offsets are relative to the 'movi' fourcc in most files and absolute in some: the first
// data entry tells which, by the chunk id found where it points.
std::uint64_t indexBase(FileBytes& file, std::uint32_t id, std::uint32_t offset,
                        std::uint64_t moviOffset) {
  // Looks for the entry's id first where a relative offset points, then where an absolute one
  // does. With the 'movi' fourcc at 2044 and '00dc' at 2048, a relative offset 4 finds it and
  // gives base 2044. An absolute offset 2048 looks at 4092 first, then finds '00dc' at 2048 and
  // gives base 0.
  std::uint32_t found = 0;
  if (file.u32(moviOffset + offset, &found) && found == id) return moviOffset;
  if (file.u32(offset, &found) && found == id) return 0;
  // When neither place holds the id, an offset below the movi fourcc cannot be absolute, so it is
  // taken as relative.
  return offset < moviOffset ? moviOffset : 0;
}

// The data chunks idx1 lists; nothing when idx1 is cut off or points outside the file.
std::optional<std::vector<Chunk>> readIndex(FileBytes& file, std::uint64_t offset,
                                            std::uint32_t size, std::uint64_t moviOffset) {
  // offset is 64-bit, so adding the 32-bit size cannot wrap. An idx1 running past the file makes
  // the reader fall back to scanning movi.
  if (offset + size > file.size()) return std::nullopt;
  // A trailing partial entry is dropped: a size of 40 reads 32 bytes, which is two entries.
  std::vector<std::uint8_t> bytes(size / kIndexEntryBytes * kIndexEntryBytes);
  if (!file.read(offset, bytes.data(), bytes.size())) return std::nullopt;
  std::vector<Chunk> chunks;
  std::optional<std::uint64_t> base;
  for (std::size_t i = 0; i < bytes.size(); i += kIndexEntryBytes) {
    const std::uint32_t id = load32(&bytes[i]);
    const int stream = streamOf(id);
    if (stream < 0) continue;  // 'rec ' lists and other non-data entries
    const std::uint32_t entryOffset = load32(&bytes[i + 8]);
    const std::uint32_t entrySize = load32(&bytes[i + 12]);
    // The base is chosen once, from the first data entry, and applied to every later entry.
    if (!base) base = indexBase(file, id, entryOffset, moviOffset);
    const std::uint64_t head = *base + entryOffset;
    // Each head must lie after the movi fourcc, with its data inside the file. One bad entry
    // rejects the whole index rather than returning part of it.
    if (head < moviOffset + 4 || head + 8 + entrySize > file.size()) return std::nullopt;
    chunks.push_back(
        Chunk{id, head + 8, entrySize, (load32(&bytes[i + 4]) & kIndexKeyFrame) != 0, stream});
  }
  return chunks;
}

// True for the same length with the same id, offset and size pairwise. keyFrame is left out
// because scanned chunks always set it, and stream follows from the id.
bool sameChunks(const std::vector<Chunk>& a, const std::vector<Chunk>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Chunk& x, const Chunk& y) {
    return x.id == y.id && x.offset == y.offset && x.size == y.size;
  });
}

std::string hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string hex16(std::uint16_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

// Printable ids in quotes ('rec ' shows its space), others as the hex number.
std::string quoted(FourCC id) {
  // fourccText answers exactly 4 characters only when all are printable, so a length of 4 selects
  // the quoted form.
  const std::string text = fourccText(id);
  return text.size() == 4 ? "'" + text + "'" : text;
}

// Writes the chunk tree one chunk a line; every field read is checked against the file.
class Dumper {
 public:
  // Key frames come only from idx1. Scanned chunks are all flagged as key, so taking them would
  // mark every chunk.
  Dumper(FileBytes& file, const FileInfo* info) : file_(file) {
    if (info == nullptr || !info->hasIndex) return;
    hasIndex_ = true;
    for (const Chunk& c : info->chunks) {
      if (c.keyFrame) keyFrames_.insert(c.offset);
    }
  }

  // Does not check for 'RIFF' or 'AVI ', so it also dumps files that readFile rejects.
  std::string run() {
    std::uint8_t riff[12];
    line(0, "file size=" + std::to_string(file_.size()));
    if (!file_.read(0, riff, sizeof riff)) {
      line(0, "no RIFF header");
      return out_.str();
    }
    const std::uint32_t size = load32(riff + 4);
    // A size of 0 is the provisional "to the end of the file"; otherwise the 8-byte RIFF head is
    // added. The walk below is clamped to the real file size.
    const std::uint64_t end = size == 0 ? file_.size() : 8 + std::uint64_t{size};
    line(0, quoted(load32(riff)) + " " + quoted(load32(riff + 8)) +
                " @0 size=" + std::to_string(size) + sizeNote(size == 0, 0, size, file_.size()));
    walkList(12, std::min(end, file_.size()), 1);
    return out_.str();
  }

 private:
  void line(int depth, const std::string& text) {
    out_ << std::string(static_cast<std::size_t>(2 * depth), ' ') << text << '\n';
  }

  // How the chunk at `pos` relates to `end`, the end of its list or of the file.
  static std::string sizeNote(bool toEnd, std::uint64_t pos, std::uint32_t size,
                              std::uint64_t end) {
    // Answers an empty string when the chunk fits. For pos 100, size 50 and end 130, 158 > 130, so
    // 130 - 108 = 22 bytes are present.
    if (toEnd) return " (to the end of the file)";
    if (pos + 8 + size <= end) return {};
    const std::uint64_t present = end > pos + 8 ? end - pos - 8 : 0;
    return " (cut off: " + std::to_string(present) + " bytes present)";
  }

  // Prints one line per chunk of a list, enters sublists and decodes the fields of whole chunks.
  // It stops at the first chunk cut off by `end`, because nothing after it can be located.
  // streamType is local to each call, so a strf is decoded by the strh before it in the same list.
  void walkList(std::uint64_t begin, std::uint64_t end, int depth) {
    FourCC streamType = 0;  // the 'strh' type of this list, for decoding its 'strf'
    for (std::uint64_t pos = begin; pos + 8 <= end;) {
      Head head;
      if (!readHead(file_, pos, &head)) break;
      const std::uint64_t dataEnd = pos + 8 + head.size;
      const bool cut = dataEnd > end;
      const std::string at = " @" + std::to_string(pos) + " size=" + std::to_string(head.size);
      if (head.id == fourcc("LIST")) {
        std::uint32_t listType = 0;
        // A LIST needs its head and type inside `end`; without them the walk ends.
        if (pos + 12 > end || !file_.u32(pos + 8, &listType)) {
          line(depth, "'LIST'" + at + " (cut off before its list type)");
          break;
        }
        // Only movi may carry the provisional size 0. Its children then run to the end of the
        // enclosing range and nothing can follow it, hence the break below.
        const bool toEnd = head.size == 0 && listType == fourcc("movi");
        line(depth, "LIST " + quoted(listType) + at + sizeNote(toEnd, pos, head.size, end));
        // A cut list's children are walked up to `end`, so the part present is still shown.
        const std::uint64_t childEnd = toEnd ? end : std::min(dataEnd, end);
        if (listType == fourcc("movi")) {
          dumpMovi(pos + 12, childEnd, depth + 1);
        } else if (depth < kMaxDumpDepth) {
          walkList(pos + 12, childEnd, depth + 1);
        }
        if (toEnd) break;
      } else {
        line(depth, quoted(head.id) + at + sizeNote(false, pos, head.size, end));
        // Fields are decoded only for complete chunks. A strh sets streamType here for the strf
        // that follows it.
        if (!cut) dumpFields(head, pos + 8, depth + 1, &streamType);
      }
      if (cut) break;
      pos = nextChunk(pos, head);
    }
  }

  struct Totals {
    std::uint64_t chunks = 0;
    std::uint64_t bytes = 0;
    std::uint64_t keyFrames = 0;
  };

  // Enters 'rec ' lists as scanMovi does and totals the data chunks per id. Past kMaxListedChunks
  // entries, the individual lines are dropped and only the count and the totals are written.
  void dumpMovi(std::uint64_t begin, std::uint64_t end, int depth) {
    std::vector<std::string> lines;  // kept only while there are few enough to list
    std::size_t chunks = 0;
    // chunks counts every entry, 'rec ' heads included, and decides between the full list and the
    // summary.
    const auto add = [&](std::string text) {
      if (++chunks <= kMaxListedChunks) lines.push_back(std::move(text));
    };
    std::map<std::string, Totals> totals;  // by chunk id text: '00dc' before '01wb'
    std::uint64_t recEnd = 0;
    std::uint64_t pos = begin;
    std::string stop = "movi data ends";
    while (pos + 8 <= end) {
      Head head;
      if (!readHead(file_, pos, &head)) break;
      // Entries inside the current 'rec ' list, up to recEnd, are indented two more spaces.
      const std::string indent(pos < recEnd ? 2 : 0, ' ');
      const std::string at = " @" + std::to_string(pos) + " size=" + std::to_string(head.size);
      std::uint32_t listType = 0;
      if (head.id == fourcc("LIST") && pos + 12 <= end && file_.u32(pos + 8, &listType) &&
          listType == fourcc("rec ")) {
        add(indent + "LIST 'rec '" + at);
        // Stepping 12 bytes enters the list rather than skipping it, so its children are listed
        // next.
        recEnd = std::min(pos + 8 + head.size, end);
        pos += 12;
        continue;
      }
      // An incomplete chunk is not listed; it is named in the closing line instead.
      if (pos + 8 + head.size > end) {
        stop = "incomplete chunk " + quoted(head.id) + at + ", movi data ends";
        break;
      }
      // Key frames are looked up by data offset, pos + 8, which is the offset readIndex stores in
      // Chunk::offset.
      const bool key = keyFrames_.count(pos + 8) != 0;
      add(indent + quoted(head.id) + at + (key ? " key" : ""));
      if (streamOf(head.id) >= 0) {
        Totals& t = totals[quoted(head.id)];
        ++t.chunks;
        t.bytes += head.size;
        t.keyFrames += key ? 1 : 0;
      }
      // Clamping keeps the closing line's position from passing `end`.
      pos = std::min(nextChunk(pos, head), end);
    }
    if (chunks <= kMaxListedChunks) {
      for (const std::string& text : lines) line(depth, text);
    } else {
      line(depth, std::to_string(chunks) + " chunks, by chunk id:");
    }
    // Without idx1 the key frame count is unknown, because the key flag comes only from idx1.
    for (const auto& [id, t] : totals) {
      line(depth, id + ": chunks=" + std::to_string(t.chunks) +
                      " bytes=" + std::to_string(t.bytes) + " keyFrames=" +
                      (hasIndex_ ? std::to_string(t.keyFrames) : std::string("unknown (no idx1)")));
    }
    // The closing line gives where the walk stopped: either the end of the data or an incomplete
    // chunk.
    line(depth, stop + " @" + std::to_string(pos));
  }

  // Applies the reader's size limits before decoding; ids other than these four get no field
  // lines, and the reserved avih words are not shown.
  void dumpFields(const Head& head, std::uint64_t data, int depth, FourCC* streamType) {
    if (head.id == fourcc("avih") && head.size >= kHeaderBytes) {
      std::uint8_t bytes[kHeaderBytes];
      if (!file_.read(data, bytes, sizeof bytes)) return;
      const MainHeader h = decodeMainHeader(bytes);
      line(depth, "microSecPerFrame=" + std::to_string(h.microSecPerFrame));
      line(depth, "maxBytesPerSec=" + std::to_string(h.maxBytesPerSec));
      line(depth, "paddingGranularity=" + std::to_string(h.paddingGranularity));
      line(depth, "flags=" + hex32(h.flags));
      line(depth, "totalFrames=" + std::to_string(h.totalFrames));
      line(depth, "initialFrames=" + std::to_string(h.initialFrames));
      line(depth, "streams=" + std::to_string(h.streams));
      line(depth, "suggestedBufferSize=" + std::to_string(h.suggestedBufferSize));
      line(depth, "width=" + std::to_string(h.width));
      line(depth, "height=" + std::to_string(h.height));
    } else if (head.id == fourcc("strh") && head.size >= kMinStreamHeaderBytes) {
      std::array<std::uint8_t, kHeaderBytes> bytes{};
      if (!file_.read(data, bytes.data(), std::min(head.size, kHeaderBytes))) return;
      // The decoded type is remembered for the strf that follows it in this list.
      const StreamHeader h = decodeStreamHeader(bytes.data());
      *streamType = h.type;
      line(depth, "type=" + quoted(h.type));
      line(depth, "handler=" + quoted(h.handler));
      line(depth, "flags=" + hex32(h.flags));
      line(depth, "priority=" + std::to_string(h.priority));
      line(depth, "language=" + std::to_string(h.language));
      line(depth, "initialFrames=" + std::to_string(h.initialFrames));
      line(depth, "scale=" + std::to_string(h.scale));
      line(depth, "rate=" + std::to_string(h.rate));
      line(depth, "start=" + std::to_string(h.start));
      line(depth, "length=" + std::to_string(h.length));
      line(depth, "suggestedBufferSize=" + std::to_string(h.suggestedBufferSize));
      line(depth, "quality=" + std::to_string(h.quality));
      line(depth, "sampleSize=" + std::to_string(h.sampleSize));
      line(depth, "frame=" + std::to_string(h.frame[0]) + "," + std::to_string(h.frame[1]) + "," +
                      std::to_string(h.frame[2]) + "," + std::to_string(h.frame[3]));
    } else if (head.id == fourcc("strf") && head.size <= kMaxFormatBytes) {
      // Formats past kMaxFormatBytes are not decoded, so a crafted size cannot force a huge
      // allocation.
      std::vector<std::uint8_t> format(head.size);
      if (!file_.read(data, format.data(), format.size())) return;
      dumpFormat(format, *streamType, depth);
    } else if (head.id == fourcc("idx1")) {
      // A trailing partial entry is not counted. More than kMaxListedIndexEntries entries show the
      // count only, and the listing stops at the first entry that cannot be read.
      const std::size_t entries = head.size / kIndexEntryBytes;
      line(depth, "entries=" + std::to_string(entries));
      if (entries > kMaxListedIndexEntries) return;
      for (std::size_t i = 0; i < entries; ++i) {
        std::uint8_t e[kIndexEntryBytes];
        if (!file_.read(data + i * kIndexEntryBytes, e, sizeof e)) return;
        line(depth, quoted(load32(e)) + " flags=" + hex32(load32(e + 4)) + " offset=" +
                        std::to_string(load32(e + 8)) + " size=" + std::to_string(load32(e + 12)));
      }
    }
  }

  // A vids format of at least 40 bytes is decoded as the bitmap header fields, with width, height
  // and resolutions signed. An auds format of at least 16 bytes is decoded as the wave format
  // fields, plus cbSize when 18 bytes are present. The bytes left over are shown as extra, or as
  // format when nothing was decoded: a 20-byte auds format prints cbSize, then two extra bytes.
  void dumpFormat(const std::vector<std::uint8_t>& f, FourCC streamType, int depth) {
    std::size_t decoded = 0;
    if (streamType == fourcc("vids") && f.size() >= 40) {
      line(depth, "biSize=" + std::to_string(load32(&f[0])));
      line(depth, "biWidth=" + std::to_string(static_cast<std::int32_t>(load32(&f[4]))));
      line(depth, "biHeight=" + std::to_string(static_cast<std::int32_t>(load32(&f[8]))));
      line(depth, "biPlanes=" + std::to_string(load16(&f[12])));
      line(depth, "biBitCount=" + std::to_string(load16(&f[14])));
      line(depth, "biCompression=" + quoted(load32(&f[16])));
      line(depth, "biSizeImage=" + std::to_string(load32(&f[20])));
      line(depth, "biXPelsPerMeter=" + std::to_string(static_cast<std::int32_t>(load32(&f[24]))));
      line(depth, "biYPelsPerMeter=" + std::to_string(static_cast<std::int32_t>(load32(&f[28]))));
      line(depth, "biClrUsed=" + std::to_string(load32(&f[32])));
      line(depth, "biClrImportant=" + std::to_string(load32(&f[36])));
      decoded = 40;
    } else if (streamType == fourcc("auds") && f.size() >= 16) {
      line(depth, "wFormatTag=" + hex16(load16(&f[0])));
      line(depth, "nChannels=" + std::to_string(load16(&f[2])));
      line(depth, "nSamplesPerSec=" + std::to_string(load32(&f[4])));
      line(depth, "nAvgBytesPerSec=" + std::to_string(load32(&f[8])));
      line(depth, "nBlockAlign=" + std::to_string(load16(&f[12])));
      line(depth, "wBitsPerSample=" + std::to_string(load16(&f[14])));
      decoded = 16;
      if (f.size() >= 18) {
        line(depth, "cbSize=" + std::to_string(load16(&f[16])));
        decoded = 18;
      }
    }
    const std::size_t extra = f.size() - decoded;
    if (extra == 0) return;
    std::string text = (decoded == 0 ? "format=" : "extra=") + std::to_string(extra) + " bytes";
    if (extra <= kMaxExtraBytesShown) {
      text += ":";
      for (std::size_t i = decoded; i < f.size(); ++i) {
        char hex[4];
        // Each byte takes a space and two hex digits, which with the terminator fill hex[4].
        std::snprintf(hex, sizeof hex, " %02x", f[i]);
        text += hex;
      }
    }
    line(depth, text);
  }

  FileBytes& file_;
  std::ostringstream out_;
  bool hasIndex_ = false;
  std::set<std::uint64_t> keyFrames_;  // data offsets that idx1 flags as key frames
};

// Reads a file as readFile does. With `verifyIndex` false a usable idx1 is taken as it is:
// movi is scanned only when there is none (moviEnd is then the end of the last indexed
// chunk, and indexMatchesMovi stays false).
std::optional<FileInfo> read(const std::string& path, std::string* error, bool verifyIndex) {
  // Sets *error when it is asked for and answers nothing, so each failure below is a single
  // return.
  const auto fail = [error](std::string why) {
    if (error != nullptr) *error = std::move(why);
    return std::optional<FileInfo>();
  };
  FileBytes file(path);
  if (!file.ok()) return fail("cannot open " + path + ": " + file.error());
  std::uint8_t riff[12];
  if (!file.read(0, riff, sizeof riff)) return fail("too short for a RIFF header");
  if (load32(riff) != fourcc("RIFF") || load32(riff + 8) != fourcc("AVI ")) {
    return fail("not a RIFF AVI file");
  }
  const std::uint32_t riffSize = load32(riff + 4);
  // A size of 0 is the provisional "to the end of the file"; otherwise the 8-byte head is added
  // and the result clamped. A RIFF size of 1000 in a 600-byte file ends the walk at 600.
  const std::uint64_t riffEnd =
      riffSize == 0 ? file.size()
                    : std::min<std::uint64_t>(file.size(), 8 + std::uint64_t{riffSize});

  FileInfo info;
  bool haveHdrl = false;
  bool haveMovi = false;
  std::uint64_t moviListEnd = 0;
  std::optional<std::pair<std::uint64_t, std::uint32_t>> idx1;  // data offset, size
  // Only the first hdrl, the first movi and the first idx1 after movi are used. The walk ends at
  // the first head it cannot read.
  for (std::uint64_t pos = 12; pos + 8 <= riffEnd;) {
    Head head;
    if (!readHead(file, pos, &head)) break;
    const std::uint64_t dataEnd = pos + 8 + head.size;
    std::uint32_t listType = 0;
    if (head.id == fourcc("LIST") && file.u32(pos + 8, &listType)) {
      if (listType == fourcc("hdrl") && !haveHdrl && head.size >= 4) {
        // Unlike movi, hdrl must be whole in the file; a cut header list makes the file
        // unreadable.
        if (dataEnd > file.size()) return fail("the header list runs past the end of the file");
        const std::string why = parseHdrl(file, pos + 12, dataEnd, &info);
        if (!why.empty()) return fail(why);
        haveHdrl = true;
      } else if (listType == fourcc("movi") && !haveMovi && (head.size == 0 || head.size >= 4)) {
        // movi needs a size of 0 or room for its type. moviOffset is the position of the 'movi'
        // fourcc, which is the base of relative idx1 offsets.
        haveMovi = true;
        info.moviOffset = pos + 8;
        // A provisional size of 0 means the list runs to the end of the file.
        if (head.size == 0) {
          moviListEnd = file.size();
          // Nothing can follow a list that runs to the end, so idx1 is not looked for.
          break;
        }
        // A movi cut off by the end of the file is kept, and the scan later stops at its last
        // complete chunk.
        moviListEnd = std::min(dataEnd, file.size());
      }
    } else if (head.id == fourcc("idx1") && haveMovi && !idx1) {
      // Only the position and size are kept here; readIndex checks them against the file.
      idx1.emplace(pos + 8, head.size);
    }
    pos = nextChunk(pos, head);
  }
  if (!haveHdrl) return fail("no header list (LIST hdrl)");
  if (!haveMovi) return fail("no movie data list (LIST movi)");

  std::optional<std::vector<Chunk>> indexed;
  // readIndex answers nothing for an unusable idx1, and the file is then read as if it had no
  // idx1.
  if (idx1) indexed = readIndex(file, idx1->first, idx1->second, info.moviOffset);
  if (indexed && !verifyIndex) {
    info.hasIndex = true;
    // Starts just past the 'movi' fourcc, so an idx1 with no data entries gives an empty movi.
    info.moviEnd = info.moviOffset + 4;
    for (const Chunk& c : *indexed) info.moviEnd = std::max(info.moviEnd, c.offset + c.size);
    info.chunks = std::move(*indexed);
    return info;
  }
  // With a usable idx1, the scan only sets moviEnd and the comparison; the chunks, with their key
  // flags, come from idx1.
  ScanResult scan = scanMovi(file, info.moviOffset + 4, moviListEnd);
  info.moviEnd = scan.end;
  if (indexed) {
    info.hasIndex = true;
    info.indexMatchesMovi = sameChunks(*indexed, scan.chunks);
    info.chunks = std::move(*indexed);
  } else {
    info.chunks = std::move(scan.chunks);
  }
  return info;
}

}  // namespace

std::optional<FileInfo> readFile(const std::string& path, std::string* error) {
  return read(path, error, true);
}

std::optional<FileInfo> readChunkList(const std::string& path, std::string* error) {
  return read(path, error, false);
}

// An index out of range answers all zeros. Chunks come from idx1 when the file has a usable one,
// else from the scan.
StreamTiming streamTimingOf(const FileInfo& info, std::size_t index) {
  StreamTiming t;
  if (index >= info.streams.size()) return t;
  const StreamHeader& h = info.streams[index].header;
  t.type = h.type;
  t.scale = h.scale;
  t.rate = h.rate;
  t.headerLength = h.length;
  std::uint64_t bytes = 0;
  for (const Chunk& c : info.chunks) {
    if (c.stream != static_cast<int>(index)) continue;
    ++t.chunks;
    bytes += c.size;
  }
  // Sampled audio counts bytes / sampleSize: three chunks of 4096 bytes at sampleSize 4 give 3072.
  // A sampleSize of 0, as for video, counts chunks.
  const std::uint64_t present = h.sampleSize > 0 ? bytes / h.sampleSize : t.chunks;
  t.present = static_cast<std::uint32_t>(std::min<std::uint64_t>(present, 0xFFFFFFFFu));
  // A header of 300 frames with 250 complete chunks is measured and plays 250; a header of 250
  // with 300 chunks is believed.
  t.measured = !info.hasIndex || t.headerLength == 0 || t.headerLength > t.present;
  t.length = t.measured ? t.present : t.headerLength;
  return t;
}

std::optional<StreamTiming> readStreamTiming(const std::string& path, std::string* error) {
  // Takes a usable idx1 as it is, without scanning movi, and times stream 0.
  const std::optional<FileInfo> info = read(path, error, false);
  if (!info) return std::nullopt;
  if (info->streams.empty()) {
    if (error != nullptr) *error = "no stream";
    return std::nullopt;
  }
  return streamTimingOf(*info, 0);
}

std::string dumpChunkTree(const std::string& path) {
  FileBytes file(path);
  // The file is opened here for the dump and again by readFile. A failed read still gets its dump,
  // with the error after it.
  if (!file.ok()) return "cannot open " + path + ": " + file.error() + "\n";
  std::string error;
  const std::optional<FileInfo> info = readFile(path, &error);
  // info is passed so that the dump can mark the key frames idx1 flags.
  std::string text = Dumper(file, info ? &*info : nullptr).run();
  if (!info) return text + "read: error: " + error + "\n";
  text += "read: streams=" + std::to_string(info->streams.size()) +
          " chunks=" + std::to_string(info->chunks.size()) +
          (info->hasIndex ? " from idx1, idx1 " : " from the movi scan, no idx1 used") +
          (info->hasIndex ? (info->indexMatchesMovi ? "agrees with movi" : "disagrees with movi")
                          : "") +
          "\n";
  return text;
}

}  // namespace avi
