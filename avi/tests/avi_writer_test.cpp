// The AVI writer: the byte layout of finished and provisional files, chunk ids, the lock,
// the RIFF size limit, and FFmpeg reading what it writes.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <random>

#include <gtest/gtest.h>

#include "avi/avi_file.h"
#include "avi/avi_limits.h"
#include "avi/tests/avi_test_util.h"

namespace avi::test {
namespace {

// A closed recording is checked byte by byte. The header area is padded so the 'movi' list always
// starts at 2044 and the first chunk at 2048, whatever the headers hold; the lengths and sizes in
// the headers are the final ones written by close().
TEST(AviWriterLayoutTest, FinishedFileHasFixedOffsetsAndFinalLengths) {
  TempDir dir;
  const std::string path = dir.file("small.avi");
  writeSmallFile(path);
  const Bytes b = readBytes(path);
  // Anything up to 2048 bytes is header area, so a file with chunks must be longer.
  ASSERT_GT(b.size(), 2048u);

  EXPECT_EQ(at32(b, 0), fourcc("RIFF"));
  // The RIFF size counts everything after the 8-byte 'RIFF' id and size field, so it is the file
  // size minus 8.
  EXPECT_EQ(at32(b, 4), b.size() - 8);
  EXPECT_EQ(at32(b, 8), fourcc("AVI "));
  EXPECT_EQ(at32(b, 100), fourcc("strh"));
  // The video strh data starts at 108, and the rate field lies 24 bytes into it (type, handler,
  // flags, priority, language, initial frames, scale), which gives 132.
  EXPECT_EQ(at32(b, 132), 300000u) << "video rate";
  // The movi list head is 'LIST' at 2036, its size at 2040 and 'movi' at 2044; the size written at
  // 2040 is what locates idx1 below.
  EXPECT_EQ(at32(b, 2036), fourcc("LIST"));
  EXPECT_EQ(at32(b, 2044), fourcc("movi"));
  EXPECT_EQ(at32(b, 2048), fourcc("00dc"));
  // The size field keeps the true odd length 101. The data runs from 2056 to 2156, the pad byte
  // sits at 2157 and the next chunk header starts at 2158.
  EXPECT_EQ(at32(b, 2052), 101u) << "an odd size stays odd";
  EXPECT_EQ(b[2056 + 101], 0) << "pad byte";
  EXPECT_EQ(at32(b, 2056 + 102), fourcc("01wb")) << "next chunk after the pad byte";

  // movi ends where idx1 starts; the idx1 offsets count from the 'movi' fourcc.
  const std::size_t idx1 = 2044 + at32(b, 2040);
  // The idx1 head follows the movi list directly, with no gap or pad.
  ASSERT_EQ(at32(b, idx1), fourcc("idx1"));
  // Five chunks were written (three video, two audio), at 16 bytes per index entry.
  ASSERT_EQ(at32(b, idx1 + 4), 5u * 16);
  // idx1 is the last thing in the file.
  EXPECT_EQ(idx1 + 8 + 5 * 16, b.size());
  const struct {
    const char* id;
    std::uint32_t flags;
    std::uint32_t offset;
    std::uint32_t size;
  } entries[] = {{"00dc", 0x10, 4, 101},
                 {"01wb", 0x10, 4 + 8 + 102, 65},
                 {"00dc", 0, 4 + 8 + 102 + 8 + 66, 64},
                 {"01wb", 0x10, 4 + 8 + 102 + 8 + 66 + 8 + 64, 65},
                 {"00dc", 0x10, 4 + 8 + 102 + 8 + 66 + 8 + 64 + 8 + 66, 33}};
  // The offsets come from summing each earlier chunk's 8-byte header and padded data: 101 pads to
  // 102 and 65 to 66. Flag 0x10 marks a key frame, and the second video frame has 0.
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const std::size_t e = idx1 + 8 + 16 * i;
    EXPECT_EQ(fourccText(at32(b, e)), entries[i].id);
    EXPECT_EQ(at32(b, e + 4), entries[i].flags);
    EXPECT_EQ(at32(b, e + 8), entries[i].offset);
    EXPECT_EQ(at32(b, e + 12), entries[i].size);
    // 2044 plus an entry's offset must land on a chunk id equal to the entry's id.
    EXPECT_EQ(at32(b, 2044 + entries[i].offset), at32(b, e)) << "entry points at its chunk";
  }

