// The AVI writer: complete provisional headers before the first chunk, one writev per chunk
// (or per group of up to 256 chunks written together), idx1 and the final lengths on close, the file
// held with an exclusive flock throughout.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "avi/avi_file.h"
#include "avi/avi_limits.h"
#include "avi/le_bytes.h"

namespace avi {
namespace {

// Every chunk starts with these 8 bytes: a four-byte id, then its data size as a little-endian
// 32-bit value.
constexpr std::size_t kChunkHeadBytes = 8;
constexpr std::size_t kListHeadBytes = 12;  // 'LIST', size, list type
// Used both as the size written into the avih and strh chunk heads and in all the offset
// arithmetic below, so the encoded main and stream headers must keep this size for the layout to
// agree.
constexpr std::size_t kHeaderBytes = 56;    // avih and strh
// One idx1 entry holds four 32-bit words: chunk id, flags, offset and size.
constexpr std::size_t kIndexEntryBytes = 16;

// RIFF data is padded to an even length, so 33 becomes 34 and 40 stays 40.
std::size_t padded(std::size_t size) {
  return size + (size & 1);
}

// Whole size of one strl LIST: its LIST head, the strh chunk with its 56 bytes, and the strf chunk
// with the padded format. For a 40-byte format that is 12 + 8 + 56 + 8 + 40 = 124.
std::size_t strlBytes(std::size_t formatSize) {
  return kListHeadBytes + kChunkHeadBytes + kHeaderBytes + kChunkHeadBytes + padded(formatSize);
}

// 'NNdc' for compressed video, 'NNdb' for uncompressed video (biCompression 0), 'NNwb' for audio.
std::uint32_t chunkIdFor(std::size_t index, const StreamHeader& header,
                         const std::vector<std::uint8_t>& format) {
  // The two leading characters are the stream index in decimal, so the id only reads back
  // correctly for indices below 100. Stream 1 of type 'auds' gives '01wb'.
  char id[5] = {static_cast<char>('0' + index / 10), static_cast<char>('0' + index % 10), 'd', 'c',
                0};
  if (header.type == fourcc("auds")) {
    id[2] = 'w';
    id[3] = 'b';
  } else if (header.type == fourcc("vids") && format.size() >= 20 && load32(&format[16]) == 0) {
    id[3] = 'b';
  }
  return fourcc(id);
}

// Writes all of the vectors, continuing after short writes and interruptions.
bool writeAll(int fd, iovec* iov, int count) {
  // After each writev, vectors that were written in full are skipped and the partly written one is
  // advanced. The caller's iovec array is changed in place. Example: vectors of 8 and 100 bytes
  // with n = 50 drop the first vector, and the second then starts 42 bytes in with 58 left.
  while (count > 0) {
    const ssize_t n = ::writev(fd, iov, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    std::size_t done = static_cast<std::size_t>(n);
    while (count > 0 && done >= iov->iov_len) {
      done -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<std::uint8_t*>(iov->iov_base) + done;
      iov->iov_len -= done;
    }
  }
  return true;
}

// The same retry loop for one buffer at an absolute offset. pwrite leaves the descriptor's file
// position where it was, so later writev calls still append at the end.
bool pwriteAll(int fd, const std::uint8_t* data, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

// The negated comparison sends NaN to 0 along with non-positive values. Values at or above 2^32-1
// saturate, and anything else is rounded: 1e6 * 1 / 25 gives 40000.
std::uint32_t clampTo32(double value) {
  if (!(value > 0)) return 0;
  if (value >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(std::llround(value));
}

// An in-memory little-endian buffer. The whole header area and idx1 are each built in one of these
// and written in one call.
class Bytes {
 public:
  explicit Bytes(std::size_t reserve) { data_.reserve(reserve); }
  void u32(std::uint32_t v) {
    std::uint8_t b[4];
    store32(b, v);
    data_.insert(data_.end(), b, b + 4);
  }
  void append(const std::uint8_t* p, std::size_t n) { data_.insert(data_.end(), p, p + n); }
  void zeros(std::size_t n) { data_.resize(data_.size() + n, 0); }
  std::vector<std::uint8_t>& data() { return data_; }

 private:
  std::vector<std::uint8_t> data_;
};

}  // namespace

std::unique_ptr<Writer> Writer::create(const std::string& path) {
  // Opened without O_TRUNC and emptied only once locked: a file that another writer still
  // holds must not be cut under it.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  // A file that is empty already is not truncated: on ext4 a truncation to 0 makes the
  // file's close start writing it back at once, in the writer's thread.
  struct stat st {};
  // With LOCK_NB the lock fails at once instead of waiting when another descriptor holds it. The
  // fstat and any truncate happen only after the lock is held.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0 ||
      (st.st_size != 0 && ::ftruncate(fd, 0) != 0)) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<Writer>(new Writer(fd, path));
}

Writer::Writer(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

Writer::~Writer() {
  // Closing the descriptor also drops its flock.
  if (fd_ >= 0) ::close(fd_);
}

// Streams can only be added before the headers are written, because the header area's size and the
// chunk ids depend on them. The returned index becomes the two digits of the stream's chunk id.
int Writer::addStream(const StreamHeader& header, std::vector<std::uint8_t> format) {
  if (fd_ < 0 || headersWritten_ || streams_.size() >= kMaxStreams ||
      format.size() > kMaxFormatBytes) {
    return -1;
  }
  streams_.push_back(Stream{header, std::move(format), 0});
  return static_cast<int>(streams_.size() - 1);
}

// A new format is accepted only before the headers are written, since the format sizes fix
// headerAreaSize() and so the position of the first chunk.
bool Writer::setFormat(int stream, std::vector<std::uint8_t> format) {
  if (headersWritten_ || stream < 0 || static_cast<std::size_t>(stream) >= streams_.size() ||
      format.size() > kMaxFormatBytes) {
    return false;
  }
  streams_[static_cast<std::size_t>(stream)].format = std::move(format);
  return true;
}

// Returns a reference, so changes made after writeHeaders reach later running and final header
// writes. at() throws on an unknown index.
StreamHeader& Writer::header(int stream) {
  return streams_.at(static_cast<std::size_t>(stream)).header;
}

std::uint32_t Writer::length(int stream) const {
  return streams_.at(static_cast<std::size_t>(stream)).header.length;
}

// The fixed part covers the RIFF head (12), the hdrl LIST head and the avih chunk. Each strl is
// added after it. With one 40-byte format this gives 88 + 124 = 212, and 232 once the JUNK and
// movi heads are added; that is then rounded up to kDataAlignment.
std::size_t Writer::headerAreaSize() const {
  std::size_t hdrlEnd = 12 + kListHeadBytes + kChunkHeadBytes + kHeaderBytes;
  for (const Stream& s : streams_) hdrlEnd += strlBytes(s.format.size());
  // The JUNK head and the movi LIST head must fit before the aligned first chunk.
  const std::size_t needed = hdrlEnd + kChunkHeadBytes + kListHeadBytes;
  return (needed + kDataAlignment - 1) / kDataAlignment * kDataAlignment;
}

bool Writer::writeHeaders() {
  if (fd_ < 0) return false;
  if (headersWritten_) return true;
  for (std::size_t i = 0; i < streams_.size(); ++i) {
    Stream& s = streams_[i];
    // Chunk ids are fixed here from the final formats, and every later chunk of the stream uses
    // this one.
    s.chunkId = chunkIdFor(i, s.header, s.format);
    // The running length counts from here on; the provisional headers carry 0.
    s.header.length = 0;
  }
  const std::size_t area = headerAreaSize();
  // The movi LIST head takes the last 12 bytes of the area, so the first chunk head lands exactly
  // on the aligned offset `area`.
  moviListOffset_ = area - kListHeadBytes;
  end_ = area;
  if (!writeHeaderArea(HeaderState::kProvisional)) return false;
  // The header area was written with pwrite, so the position is set explicitly to where chunks are
  // appended.
  if (::lseek(fd_, static_cast<off_t>(end_), SEEK_SET) < 0) return false;
  headersWritten_ = true;
  return true;
}

// Rewrites the header area with the current stream lengths, but with the RIFF and movi sizes still
// 0 and no index flag. A file cut after this call keeps these lengths in its headers.
bool Writer::updateRunningHeaders(std::optional<std::uint32_t> firstStreamRate24) {
  if (fd_ < 0 || !headersWritten_) return false;
  return writeHeaderArea(HeaderState::kRunning, firstStreamRate24);
}

bool Writer::writeHeaderArea(HeaderState state, std::optional<std::uint32_t> firstStreamRate24) {
  const bool final = state == HeaderState::kFinal;
  const bool provisional = state == HeaderState::kProvisional;
  const std::size_t area = headerAreaSize();
  const std::uint64_t indexBytes = kChunkHeadBytes + kIndexEntryBytes * index_.size();
  // On close, end_ already includes idx1, so its bytes are subtracted to get the end of the movi
  // data.
  const std::uint64_t moviEnd = final ? end_ - indexBytes : end_;

  std::vector<StreamHeader> headers;
  for (const Stream& s : streams_) {
    StreamHeader h = s.header;
    if (provisional) h.length = 0;
    headers.push_back(h);
  }

  MainHeader m = main_;
  m.streams = static_cast<std::uint32_t>(streams_.size());
  // The caller's flags in main_ are kept; the index flag is added only in the final write.
  m.flags |= kIsInterleaved | (final ? kHasIndex : 0);
  m.suggestedBufferSize = 0;
  for (const StreamHeader& h : headers) {
    m.suggestedBufferSize = std::max(m.suggestedBufferSize, h.suggestedBufferSize);
  }
  // Only the first video stream supplies totalFrames, the picture size and the frame duration.
  const auto video = std::find_if(headers.begin(), headers.end(),
                                  [](const StreamHeader& h) { return h.type == fourcc("vids"); });
  if (video != headers.end()) {
    const std::vector<std::uint8_t>& format =
        streams_[static_cast<std::size_t>(video - headers.begin())].format;
    m.totalFrames = provisional ? 0 : video->length;
    int width = video->frame[2] - video->frame[0];
    int height = video->frame[3] - video->frame[1];
    // Falls back only when both rect sides are non-positive. Heights of top-down bitmaps are
    // negative, hence the abs.
    if (width <= 0 && height <= 0 && format.size() >= 12) {
      // No frame rect: the picture size of the BITMAPINFOHEADER (height negative top-down).
      width = static_cast<std::int32_t>(load32(&format[4]));
      height = std::abs(static_cast<std::int32_t>(load32(&format[8])));
    }
    m.width = static_cast<std::uint32_t>(std::max(width, 0));
    m.height = static_cast<std::uint32_t>(std::max(height, 0));
    if (m.microSecPerFrame == 0 && video->rate != 0) {
      // Example: scale 10000 and rate 250000 give 1e6 * 10000 / 250000 = 40000 microseconds.
      m.microSecPerFrame = clampTo32(1e6 * video->scale / video->rate);
    }
  }
  if (m.maxBytesPerSec == 0) {
    // Estimate of the peak data rate: every video frame as large as the largest one, at the
    // stream's rate, plus the audio streams' own average rates.
    double bytesPerSec = 0;
    for (std::size_t i = 0; i < headers.size(); ++i) {
      const StreamHeader& h = headers[i];
      const std::vector<std::uint8_t>& format = streams_[i].format;
      // For audio, bytes 8..11 of the WAVEFORMATEX are its average bytes per second. Video counts
      // suggestedBufferSize * rate / scale, so a 40-byte largest frame at 25 per second adds 1000.
      if (h.type == fourcc("auds") && format.size() >= 12) {
        bytesPerSec += load32(&format[8]);
      } else if (h.scale != 0) {
        bytesPerSec += static_cast<double>(h.suggestedBufferSize) * h.rate / h.scale;
      }
    }
    m.maxBytesPerSec = clampTo32(bytesPerSec);
  }

  // A LIST size counts its four-byte list type and its contents, but not its own 8-byte head.
  std::size_t hdrlSize = 4 + kChunkHeadBytes + kHeaderBytes;
  for (const Stream& s : streams_) hdrlSize += strlBytes(s.format.size());

  Bytes out(area);
  out.u32(fourcc("RIFF"));
  // The real RIFF size, the file length minus 8, is written only on close. Every earlier header
  // write leaves it 0.
  out.u32(final ? static_cast<std::uint32_t>(end_ - 8) : 0);
  out.u32(fourcc("AVI "));
  out.u32(fourcc("LIST"));
  out.u32(static_cast<std::uint32_t>(hdrlSize));
  out.u32(fourcc("hdrl"));
  out.u32(fourcc("avih"));
  out.u32(kHeaderBytes);
  const auto mainBytes = encode(m);
  out.append(mainBytes.data(), mainBytes.size());
  for (std::size_t i = 0; i < streams_.size(); ++i) {
    const std::vector<std::uint8_t>& format = streams_[i].format;
    out.u32(fourcc("LIST"));
    // As with hdrl, the strl size excludes the LIST's own 8-byte head.
    out.u32(static_cast<std::uint32_t>(strlBytes(format.size()) - kChunkHeadBytes));
    out.u32(fourcc("strl"));
    out.u32(fourcc("strh"));
    out.u32(kHeaderBytes);
    auto streamBytes = encode(headers[i]);
    // Only bytes 24..26 are replaced; byte 27 stays as encoded, and bits above 24 of the argument
    // are dropped. Only updateRunningHeaders passes this value.
    if (i == 0 && firstStreamRate24) {
      // The rate field lies at offset 24 of the stream header.
      streamBytes[24] = static_cast<std::uint8_t>(*firstStreamRate24);
      streamBytes[25] = static_cast<std::uint8_t>(*firstStreamRate24 >> 8);
      streamBytes[26] = static_cast<std::uint8_t>(*firstStreamRate24 >> 16);
    }
    out.append(streamBytes.data(), streamBytes.size());
    out.u32(fourcc("strf"));
    out.u32(static_cast<std::uint32_t>(format.size()));
    out.append(format.data(), format.size());
    out.zeros(format.size() & 1);
  }
  // JUNK takes up whatever room is left, so the movi LIST head ends exactly at `area`.
  // headerAreaSize reserved room for both heads, so the subtraction stays non-negative.
  const std::size_t junkSize = area - kListHeadBytes - out.data().size() - kChunkHeadBytes;
  out.u32(fourcc("JUNK"));
  out.u32(static_cast<std::uint32_t>(junkSize));
  out.zeros(junkSize);
  out.u32(fourcc("LIST"));
  // Covers the 'movi' type and all chunks up to moviEnd, counted from 8 bytes past the LIST's
  // offset.
  out.u32(final ? static_cast<std::uint32_t>(moviEnd - moviListOffset_ - kChunkHeadBytes) : 0);
  out.u32(fourcc("movi"));
  return pwriteAll(fd_, out.data().data(), out.data().size(), 0);
}

bool Writer::writeChunk(int stream, const void* data, std::size_t size, bool keyFrame,
                        std::uint32_t samples) {
  const ChunkData chunk{stream, data, size, keyFrame, samples};
  return writeChunks(&chunk, 1);
}

// Every chunk is checked before anything is written, so bad input leaves the file and the index
// untouched. A count of 0 succeeds without writing the headers.
bool Writer::writeChunks(const ChunkData* chunks, std::size_t count) {
  if (fd_ < 0) return false;
  std::uint64_t end = end_;
  for (std::size_t i = 0; i < count; ++i) {
    const ChunkData& c = chunks[i];
    if (c.stream < 0 || static_cast<std::size_t>(c.stream) >= streams_.size()) return false;
    if (c.size > 0 && c.data == nullptr) return false;
  }
  if (count == 0) return true;
  if (!headersWritten_ && !writeHeaders()) return false;
  for (std::size_t i = 0; i < count; ++i) {
    // The limit check uses the projected end and index size of all earlier chunks in this call.
    // The first chunk that would not fit fails the whole call with EFBIG before any byte is
    // written.
    if (!chunkFits(end, index_.size() + i, chunks[i].size, maxRiffSize())) {
      lastError_ = EFBIG;
      return false;
    }
    end += kChunkHeadBytes + padded(chunks[i].size);
  }

  // Each chunk needs at most three vectors: its head, its data when non-empty, and one shared zero
  // byte when the size is odd.
  std::uint8_t heads[kChunksPerWrite][kChunkHeadBytes];
  std::uint8_t pad = 0;
  iovec iov[kChunksPerWrite * 3];
  for (std::size_t first = 0; first < count; first += kChunksPerWrite) {
    const std::size_t n = std::min(kChunksPerWrite, count - first);
    int vectors = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const ChunkData& c = chunks[first + i];
      store32(heads[i], streams_[static_cast<std::size_t>(c.stream)].chunkId);
      store32(heads[i] + 4, static_cast<std::uint32_t>(c.size));
      iov[vectors++] = {heads[i], kChunkHeadBytes};
      if (c.size > 0) iov[vectors++] = {const_cast<void*>(c.data), c.size};
      if (c.size & 1) iov[vectors++] = {&pad, 1};
    }
    // end_ has not moved yet, so the truncate also drops groups of this call that were written
    // before the failing one.
    if (!writeAll(fd_, iov, vectors)) {
      lastError_ = errno;
      // Cut what was written of these chunks off again, so the file still ends on a chunk
      // boundary and holds none of them.
      if (::ftruncate(fd_, static_cast<off_t>(end_)) == 0) {
        ::lseek(fd_, static_cast<off_t>(end_), SEEK_SET);
      }
      return false;
    }
  }
  // The index and end_ advance only after every group is on disk.
  for (std::size_t i = 0; i < count; ++i) {
    const ChunkData& c = chunks[i];
    Stream& s = streams_[static_cast<std::size_t>(c.stream)];
    // Every audio chunk is a key frame: each can be decoded on its own.
    const bool key = c.keyFrame || s.header.type == fourcc("auds");
    index_.push_back(IndexEntry{s.chunkId, key ? kIndexKeyFrame : 0,
                                static_cast<std::uint32_t>(end_ - moviListOffset_ - kChunkHeadBytes),
                                static_cast<std::uint32_t>(c.size)});
    end_ += kChunkHeadBytes + padded(c.size);
    const std::uint64_t length = static_cast<std::uint64_t>(s.header.length) + c.samples;
    // The sample count saturates at 2^32-1 instead of wrapping.
    s.header.length = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, 0xFFFFFFFFu));
  }
  return true;
}

bool Writer::close() {
  if (fd_ < 0) return false;
  // A file closed without chunks still gets its headers, then an idx1 with no entries.
  bool ok = headersWritten_ || writeHeaders();
  if (ok) {
    Bytes idx1(kChunkHeadBytes + kIndexEntryBytes * index_.size());
    idx1.u32(fourcc("idx1"));
    idx1.u32(static_cast<std::uint32_t>(kIndexEntryBytes * index_.size()));
    for (const IndexEntry& e : index_) {
      idx1.u32(e.chunkId);
      idx1.u32(e.flags);
      idx1.u32(e.offset);
      idx1.u32(e.size);
    }
    iovec iov{idx1.data().data(), idx1.data().size()};
    // idx1 goes right after the last chunk, at the current position.
    ok = writeAll(fd_, &iov, 1);
    if (ok) {
      end_ += idx1.data().size();
      std::vector<std::uint32_t> largest(streams_.size(), 0);
      for (const IndexEntry& e : index_) {
        // The stream index is in the two digits at the start of the chunk id.
        const std::size_t i = ((e.chunkId & 0xFF) - '0') * 10 + ((e.chunkId >> 8 & 0xFF) - '0');
        largest[i] = std::max(largest[i], e.size);
      }
      for (std::size_t i = 0; i < streams_.size(); ++i) {
        // A stream with no non-empty chunk keeps the buffer size its caller set.
        if (largest[i] > 0) streams_[i].header.suggestedBufferSize = largest[i];
      }
      ok = writeHeaderArea(HeaderState::kFinal);
    }
  }
  ::flock(fd_, LOCK_UN);
  if (::close(fd_) != 0) ok = false;
  fd_ = -1;
  return ok;
}

}  // namespace avi
