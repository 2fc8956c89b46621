// RIFF AVI files: the layout the recording writer produces and the playback side reads.
//
// Layout written (AVI 1.0, little-endian):
//   RIFF 'AVI '
//     LIST 'hdrl'
//       'avih' (56 bytes)
//       LIST 'strl' { 'strh' (56 bytes), 'strf' (format) }   one per stream, video first
//     'JUNK'                      pads the header area so that the first movi chunk starts
//                                 at offset 2048 (or the next multiple of 2048 if needed)
//     LIST 'movi' { 'NNdc' | 'NNdb' | 'NNwb' chunks, odd sizes padded with one zero byte }
//   'idx1' (16 bytes an entry: ckid, flags, offset from the 'movi' fourcc, size)
// With one video stream first, the video rate field lies at file offset 132.
//
// A file being written carries complete headers from the start with provisional lengths (the
// RIFF and movi sizes are 0, meaning "to the end of the file"), so a file cut off by a crash
// still has valid headers and its movi data; close() writes the index and the real lengths.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace avi {

using FourCC = std::uint32_t;

/// The four characters as a FourCC, first character in the low byte.
constexpr FourCC fourcc(const char (&s)[5]) {
  return static_cast<FourCC>(static_cast<unsigned char>(s[0])) |
         static_cast<FourCC>(static_cast<unsigned char>(s[1])) << 8 |
         static_cast<FourCC>(static_cast<unsigned char>(s[2])) << 16 |
         static_cast<FourCC>(static_cast<unsigned char>(s[3])) << 24;
}
std::string fourccText(FourCC value);

constexpr std::uint32_t kIndexKeyFrame = 0x10;  // AVIIF_KEYFRAME
constexpr std::uint32_t kHasIndex = 0x10;       // AVIF_HASINDEX
constexpr std::uint32_t kIsInterleaved = 0x100;  // AVIF_ISINTERLEAVED
constexpr std::size_t kDataAlignment = 2048;     // first movi chunk at a multiple of this

/// 'avih', 56 bytes on disk.
struct MainHeader {
  std::uint32_t microSecPerFrame = 0;
  std::uint32_t maxBytesPerSec = 0;
  std::uint32_t paddingGranularity = 0;
  std::uint32_t flags = 0;
  std::uint32_t totalFrames = 0;
  std::uint32_t initialFrames = 0;
  std::uint32_t streams = 0;
  std::uint32_t suggestedBufferSize = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t reserved[4] = {0, 0, 0, 0};
};

/// 'strh', 56 bytes on disk.
struct StreamHeader {
  FourCC type = 0;     // 'vids' or 'auds'
  FourCC handler = 0;
  std::uint32_t flags = 0;
  std::uint16_t priority = 0;
  std::uint16_t language = 0;
  std::uint32_t initialFrames = 0;
  std::uint32_t scale = 0;
  std::uint32_t rate = 0;
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  std::uint32_t suggestedBufferSize = 0;
  std::uint32_t quality = 0;
  std::uint32_t sampleSize = 0;
  std::int16_t frame[4] = {0, 0, 0, 0};  // left, top, right, bottom
};

/// Serialises the headers exactly as they lie on disk.
std::array<std::uint8_t, 56> encode(const MainHeader& h);
std::array<std::uint8_t, 56> encode(const StreamHeader& h);
MainHeader decodeMainHeader(const std::uint8_t* bytes);
StreamHeader decodeStreamHeader(const std::uint8_t* bytes);

/// Writes one AVI file. Not thread-safe: one writer thread at a time (the caller serialises).
/// The file is held with an exclusive flock from creation to close().
class Writer {
 public:
  /// Creates (truncates) the file; nothing when it cannot be created or locked.
  static std::unique_ptr<Writer> create(const std::string& path);
  ~Writer();  // closes the file as it is (no index, provisional headers) if close() was not called
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  /// Adds a stream (before the first sample); answers its index.
  int addStream(const StreamHeader& header, std::vector<std::uint8_t> format);
  /// Replaces a stream's format (before the first sample).
  bool setFormat(int stream, std::vector<std::uint8_t> format);
  StreamHeader& header(int stream);

  /// Writes the provisional headers now (done by the first sample if not called).
  bool writeHeaders();

  /// Appends one sample chunk of `stream` and its index entry; `samples` is what the
  /// stream's length grows by (1 for video, the audio sample count for audio).
  /// False on a write error or when the file would pass the 4 GiB limit of RIFF sizes;
  /// nothing is written then.
  bool writeChunk(int stream, const void* data, std::size_t size, bool keyFrame,
                  std::uint32_t samples = 1);

  /// One chunk for writeChunks: the arguments of writeChunk.
  struct ChunkData {
    int stream = 0;
    const void* data = nullptr;
    std::size_t size = 0;
    bool keyFrame = false;
    std::uint32_t samples = 1;
  };
  /// Chunks one writev carries (three vectors each at most: head, data, pad byte).
  static constexpr std::size_t kChunksPerWrite = 256;
  /// Appends `count` chunks as writeChunk would one after the other, with one writev for
  /// each kChunksPerWrite of them: all of them, or none (false) on a write error, a bad
  /// argument or when they would pass the 4 GiB limit together.
  bool writeChunks(const ChunkData* chunks, std::size_t count);