  // avih data starts at 32: the 12-byte RIFF head, the 12-byte hdrl LIST head, then 8 bytes of
  // avih id and size.
  const MainHeader m = decodeMainHeader(&b[32]);
  // 1,000,000 × scale 10000 / rate 300000 = 33333.3, stored truncated.
  EXPECT_EQ(m.microSecPerFrame, 33333u);
  EXPECT_EQ(m.flags, kHasIndex | kIsInterleaved);
  // totalFrames counts video frames only; the two audio chunks are not included.
  EXPECT_EQ(m.totalFrames, 3u);
  EXPECT_EQ(m.streams, 2u);
  // This is the largest chunk in the file: the 101-byte first frame.
  EXPECT_EQ(m.suggestedBufferSize, 101u);
  EXPECT_EQ(m.width, 160u);
  EXPECT_EQ(m.height, 120u);
  // 101 × 30 = 3030, plus the 1625 bytes per second of the GSM format, gives 4655.
  EXPECT_EQ(m.maxBytesPerSec, 101u * 30 + 1625) << "largest frame at 30 fps plus the audio rate";
  // 32 + 56 bytes of avih, then a 12-byte strl LIST head and an 8-byte strh head, gives 108.
  const StreamHeader video = decodeStreamHeader(&b[108]);
  EXPECT_EQ(video.length, 3u);
  EXPECT_EQ(video.suggestedBufferSize, 101u);
  // Video strh data ends at 108 + 56 = 164. Then come the strf head (8), the 58-byte bitmap
  // format, the next strl LIST head (12) and the strh head (8), which puts the audio strh data at
  // 250.
  const std::size_t audioStrh = 164 + 8 + 58 + 12 + 8;
  ASSERT_EQ(at32(b, audioStrh - 8), fourcc("strh"));
  const StreamHeader audio = decodeStreamHeader(&b[audioStrh]);
  // An audio stream's length counts samples: 2 blocks × 320 samples each.
  EXPECT_EQ(audio.length, 640u);
  EXPECT_EQ(audio.suggestedBufferSize, 65u);
}

// An open file is checked before close() runs. The headers on disk hold zero sizes and lengths
// until close, while the writer's in-memory counters keep up with what has been written.
TEST(AviWriterLayoutTest, ProvisionalHeadersUntilClose) {
  TempDir dir;
  const std::string path = dir.file("open.avi");
  auto writer = Writer::create(path);
  ASSERT_TRUE(writer);
  const int video = writer->addStream(videoHeader(), bitmapFormat());
  // Here the headers are written explicitly. Elsewhere the first writeChunk writes them on its
  // own, because no test calls writeHeaders first.
  ASSERT_TRUE(writer->writeHeaders());
  // The header area alone fills the first 2048 bytes.
  EXPECT_EQ(writer->fileSize(), 2048u);
  for (unsigned i = 0; i < 4; ++i) {
    const Bytes frame = pattern(50 + i, i);
    ASSERT_TRUE(writer->writeChunk(video, frame.data(), frame.size(), true));
  }
  // The length is counted in memory even though the on-disk header still says 0.
  EXPECT_EQ(writer->length(video), 4u);

  const Bytes b = readBytes(path);
  EXPECT_EQ(b.size(), writer->fileSize());
  // A zero RIFF size and a zero movi size tell a reader to read to the end of the file. This is
  // what keeps a file left by a crash readable.
  EXPECT_EQ(at32(b, 4), 0u) << "RIFF size: to the end of the file";
  EXPECT_EQ(at32(b, 2040), 0u) << "movi size: to the end of the file";
  EXPECT_EQ(decodeMainHeader(&b[32]).totalFrames, 0u);
  // kHasIndex is set only when close() appends idx1.
  EXPECT_EQ(decodeMainHeader(&b[32]).flags, kIsInterleaved) << "no index yet";
  EXPECT_EQ(decodeStreamHeader(&b[108]).length, 0u);
  EXPECT_EQ(at32(b, 132), 300000u);

  // A crash: the writer goes away without close(); what was written stays readable.
  writer.reset();
  // readFile is given an error string so that a failed parse reports its reason.
  std::string error;
  const auto info = readFile(path, &error);
  ASSERT_TRUE(info) << error;
  // Without idx1 the chunks are found by walking the movi list, and all four are recovered.
  EXPECT_FALSE(info->hasIndex);
  ASSERT_EQ(info->chunks.size(), 4u);
  const Bytes after = readBytes(path);
  for (unsigned i = 0; i < 4; ++i) {
    const Chunk& c = info->chunks[i];
    EXPECT_EQ(c.size, 50 + i);
    // A chunk's offset points at its data, past the 8-byte header, since the bytes there must
    // equal the written pattern.
    EXPECT_EQ(Bytes(after.begin() + static_cast<long>(c.offset),
                    after.begin() + static_cast<long>(c.offset + c.size)),
              pattern(50 + i, i));
  }
}

// Two writers receive the same chunks. Only the first has its running headers refreshed in
// between, and closing must make the two files byte-identical.
TEST(AviWriterLayoutTest, RunningHeadersSayWhatIsWrittenAndLeaveTheCloseUnchanged) {
  TempDir dir;
  const std::string refreshed = dir.file("refreshed.avi");
  const std::string plain = dir.file("plain.avi");
  std::unique_ptr<Writer> writers[2] = {Writer::create(refreshed), Writer::create(plain)};
  for (auto& w : writers) {
    ASSERT_TRUE(w);
    w->addStream(videoHeader(), bitmapFormat());
    w->addStream(gsmHeader(), gsmFormat());
  }
  const auto write = [&](unsigned from, unsigned to) {
    for (auto& w : writers) {
      for (unsigned i = from; i < to; ++i) {
        const Bytes frame = pattern(40 + i, i);
        // Stream 0 is video, a key frame every third chunk. Stream 1 is GSM blocks, each counted
        // as 1 sample.
        ASSERT_TRUE(w->writeChunk(0, frame.data(), frame.size(), i % 3 == 0));
        const Bytes block = pattern(65, 100 + i);
        ASSERT_TRUE(w->writeChunk(1, block.data(), block.size(), true, 1));
      }
    }
  };
  write(0, 5);
  const std::uint64_t sizeBefore = writers[0]->fileSize();
  // The refresh rewrites header fields in place at their fixed offsets. It passes a new video rate
  // value.
  ASSERT_TRUE(writers[0]->updateRunningHeaders(0x0A0B0C));

  Bytes b = readBytes(refreshed);
  // The refresh only overwrites bytes already in the file; the end of the file does not move.
  EXPECT_EQ(b.size(), sizeBefore) << "nothing appended";
  EXPECT_EQ(at32(b, 4), 0u) << "RIFF size: still to the end of the file";
  EXPECT_EQ(at32(b, 2040), 0u) << "movi size: still to the end of the file";
  EXPECT_EQ(decodeMainHeader(&b[32]).totalFrames, 5u);
  EXPECT_EQ(decodeMainHeader(&b[32]).flags, kIsInterleaved) << "no index yet";
  // After five chunks per stream, the video length is 5 frames and the audio length is 5 × 1
  // sample.
  EXPECT_EQ(decodeStreamHeader(&b[108]).length, 5u);
  // The original rate 300000 is 0x000493E0. Its top byte (0) is kept, and the low three bytes take
  // the value passed in.
  EXPECT_EQ(at32(b, 132), 0x000A0B0Cu) << "low three bytes carry the rate, the fourth as it was";
  // This is the same 250 as in the finished-file test, written as a sum starting from 108.
  const std::size_t audioStrh = 108 + 56 + 8 + 58 + 12 + 8;
  ASSERT_EQ(fourccText(at32(b, audioStrh - 8)), "strh");
  EXPECT_EQ(decodeStreamHeader(&b[audioStrh]).length, 5u);

  // Appending goes on where it was, and close() writes the same file as without refreshes.
  write(5, 9);
  for (auto& w : writers) ASSERT_TRUE(w->close());
  // The files can only match if close() replaces the refreshed rate with the stream's own 300000
  // and writes all other final values the same way in both writers.
  EXPECT_EQ(readBytes(refreshed), readBytes(plain));
  // This writer has no streams and has written nothing, so no header area exists on disk to
  // rewrite.
  EXPECT_FALSE(Writer::create(dir.file("unused.avi"))->updateRunningHeaders())
      << "nothing to update before the headers are written";
}

// The first chunk sits at the smallest multiple of 2048 that leaves room after the headers. For
// example, 172 + 1856 + 8 + 12 = 2048 still fits, while 1857 (with its pad byte) reaches 2050 and
// moves the chunk to 4096. 5000 gives 5192, which rounds up to 6144.
TEST(AviWriterLayoutTest, HeaderAreaGrowsToTheNextAlignment) {
  // One stream's headers end at 172 + format size; the JUNK head (8) and the movi LIST head
  // (12) must still fit before the first chunk.
  const struct {
    std::size_t formatSize;
    std::uint64_t firstChunk;
  } cases[] = {{58, 2048}, {1856, 2048}, {1857, 4096}, {1858, 4096}, {5000, 6144}};
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formatSize);
    const std::string path = dir.file("area.avi");
    auto writer = Writer::create(path);
    ASSERT_TRUE(writer);
    Bytes format = pattern(c.formatSize, 3);
    // The pattern bytes would otherwise fill the compression field with arbitrary values. MJPG
    // makes it a compressed stream, so its chunks carry 'dc'.
    store32(&format[16], fourcc("MJPG"));
    const int video = writer->addStream(videoHeader(), format);
    const Bytes frame = pattern(10, 1);
    ASSERT_TRUE(writer->writeChunk(video, frame.data(), frame.size(), true));
    ASSERT_TRUE(writer->close());

    const Bytes b = readBytes(path);
    EXPECT_EQ(at32(b, c.firstChunk - 12), fourcc("LIST"));
    EXPECT_EQ(at32(b, c.firstChunk - 4), fourcc("movi"));
    EXPECT_EQ(at32(b, c.firstChunk), fourcc("00dc"));
    const auto info = readFile(path);
    ASSERT_TRUE(info);
    ASSERT_EQ(info->streams.size(), 1u);
    // The format comes back exactly as given, with no truncation when it is large.
    EXPECT_EQ(info->streams[0].format, format);
    // moviOffset is the position of the 'movi' fourcc, 4 bytes before the first chunk.
    EXPECT_EQ(info->moviOffset, c.firstChunk - 4);
    EXPECT_TRUE(info->indexMatchesMovi);
  }
}

TEST(AviWriterTest, ChunkIdsTellStreamAndKind) {
  TempDir dir;
  const std::string path = dir.file("ids.avi");
  auto writer = Writer::create(path);
  ASSERT_TRUE(writer);
  // Stream 0 compressed video, 1 uncompressed video, 2 audio, 3..11 more compressed video so
  // that stream 11 needs both digits.
  ASSERT_EQ(writer->addStream(videoHeader(), bitmapFormat()), 0);
  // A zero compression field makes the stream uncompressed video, whose chunk id ends in 'db'
  // instead of 'dc'.
  ASSERT_EQ(writer->addStream(videoHeader(0), bitmapFormat(0)), 1);
  ASSERT_EQ(writer->addStream(gsmHeader(), gsmFormat()), 2);
  // Twelve streams in total, so that the last one has index 11 and both digits of the id are used.
  for (int i = 3; i < 12; ++i) ASSERT_EQ(writer->addStream(videoHeader(), bitmapFormat()), i);
  const Bytes data = pattern(7, 0);
  for (int stream : {0, 1, 2, 11}) {
    // Every chunk is written as not key. The audio chunk still comes back as key.
    ASSERT_TRUE(writer->writeChunk(stream, data.data(), data.size(), false));
  }
  ASSERT_TRUE(writer->close());

  const auto info = readFile(path);
  ASSERT_TRUE(info);
  ASSERT_EQ(info->chunks.size(), 4u);
  const struct {
    const char* id;
    int stream;
    bool key;
  } expected[] = {{"00dc", 0, false}, {"01db", 1, false}, {"02wb", 2, true}, {"11dc", 11, false}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(fourccText(info->chunks[i].id), expected[i].id);
    EXPECT_EQ(info->chunks[i].stream, expected[i].stream);
    EXPECT_EQ(info->chunks[i].keyFrame, expected[i].key) << "audio chunks are always key";
  }
}