  /// While the file is open: rewrites the header area in place with the lengths written so
  /// far (avih total frames, every stream header's length), so a file cut off afterwards
  /// says what it holds; the RIFF and movi sizes stay "to the end of the file". When
  /// `firstStreamRate24` is given, the low three bytes of the first stream's rate field
  /// carry it (the fourth stays as the header has it), as the recording writer stores its
  /// measured rate. The append position does not move. False on a write error.
  bool updateRunningHeaders(std::optional<std::uint32_t> firstStreamRate24 = std::nullopt);

  /// Writes idx1 and the final headers and lengths, and closes the file. `mainHeader` values
  /// not derived from the streams (microSecPerFrame, flags) may be set before.
  bool close();

  MainHeader& mainHeader() { return main_; }
  std::uint32_t length(int stream) const;
  std::uint64_t fileSize() const { return end_; }
  const std::string& path() const { return path_; }
  /// Why the last write that failed did: errno of the system call, EFBIG for the 4 GiB
  /// limit (0 before any failure).
  int lastError() const { return lastError_; }

 private:
  Writer(int fd, std::string path);

  struct Stream {
    StreamHeader header;
    std::vector<std::uint8_t> format;
    std::uint32_t chunkId = 0;
  };
  struct IndexEntry {
    std::uint32_t chunkId;
    std::uint32_t flags;
    std::uint32_t offset;
    std::uint32_t size;
  };

  enum class HeaderState { kProvisional, kRunning, kFinal };
  bool writeHeaderArea(HeaderState state, std::optional<std::uint32_t> firstStreamRate24 = {});
  std::size_t headerAreaSize() const;

  int fd_ = -1;
  std::string path_;
  MainHeader main_;
  std::vector<Stream> streams_;
  std::vector<IndexEntry> index_;
  bool headersWritten_ = false;
  std::uint64_t moviListOffset_ = 0;  // offset of the 'LIST' of movi
  std::uint64_t end_ = 0;             // current end of the file
  int lastError_ = 0;
};

/// One chunk of the movi list as found in the file.
struct Chunk {
  std::uint32_t id = 0;
  std::uint64_t offset = 0;  // file offset of the chunk data
  std::uint32_t size = 0;
  bool keyFrame = false;     // from idx1 (a scanned file: true for every chunk)
  int stream = -1;           // from the two digits of the id, -1 for other chunks
};

/// What a reader finds in an AVI file.
struct FileInfo {
  MainHeader main;
  struct Stream {
    StreamHeader header;
    std::vector<std::uint8_t> format;
  };
  std::vector<Stream> streams;
  std::uint64_t moviOffset = 0;  // file offset of the 'movi' fourcc
  std::uint64_t moviEnd = 0;     // end of the movi data actually present
  bool hasIndex = false;         // an idx1 was present and used
  bool indexMatchesMovi = false; // idx1 lists exactly the data chunks found by scanning movi
  std::vector<Chunk> chunks;     // data chunks in file order (from idx1, else from the scan)
};

/// Reads the headers and the chunk list of an AVI file. A file without idx1, or with sizes
/// that run past its end (cut off while written), is read by scanning movi up to the last
/// complete chunk. Nothing, with `error` set, when it is not a readable AVI file.
std::optional<FileInfo> readFile(const std::string& path, std::string* error = nullptr);
/// As readFile, for a reader that needs the chunk list only (a player opening the file): a
/// usable idx1 is taken as it is, without scanning movi to compare (indexMatchesMovi stays
/// false, and moviEnd is the end of the last indexed chunk). The chunks are readFile's.
std::optional<FileInfo> readChunkList(const std::string& path, std::string* error = nullptr);

/// How long a stream plays, as a player should take it. The header of a whole file is
/// believed. A file cut off while written is measured: when it has no idx1, or its header
/// claims a length of 0 or more than the file holds, the length is what the stream's
/// complete chunks hold (chunks for video, bytes / sample size for sampled audio), at the
/// header's rate.
struct StreamTiming {
  FourCC type = 0;
  std::uint32_t scale = 0;
  std::uint32_t rate = 0;
  std::uint32_t length = 0;        // the length to play, in the stream's samples
  std::uint32_t headerLength = 0;  // what the stream header claims
  std::uint32_t present = 0;       // what the stream's complete chunks hold
  std::uint32_t chunks = 0;        // the stream's complete chunks
  bool measured = false;           // `length` is `present` rather than the header's
};

/// The timing of stream `index` of a file read by readFile.
StreamTiming streamTimingOf(const FileInfo& info, std::size_t index);

/// The timing of the file's first stream (the video stream of a recording): its headers,
/// idx1 when present, else a scan of movi. Nothing, with `error` set, when it is not a
/// readable AVI file or has no stream.
std::optional<StreamTiming> readStreamTiming(const std::string& path, std::string* error = nullptr);

/// A text dump of the file's chunk tree, one chunk a line with its offset and size, and
/// the decoded header fields: the golden form of a file's layout.
std::string dumpChunkTree(const std::string& path);

}  // namespace avi