// 600 chunks of mixed sizes and streams must read back with the right id, key flag and bytes. The
// headers must end up with the counts and the largest video size.
TEST(AviWriterTest, ManyChunksOfAnySizeReadBackExactly) {
  TempDir dir;
  const std::string path = dir.file("many.avi");
  auto writer = Writer::create(path);
  ASSERT_TRUE(writer);
  const int video = writer->addStream(videoHeader(fourcc("H264")), bitmapFormat(fourcc("H264")));
  const int audio = writer->addStream(gsmHeader(), gsmFormat());
  // A fixed seed keeps the sizes the same on every run.
  std::mt19937 random(7);
  struct Written {
    std::uint32_t id;
    Bytes data;
    bool key;
  };
  std::vector<Written> written;
  std::uint32_t largestVideo = 0;
  for (unsigned i = 0; i < 600; ++i) {
    // Sizes 0..3000, odd and even, and every 7th chunk audio.
    const bool isAudio = i % 7 == 3;
    // random() % 3001 gives video sizes 0 to 3000, including empty and odd sizes.
    const Bytes data = pattern(isAudio ? 65 : random() % 3001, i);
    // Audio chunks are always key; video is key only every 25th chunk.
    const bool key = isAudio || i % 25 == 0;
    ASSERT_TRUE(writer->writeChunk(isAudio ? audio : video, data.data(), data.size(), key,
                                   isAudio ? 320 : 1));
    written.push_back({fourcc(isAudio ? "01wb" : "00dc"), data, key});
    if (!isAudio) largestVideo = std::max(largestVideo, static_cast<std::uint32_t>(data.size()));
  }
  const std::uint32_t videoFrames = writer->length(video);
  const std::uint32_t audioSamples = writer->length(audio);
  ASSERT_TRUE(writer->close());
  // A closed writer refuses any further chunk.
  EXPECT_FALSE(writer->writeChunk(video, "x", 1, true)) << "closed";

  std::string error;
  const auto info = readFile(path, &error);
  ASSERT_TRUE(info) << error;
  EXPECT_TRUE(info->hasIndex);
  EXPECT_TRUE(info->indexMatchesMovi);
  EXPECT_EQ(info->streams[0].header.length, videoFrames);
  EXPECT_EQ(info->streams[1].header.length, audioSamples);
  EXPECT_EQ(info->main.totalFrames, videoFrames);
  // suggestedBufferSize in avih follows the largest video chunk, since no audio chunk is larger
  // than 65 bytes.
  EXPECT_EQ(info->main.suggestedBufferSize, largestVideo);
  const Bytes b = readBytes(path);
  // movi ends where the idx1 head starts: 8 bytes of head plus 16 bytes per entry before the end
  // of the file.
  EXPECT_EQ(info->moviEnd, b.size() - 8 - 16 * written.size());
  ASSERT_EQ(info->chunks.size(), written.size());
  for (std::size_t i = 0; i < written.size(); ++i) {
    const Chunk& c = info->chunks[i];
    ASSERT_EQ(c.id, written[i].id) << i;
    ASSERT_EQ(c.keyFrame, written[i].key) << i;
    ASSERT_EQ(Bytes(b.begin() + static_cast<long>(c.offset),
                    b.begin() + static_cast<long>(c.offset + c.size)),
              written[i].data)
        << i;
  }
}

// Streams and formats can only change before the first chunk. Bad arguments are refused without
// ending the file, and close works only once.
TEST(AviWriterTest, CallsOutOfOrderAreRefused) {
  TempDir dir;
  const std::string path = dir.file("order.avi");
  auto writer = Writer::create(path);
  ASSERT_TRUE(writer);
  const int video = writer->addStream(videoHeader(), bitmapFormat());
  // Before any chunk, a stream's format can still be replaced; index 5 names no stream.
  EXPECT_TRUE(writer->setFormat(video, bitmapFormat(fourcc("H264"))));
  EXPECT_FALSE(writer->setFormat(5, bitmapFormat()));
  EXPECT_FALSE(writer->writeChunk(1, "x", 1, true)) << "no such stream";
  // A null pointer with a nonzero size is refused.
  EXPECT_FALSE(writer->writeChunk(video, nullptr, 4, true));
  ASSERT_TRUE(writer->writeChunk(video, "", 0, true)) << "an empty frame is a chunk";
  EXPECT_EQ(writer->addStream(gsmHeader(), gsmFormat()), -1) << "after the first sample";
  EXPECT_FALSE(writer->setFormat(video, bitmapFormat()));
  // A format larger than kMaxFormatBytes is refused, whatever the order of calls.
  EXPECT_EQ(writer->addStream(videoHeader(), Bytes(kMaxFormatBytes + 1)), -1);
  ASSERT_TRUE(writer->close());
  EXPECT_FALSE(writer->close());

  const auto info = readFile(path);
  ASSERT_TRUE(info);
  // The file keeps the format set by setFormat, not the one given to addStream.
  EXPECT_EQ(info->streams[0].format, bitmapFormat(fourcc("H264")));
  ASSERT_EQ(info->chunks.size(), 1u);
  EXPECT_EQ(info->chunks[0].size, 0u);
  EXPECT_TRUE(info->indexMatchesMovi);
}

// Closing with no chunks writes the 2048-byte header area and an idx1 head with no entries.
TEST(AviWriterTest, FileWithoutChunksClosesValid) {
  TempDir dir;
  const std::string path = dir.file("empty.avi");
  auto writer = Writer::create(path);
  ASSERT_TRUE(writer);
  writer->addStream(videoHeader(), bitmapFormat());
  ASSERT_TRUE(writer->close());
  const Bytes b = readBytes(path);
  EXPECT_EQ(b.size(), 2048u + 8);
  const auto info = readFile(path);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->hasIndex);
  EXPECT_TRUE(info->indexMatchesMovi);
  EXPECT_TRUE(info->chunks.empty());
}

// flock locks belong to an open file description, so a fresh open() conflicts with the writer's
// lock even in the same process. Only EWOULDBLOCK counts as locked; any other failure, or a file
// that cannot be opened, reports false.
bool lockedElsewhere(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return locked;
}

// The writer holds an exclusive flock from create() until close().
TEST(AviWriterLockTest, HeldFromCreateToClose) {
  TempDir dir;
  const std::string path = dir.file("locked.avi");
  auto writer = Writer::create(path);
  ASSERT_TRUE(writer);
  EXPECT_TRUE(lockedElsewhere(path));
  const int video = writer->addStream(videoHeader(), bitmapFormat());
  ASSERT_TRUE(writer->writeChunk(video, "abc", 3, true));
  EXPECT_TRUE(lockedElsewhere(path));

  // A second writer on the same file is refused and leaves the file as it is.
  const std::uint64_t size = readBytes(path).size();
  // The lock is checked before the file is emptied: a refused create leaves the other writer's
  // bytes as they are.
  EXPECT_FALSE(Writer::create(path));
  EXPECT_EQ(readBytes(path).size(), size);

  ASSERT_TRUE(writer->close());
  // close() releases the lock.
  EXPECT_FALSE(lockedElsewhere(path));
}

TEST(AviWriterLockTest, ReleasedWhenTheWriterGoesWithoutClose) {
  TempDir dir;
  const std::string path = dir.file("crashed.avi");
  auto writer = Writer::create(path);
  ASSERT_TRUE(writer);
  EXPECT_TRUE(lockedElsewhere(path));
  // Destroying the writer closes its descriptor, and with it the lock goes.
  writer.reset();
  EXPECT_FALSE(lockedElsewhere(path));
  // The path can be taken again by a new writer.
  EXPECT_TRUE(Writer::create(path));
}

// chunkFits adds a chunk's 8-byte header and padded data, one more 16-byte entry for each existing
// entry plus one, and the 8-byte idx1 head to fileEnd. It then subtracts the 8-byte RIFF head and
// compares the result with the limit.
TEST(AviRiffLimitTest, ChunkFitsOnlyWithRoomForTheIndex) {
  // The closed file's RIFF size: everything after the 8-byte RIFF head, idx1 included.
  const struct {
    std::uint64_t fileEnd;
    std::uint64_t entries;
    std::uint64_t dataSize;
    bool fits;
  } cases[] = {
      // 2048 + 8 + 100 + 8 + 16 - 8 = 2172 exactly
      {2048, 0, 100, true},
      // Exactly at the 32-bit limit, and one byte past it.
      {kMaxRiffSize - 8 - 1000 - 8 - 16 * 11 + 8, 10, 1000, true},
      {kMaxRiffSize - 8 - 1000 - 8 - 16 * 11 + 9, 10, 1000, false},
      // An odd size counts its pad byte.
      {kMaxRiffSize - 8 - 1000 - 8 - 16 * 11 + 8, 10, 999, true},
      {kMaxRiffSize - 8 - 1000 - 8 - 16 * 11 + 9, 10, 999, false},
      // Far past: a chunk of 4 GiB on its own, or a file already at the limit.
      {2048, 0, 0x100000000ull, false},
      {0xFFFFFFFFull, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.fileEnd) + " " + std::to_string(c.dataSize));
    EXPECT_EQ(chunkFits(c.fileEnd, c.entries, c.dataSize), c.fits);
  }
  // The fourth argument replaces kMaxRiffSize. 2172 is exactly the size needed, and one byte less
  // refuses.
  EXPECT_TRUE(chunkFits(2048, 0, 100, 2172));
  EXPECT_FALSE(chunkFits(2048, 0, 100, 2171));
}

TEST(AviRiffLimitTest, ChunksWrittenTogetherGoAllOrNone) {
  // Room for one more 1000-byte chunk but not for two: the pair is refused whole, and the
  // chunks still go one at a time. Together they lie on disk as separate writes would.
  TempDir dir;
  const std::string together = dir.file("together.avi");
  auto writer = Writer::create(together);
  ASSERT_TRUE(writer);
  const int video = writer->addStream(videoHeader(), bitmapFormat());
  // 1001 pads to 1002, so the padding of a batch is checked along with its sizes.
  const Bytes frame = pattern(1001, 1);  // odd: padded
  const Bytes other = pattern(1000, 2);
  const Writer::ChunkData pair[] = {{video, frame.data(), frame.size(), true, 1},
                                    {video, other.data(), other.size(), false, 1}};
  ASSERT_TRUE(writer->writeChunks(pair, 2));
  EXPECT_EQ(writer->length(video), 2u);
  // This leaves room for one more 1000-byte chunk with its header and three index entries in
  // total, but not for two.
  const std::uint64_t limit = writer->fileSize() + 8 + 1000 + 8 + 3 * 16 - 8;
  // The destructor restores the global limit even when an ASSERT leaves the test early.
  struct Restore {
    ~Restore() { setMaxRiffSizeForTesting(kMaxRiffSize); }
  } restore;
  setMaxRiffSizeForTesting(limit);
  const std::uint64_t size = writer->fileSize();
  const Writer::ChunkData second[] = {{video, other.data(), other.size(), false, 1},
                                      {video, other.data(), other.size(), false, 1}};
  // The limit check covers the whole batch before anything is written, so neither chunk is
  // written.
  EXPECT_FALSE(writer->writeChunks(second, 2));
  EXPECT_EQ(writer->fileSize(), size);
  EXPECT_EQ(readBytes(together).size(), size) << "nothing written";
  // A refused batch also leaves the counters untouched.
  EXPECT_EQ(writer->length(video), 2u);
  EXPECT_TRUE(writer->writeChunks(second, 1));
  ASSERT_TRUE(writer->close());
  // This is reset explicitly so that the second writer runs under the normal limit.
  setMaxRiffSizeForTesting(kMaxRiffSize);

  const std::string apart = dir.file("apart.avi");
  auto single = Writer::create(apart);
  ASSERT_TRUE(single);
  single->addStream(videoHeader(), bitmapFormat());
  // Both writers have a single stream 0, so the first writer's index serves here too.
  ASSERT_TRUE(single->writeChunk(video, frame.data(), frame.size(), true));
  ASSERT_TRUE(single->writeChunk(video, other.data(), other.size(), false));
  ASSERT_TRUE(single->writeChunk(video, other.data(), other.size(), false));
  // The first writer's main header is copied over so that both files carry the same avih before
  // the byte comparison.
  single->mainHeader() = writer->mainHeader();
  ASSERT_TRUE(single->close());
  EXPECT_EQ(readBytes(together), readBytes(apart));
}

TEST(AviRiffLimitTest, ManyChunksAtOnceLieAsSingleWritesAndGoAllOrNone) {
  // More chunks than one writev carries, odd and even sizes, empty ones, two streams: the
  // file is the one single writes make. Past the limit, none of them is written.
  TempDir dir;
  // This makes more chunks than two writev calls carry, so a batch spans several of them.
  const std::size_t count = Writer::kChunksPerWrite * 2 + 37;
  std::vector<Bytes> data;
  // Every 7th chunk is empty; the others are 20 to 60 bytes, odd and even.
  for (std::size_t i = 0; i < count; ++i) data.push_back(pattern(i % 7 == 0 ? 0 : 20 + i % 41, i));
  const std::string together = dir.file("together.avi");
  const std::string apart = dir.file("apart.avi");
  std::unique_ptr<Writer> writers[2] = {Writer::create(together), Writer::create(apart)};
  std::vector<Writer::ChunkData> chunks;
  for (auto& w : writers) {
    ASSERT_TRUE(w);
    w->addStream(videoHeader(), bitmapFormat());
    w->addStream(videoHeader(), bitmapFormat());
  }
  for (std::size_t i = 0; i < count; ++i) {
    // Chunks with i % 3 == 0 go to stream 1, the rest to stream 0.
    const int stream = static_cast<int>(i % 3 == 0);
    chunks.push_back({stream, data[i].data(), data[i].size(), i % 5 == 0, 1});
    ASSERT_TRUE(writers[1]->writeChunk(stream, data[i].data(), data[i].size(), i % 5 == 0));
  }
  ASSERT_TRUE(writers[0]->writeChunks(chunks.data(), chunks.size()));
  // Batched and single writes reach the same file size.
  EXPECT_EQ(writers[0]->fileSize(), writers[1]->fileSize());

  struct Restore {
    ~Restore() { setMaxRiffSizeForTesting(kMaxRiffSize); }
  } restore;
  const std::uint64_t size = writers[0]->fileSize();
  // Room for all but the last chunk of another such batch.
  setMaxRiffSizeForTesting(size * 2 - 2048 + 8 + 16 * count * 2 - 8 - 1);
  EXPECT_FALSE(writers[0]->writeChunks(chunks.data(), chunks.size()));
  // The writer's counters and the file stay at the size before the refused batch.
  EXPECT_EQ(writers[0]->fileSize(), size);
  EXPECT_EQ(readBytes(together).size(), size) << "nothing written";
  setMaxRiffSizeForTesting(kMaxRiffSize);
  for (auto& w : writers) ASSERT_TRUE(w->close());
  EXPECT_EQ(readBytes(together), readBytes(apart));
}

TEST(AviWriterLayoutTest, CreateEmptiesAFileThatHeldSomething) {
  TempDir dir;
  const std::string path = dir.file("old.avi");
  // 5000 bytes stand in the file before the writer opens it.
  writeBytes(path, pattern(5000, 3));
  auto writer = Writer::create(path);
  ASSERT_TRUE(writer);
  // create() empties an existing file before any header is written.
  EXPECT_TRUE(readBytes(path).empty());
}

TEST(AviRiffLimitTest, WriterRefusesTheChunkAndTheFileStaysClosable) {
  TempDir dir;
  const std::string path = dir.file("limit.avi");
  auto writer = Writer::create(path);
  ASSERT_TRUE(writer);
  const int video = writer->addStream(videoHeader(), bitmapFormat());
  const Bytes frame = pattern(1000, 1);
  ASSERT_TRUE(writer->writeChunk(video, frame.data(), frame.size(), true));
  // Room for exactly one more 1000-byte chunk and its entry, and the index.
  const std::uint64_t limit = writer->fileSize() + 8 + 1000 + 8 + 2 * 16 - 8;
  struct Restore {
    ~Restore() { setMaxRiffSizeForTesting(kMaxRiffSize); }
  } restore;
  setMaxRiffSizeForTesting(limit);
  ASSERT_TRUE(writer->writeChunk(video, frame.data(), frame.size(), true));
  const std::uint64_t size = writer->fileSize();
  // Even a 1-byte chunk needs 8 + 2 bytes and another entry, which goes past the limit.
  EXPECT_FALSE(writer->writeChunk(video, frame.data(), 1, true));
  EXPECT_EQ(writer->fileSize(), size);
  // A refused chunk leaves nothing behind on disk.
  EXPECT_EQ(readBytes(path).size(), size) << "nothing written";
  EXPECT_EQ(writer->length(video), 2u);
  ASSERT_TRUE(writer->close());

  const Bytes b = readBytes(path);
  // The closed file's RIFF size reaches the limit exactly, which shows the check reserved just
  // enough room.
  EXPECT_EQ(at32(b, 4), limit);
  const auto info = readFile(path);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->chunks.size(), 2u);
  EXPECT_TRUE(info->indexMatchesMovi);
}

// FFmpeg as the independent reader, with real MJPEG frames and GSM 6.10 blocks.
class AviFfmpegTest : public ::testing::Test {
 protected:
  // SetUp skips the whole fixture when ffmpeg or ffprobe is not installed. Otherwise it encodes
  // five real 160×120 JPEG frames and one second of 8 kHz GSM audio into the temporary folder.
  void SetUp() override {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    std::string out;
    ASSERT_EQ(run("ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=5 -frames:v 5 "
                  "-c:v mjpeg -f image2 " +
                      dir_.file("frame%d.jpg"),
                  &out),
              0)
        << out;
    // image2 numbers its files starting at 1.
    for (int i = 1; i <= 5; ++i)
      frames_.push_back(readBytes(dir_.file("frame" + std::to_string(i) + ".jpg")));
    ASSERT_EQ(run("ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=8000 -t 1 -ac 1 "
                  "-c:a libgsm_ms -f wav " +
                      dir_.file("audio.wav"),
                  &out),
              0)
        << out;
    const Bytes wav = readBytes(dir_.file("audio.wav"));
    // The blocks are the 'data' chunk of the WAV file.
    for (std::size_t i = 12; i + 8 <= wav.size();
         i += 8 + at32(wav, i + 4) + (at32(wav, i + 4) & 1)) {
      if (at32(wav, i) != fourcc("data")) continue;
      // The end is clamped to the file size, so a size field that runs past the file cannot read
      // beyond it.
      const std::size_t end = std::min<std::size_t>(wav.size(), i + 8 + at32(wav, i + 4));
      // Only whole 65-byte blocks are kept; a partial block at the end is dropped.
      for (std::size_t p = i + 8; p + 65 <= end; p += 65)
        gsmBlocks_.emplace_back(wav.begin() + static_cast<long>(p),
                                wav.begin() + static_cast<long>(p + 65));
      break;
    }
    // writeRecording needs two blocks for each of the five frames.
    ASSERT_GE(gsmBlocks_.size(), 10u);
  }

  // Five frames with two GSM blocks after each.
  std::unique_ptr<Writer> writeRecording(const std::string& path) {
    // The open writer is returned so that each test chooses between close() and dropping it as a
    // crash would.
    auto writer = Writer::create(path);
    if (!writer) return nullptr;
    const int video = writer->addStream(videoHeader(), bitmapFormat());
    const int audio = writer->addStream(gsmHeader(), gsmFormat());
    for (std::size_t i = 0; i < frames_.size(); ++i) {
      // Every frame is a key frame; each one is followed by its two audio blocks.
      writer->writeChunk(video, frames_[i].data(), frames_[i].size(), true);
      for (std::size_t j = 0; j < 2; ++j) {
        const Bytes& block = gsmBlocks_[2 * i + j];
        writer->writeChunk(audio, block.data(), block.size(), true, 320);
      }
    }
    return writer;
  }

  std::string probe(const std::string& path) {
    std::string out;
    // -count_frames makes ffprobe decode the streams, so nb_read_frames counts the frames it
    // actually read.
    EXPECT_EQ(run("ffprobe -v error -count_frames -show_streams " + path, &out), 0) << out;
    return out;
  }

  TempDir dir_;
  std::vector<Bytes> frames_;
  std::vector<Bytes> gsmBlocks_;
};

TEST_F(AviFfmpegTest, FinishedFileDecodesWithoutErrors) {
  const std::string path = dir_.file("finished.avi");
  auto writer = writeRecording(path);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->close());
  std::string out;
  // Decoding into the null muxer at log level error prints nothing unless a frame fails to decode.
  EXPECT_EQ(run("ffmpeg -v error -i " + path + " -f null -", &out), 0);
  EXPECT_EQ(out, "");
  const std::string streams = probe(path);
  EXPECT_NE(streams.find("codec_name=mjpeg"), std::string::npos) << streams;
  EXPECT_NE(streams.find("nb_read_frames=5"), std::string::npos) << streams;
  EXPECT_NE(streams.find("codec_name=gsm_ms"), std::string::npos) << streams;
  // The frame rate comes from the header: 300000 / 10000 = 30.
  EXPECT_NE(streams.find("r_frame_rate=30/1"), std::string::npos) << streams;
}

TEST_F(AviFfmpegTest, FileLeftByACrashShowsItsFrames) {
  const std::string path = dir_.file("crashed.avi");
  auto writer = writeRecording(path);
  ASSERT_TRUE(writer);
  // Without close() there is no index and the sizes are zero, so ffprobe must find the frames by
  // reading to the end of the file.
  writer.reset();
  const std::string streams = probe(path);
  EXPECT_NE(streams.find("codec_type=video"), std::string::npos) << streams;
  // All five frames are still found in the file.
  EXPECT_NE(streams.find("nb_read_frames=5"), std::string::npos) << streams;
  EXPECT_NE(streams.find("codec_type=audio"), std::string::npos) << streams;
}

}  // namespace
}  // namespace avi::test
