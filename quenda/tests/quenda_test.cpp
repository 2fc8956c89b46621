// The recording writer through its exports, as a camera driver calls them; files checked
// by FFmpeg's tools and our AVI reader.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "avi/avi_file.h"
#include "platform/caltime.h"
#include "quenda.h"
#include "test_streams.h"
#include "tests/support/temp_dir.h"

namespace quenda {
namespace {

namespace fs = std::filesystem;
using testing::encodeStream;
using testing::EncodedStream;

// The fake clock, in whole seconds, that the library reads through QND_SetTimeSource. Tests only
// ever move it forward by one second at a time. It is atomic so it can be read from any thread
// while a test moves it.
std::atomic<std::int64_t> g_now{0};
std::int64_t fakeNow() { return g_now.load(); }

// Turns local calendar text into Unix seconds. The text must parse, because the optional result is
// dereferenced without a check.
std::int64_t localSeconds(const char* text) {
  return platform::CalendarTime::parse(text)->toUnixSeconds();
}

// Builds the name the library is expected to give a file: fourteen digits of date and time, then
// the slot plus one, then ".avi". For example, 2011-12-31 23:59:58 with slot 4 gives
// "2011123123595805.avi". Slot 129 gives "...58130.avi", because %02d sets only a minimum width.
std::string nameFor(std::int64_t seconds, int slot) {
  const auto t = platform::CalendarTime::fromUnixSeconds(seconds);
  char name[64];
  std::snprintf(name, sizeof name, "%04d%02d%02d%02d%02d%02d%02d.avi", t.year, t.month, t.day,
                t.hour, t.minute, t.second, slot + 1);
  return name;
}

// Compression codes passed as the video format argument of QND_BeginRecord. They are compared with
// what the AVI reader finds in the headers.
constexpr std::uint32_t kH264 = avi::fourcc("H264");
constexpr std::uint32_t kMpg4 = avi::fourcc("MPG4");
constexpr std::uint32_t kMjpg = avi::fourcc("MJPG");
constexpr int kPlain = 'Z';  // a source type that stores frames unchanged

// Long enough for two passes of each trimmer (every 1000 ms and every 300 ms), so a test
// does not depend on when the first pass falls on a loaded machine.
constexpr auto kPreRecordTrimmerPasses = std::chrono::milliseconds(2200);
constexpr auto kKeyFrameTrimmerPasses = std::chrono::milliseconds(800);

// Each test gets a fresh temporary directory and a clock reset to 2012-03-13 06:00:00. The library
// is initialised once for the whole suite, and every slot is closed after each test.
class QuendaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::unsetenv("DISPLAY");  // the frame formats carry the screen's resolution: 96 dpi here
    // QND_Initial succeeds only once per process in the ways that matter, so it runs here rather
    // than in SetUp. The time source is installed before any test creates a recorder.
    ASSERT_EQ(QND_Initial(), 1);
    QND_SetTimeSource(&fakeNow);
  }
  void SetUp() override {
    tmp_.emplace("quenda-test");
    dir_ = tmp_->path();
    // Resetting the clock makes the date part of every generated file name predictable from the
    // test's own arithmetic.
    g_now = localSeconds("2012-03-13 06:00:00");
  }
  void TearDown() override {
    // Closes every slot, whether or not the test used it. Closing an empty slot returns 1, so this
    // is harmless, and a test that stopped early leaves no recorder behind for the next one.
    for (std::uint32_t s = 0; s < QND_SLOT_COUNT; ++s) QND_Close(s);
    // Set QUENDA_KEEP_FILES to keep the temporary directory and its recordings for inspection.
    if (std::getenv("QUENDA_KEEP_FILES")) tmp_->keep();
    tmp_.reset();
  }

  // Pushes frames [from, to) of `stream` at 25 a second of the fake clock, with audio from
  // `audio` (one packet a frame) when given.
  void push(std::uint32_t slot, const EncodedStream& stream, std::size_t from, std::size_t to,
            const std::vector<std::uint8_t>* audio = nullptr) {
    // The clock steps at each multiple of 25 after the first frame pushed. For example, push(s,
    // stream, 0, 250) steps at 25, 50, …, 225, which is nine steps, so the frames span seconds 0
    // to 9.
    for (std::size_t i = from; i < to; ++i) {
      if (i > from && i % 25 == 0) ++g_now;
      const auto& f = stream.frames[i];
      // Key frames are flagged here with 2 and other frames with 0, while some tests pass the flag
      // as 0 or 1. Each frame must be accepted with 1.
      ASSERT_EQ(QND_AddFrame(slot, f.data.data(), static_cast<int32_t>(f.data.size()), f.key ? 2 : 0), 1);
      // One audio packet follows each frame. Its return value is not checked.
      if (audio) QND_AddAudio(slot, audio->data(), static_cast<int32_t>(audio->size()));
    }
  }

  // QND_BeginRecord writes the final path back into its argument, so it gets a writable,
  // zero-filled buffer of the full QND_PATH_BUFFER_SIZE. The copy includes the terminator, and the
  // path must fit.
  std::vector<char> pathBuffer(const std::string& name = "x.avi") {
    std::vector<char> buffer(QND_PATH_BUFFER_SIZE, '\0');
    const std::string path = (dir_ / name).string();
    std::memcpy(buffer.data(), path.c_str(), path.size() + 1);
    return buffer;
  }

  // Sorted, so the order of the files (whose names carry their start times) does not depend on the
  // order of directory entries.
  std::vector<fs::path> files() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::optional<norvik::test::TempDir> tmp_;
  fs::path dir_;
};

// Reads a chunk's bytes from where the AVI reader's offset and size place them. This lets tests
// compare stored data byte for byte with what was pushed.
std::vector<std::uint8_t> chunkBytes(const std::string& file, const avi::Chunk& chunk) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(chunk.offset));
  std::vector<std::uint8_t> data(chunk.size);
  in.read(reinterpret_cast<char*>(data.data()), chunk.size);
  return data;
}

// Keeps only the chunks of one stream. In these files stream 0 is video and stream 1 is audio.
std::vector<avi::Chunk> streamChunks(const avi::FileInfo& info, int stream) {
  std::vector<avi::Chunk> out;
  for (const avi::Chunk& c : info.chunks) {
    if (c.stream == stream) out.push_back(c);
  }
  return out;
}

// Slots 0 and 129 are accepted by every export and slots 130 and 4294967295 are refused, so 129 is
// the highest valid slot. After the loop, slots 0 and 129 each hold a recorder.
TEST_F(QuendaTest, SlotsAreCheckedAndOwned) {
  struct Case {
    std::uint32_t slot;
    int expected;
  } cases[] = {{0, 1}, {129, 1}, {130, 0}, {static_cast<std::uint32_t>(-1), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    EXPECT_EQ(QND_Create(c.slot), c.expected);
    EXPECT_EQ(QND_SetInterval(c.slot, 5), c.expected);
    const unsigned char byte = 0;
    EXPECT_EQ(QND_AddFrame(c.slot, &byte, 1, 0), c.expected);
    EXPECT_EQ(QND_AddAudio(c.slot, &byte, 1), c.expected);
    EXPECT_EQ(QND_AddSPSHEADER(c.slot, &byte, 1), c.expected);
    EXPECT_EQ(QND_AddPPSHEADER(c.slot, &byte, 1), c.expected);
  }
  // A second QND_Create on an occupied slot is refused, and the existing recorder still takes
  // frames.
  EXPECT_EQ(QND_Create(0), 0);  // in use: the first recorder stays
  EXPECT_EQ(QND_AddFrame(0, reinterpret_cast<const unsigned char*>("x"), 1, 0), 1);
  EXPECT_EQ(QND_Close(0), 1);
  // Closing an already empty slot still reports success. After that, frames for the slot are
  // refused until it is created again.
  EXPECT_EQ(QND_Close(0), 1);  // empty slot
  EXPECT_EQ(QND_AddFrame(0, reinterpret_cast<const unsigned char*>("x"), 1, 0), 0);
  EXPECT_EQ(QND_Create(0), 1);
  std::vector<char> path = pathBuffer();
  // Slot 7 was never created, so beginning a record there returns 0.
  EXPECT_EQ(QND_BeginRecord(7, kPlain, path.data(), 0, kMjpg, 176, 144, 0, 8000, 0), 0);
  QND_SetRecord(7, 1);  // refused slots are ignored
  QND_StopRecord(7);
}

// An H.264 stream of 250 frames with a key frame every 50 frames, recorded without pre-record. The
// parameter sets are handed over before any frame.
TEST_F(QuendaTest, H264FileStartsWithItsParameterSets) {
  const EncodedStream stream = encodeStream("H264", 176, 144, 250, 50);
  ASSERT_FALSE(stream.sps.empty());
  ASSERT_EQ(QND_Create(3), 1);
  QND_SetInterval(3, 0);
  QND_AddSPSHEADER(3, stream.sps.data(), static_cast<int32_t>(stream.sps.size()));
  QND_AddPPSHEADER(3, stream.pps.data(), static_cast<int32_t>(stream.pps.size()));
  std::vector<char> path = pathBuffer();
  const std::int64_t start = g_now;
  // One frame is pushed before the record begins. Its arrival second gives the file name, which is
  // nameFor(start, 3), ending in "04.avi".
  push(3, stream, 0, 1);
  ASSERT_EQ(QND_BeginRecord(3, kPlain, path.data(), 0, kH264, 176, 144, 0, 8000, 0), 1);
  EXPECT_EQ(fs::path(path.data()).filename(), nameFor(start, 3));
  push(3, stream, 1, 250);
  QND_StopRecord(3);
  ASSERT_EQ(QND_Close(3), 1);

  const std::string file = path.data();
  auto info = avi::readFile(file);
  ASSERT_TRUE(info.has_value());
  ASSERT_TRUE(info->hasIndex);
  EXPECT_TRUE(info->indexMatchesMovi);
  const auto video = streamChunks(*info, 0);
  // 252 chunks: the two parameter sets, then the 250 frames.
  ASSERT_EQ(video.size(), 252u);
  EXPECT_EQ(chunkBytes(file, video[0]), stream.sps);
  EXPECT_EQ(chunkBytes(file, video[1]), stream.pps);
  EXPECT_EQ(chunkBytes(file, video[2]), stream.frames[0].data);
  // The parameter sets and the first frame are indexed as key frames. The next key frame is frame
  // 50, which sits behind the two parameter-set chunks at index 52.
  EXPECT_TRUE(video[0].keyFrame && video[1].keyFrame && video[2].keyFrame);
  EXPECT_FALSE(video[3].keyFrame);
  EXPECT_TRUE(video[52].keyFrame);
  // 250 frames over the fake seconds 0..9: 252 samples in 9 seconds.
  EXPECT_EQ(info->streams[0].header.rate, 252u * 10000 / 9);
  // With scale 10000 the stored rate works out as 252 × 10000 / 9 = 280000, which is 28 samples a
  // second.
  EXPECT_EQ(info->streams[0].header.scale, 10000u);
  // FFmpeg counts 250 frames, not 252: the parameter-set chunks do not count as pictures.
  EXPECT_EQ(testing::countFrames(file), 250);
  std::string errors;
  EXPECT_TRUE(testing::decodesCleanly(file, &errors)) << errors;
  int status = -1;
  // RECINFO names a checking tool. It runs through a shell with the path in single quotes, and
  // must exit with 0 and print "OK".
  const std::string report = testing::run(std::string(RECINFO) + " '" + file + "'", &status);
  EXPECT_EQ(status, 0) << report;
  EXPECT_NE(report.find("OK"), std::string::npos) << report;
}

// Only frames 4 to 9 are flagged as key frames. The file starts at frame 4, and everything before
// it is dropped.
TEST_F(QuendaTest, LeadingFramesBeforeTheFirstKeyFrameAreDropped) {
  const EncodedStream stream = encodeStream("MJPG", 176, 144, 10, 100);
  ASSERT_EQ(QND_Create(1), 1);
  std::vector<char> path = pathBuffer();
  // Pre-record is on but no frame has arrived yet, so there is no arrival time to name the file
  // after.
  ASSERT_EQ(QND_BeginRecord(1, kPlain, path.data(), 1, kMjpg, 176, 144, 0, 8000, 0), 1);
  // Unchanged path: no frame had arrived.
  EXPECT_EQ(std::string(path.data()), (dir_ / "x.avi").string());
  for (int i = 0; i < 10; ++i) {
    const auto& f = stream.frames[static_cast<std::size_t>(i)];
    QND_AddFrame(1, f.data.data(), static_cast<int32_t>(f.data.size()), i >= 4);
  }
  QND_StopRecord(1);
  QND_Close(1);
  auto info = avi::readFile(path.data());
  ASSERT_TRUE(info.has_value());
  const auto video = streamChunks(*info, 0);
  ASSERT_EQ(video.size(), 6u);
  EXPECT_EQ(chunkBytes(path.data(), video[0]), stream.frames[4].data);
}

// Audio is enabled here (mu-law type 1025), yet no frame ever comes. Stopping therefore leaves the
// directory empty.
TEST_F(QuendaTest, ARecordingWithoutFramesLeavesNoFile) {
  ASSERT_EQ(QND_Create(2), 1);
  std::vector<char> path = pathBuffer();
  ASSERT_EQ(QND_BeginRecord(2, kPlain, path.data(), 0, kMjpg, 176, 144, 1, 8000, 1025), 1);
  QND_StopRecord(2);
  QND_Close(2);
  EXPECT_TRUE(files().empty());
}

// For MPEG-4, a configuration header is put in front of the first frame's chunk. Its size depends
// on the width in these cases: 320 and 704 give 30 bytes, 640 gives 19 bytes ending in 0x87, and
// MJPG gets none.
TEST_F(QuendaTest, ConfigurationHeadersGoInFrontOfTheFirstFrame) {
  struct Case {
    const char* codec;
    std::uint32_t fourcc;
    int source;
    int width, height;
    std::size_t headerBytes;
    std::uint8_t lastHeaderByte;
  } cases[] = {
      {"MPG4", kMpg4, 'S', 320, 240, 30, 0x00},  // the 320x240 sequence header
      {"MPG4", kMpg4, 'H', 704, 576, 30, 0x00},  // any other width: the 160x120 one
      {"MPG4", kMpg4, '8', 640, 240, 19, 0x87},  // chosen by width alone
      {"MJPG", kMjpg, 'S', 320, 240, 0, 0},      // never for motion JPEG
  };
  // Each case uses its own slot (10 to 13) and its own file, c<slot>.avi.
  int slot = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codec) + " " + static_cast<char>(c.source) + " " + std::to_string(c.width));
    const EncodedStream stream = encodeStream(c.codec, c.width, c.height, 3, 100);
    ASSERT_EQ(QND_Create(static_cast<std::uint32_t>(slot)), 1);
    std::vector<char> path = pathBuffer("c" + std::to_string(slot) + ".avi");
    ASSERT_EQ(QND_BeginRecord(static_cast<std::uint32_t>(slot), c.source, path.data(), 0, c.fourcc,
                              c.width, c.height, 0, 8000, 0),
              1);
    push(static_cast<std::uint32_t>(slot), stream, 0, 3);
    QND_StopRecord(static_cast<std::uint32_t>(slot));
    QND_Close(static_cast<std::uint32_t>(slot));
    auto info = avi::readFile(path.data());
    ASSERT_TRUE(info.has_value());
    const auto video = streamChunks(*info, 0);
    ASSERT_EQ(video.size(), 3u);
    const std::vector<std::uint8_t> first = chunkBytes(path.data(), video[0]);
    // The first chunk is the header followed by the first frame's bytes, unchanged.
    ASSERT_EQ(first.size(), c.headerBytes + stream.frames[0].data.size());
    if (c.headerBytes > 0) {
      // The byte at offset 3 is expected to be 0xB0 for source 'S' or a 30-byte header, and 0x00
      // otherwise, which here means the 19-byte case.
      EXPECT_EQ(first[3], c.source == 'S' || c.headerBytes == 30 ? 0xB0 : 0x00);
      EXPECT_EQ(first[c.headerBytes - 1], c.lastHeaderByte);
    }
    EXPECT_TRUE(std::equal(stream.frames[0].data.begin(), stream.frames[0].data.end(),
                           first.begin() + static_cast<std::ptrdiff_t>(c.headerBytes)));
    // Only the first chunk carries the header; the second chunk is the frame alone.
    EXPECT_EQ(chunkBytes(path.data(), video[1]), stream.frames[1].data);
    ++slot;
  }
}

// Source type 'C' hands raw pictures to a compressor chosen by fourcc. XVID and MPG4 both produce
// mpeg4. An unknown code is refused with QND_ERR_COMPRESSOR and creates no file.
TEST_F(QuendaTest, RawFramesAreCompressedByFourcc) {
  struct Case {
    const char* fourcc;
    int expected;
    const char* codec;
  } cases[] = {{"MJPG", 1, "mjpeg"}, {"H264", 1, "h264"}, {"MPG4", 1, "mpeg4"}, {"XVID", 1, "mpeg4"},
               {"ABCD", QND_ERR_COMPRESSOR, nullptr}};
  int slot = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fourcc);
    const auto s = static_cast<std::uint32_t>(slot++);
    ASSERT_EQ(QND_Create(s), 1);
    std::vector<char> path = pathBuffer(std::string(c.fourcc) + ".avi");
    // avi::fourcc is called with a four-letter literal elsewhere. The cast presents the table's
    // pointer as that kind of five-char array.
    const std::uint32_t code = avi::fourcc(*reinterpret_cast<const char(*)[5]>(c.fourcc));
    ASSERT_EQ(QND_BeginRecord(s, 'C', path.data(), 0, code, 176, 144, 0, 8000, 0), c.expected);
    if (c.expected != 1) {
      EXPECT_FALSE(fs::exists(path.data()));
      continue;
    }
    // Thirty raw 176x144 pictures, flagged as key frames every tenth picture, with the clock
    // stepping once at picture 25.
    for (int i = 0; i < 30; ++i) {
      if (i > 0 && i % 25 == 0) ++g_now;
      std::vector<std::uint8_t> raw = testing::rawFrame(176, 144, i);
      QND_AddFrame(s, raw.data(), static_cast<int32_t>(raw.size()), i % 10 == 0);
    }
    // A frame shorter than one picture is refused, not read past.
    const std::vector<std::uint8_t> shortFrame(100, 0);
    QND_AddFrame(s, shortFrame.data(), 100, 1);
    QND_StopRecord(s);
    QND_Close(s);
    EXPECT_EQ(testing::probe(path.data(), "v:0", "codec_name"), c.codec);
    // FFmpeg's count of 30 shows the short frame added after the loop was not stored.
    EXPECT_EQ(testing::countFrames(path.data()), 30);
    std::string errors;
    EXPECT_TRUE(testing::decodesCleanly(path.data(), &errors)) << errors;
  }
}

// Makes 16-bit little-endian PCM: a 440 Hz tone with amplitude 8000, taking two bytes a sample.
// For example, 320 samples make 640 bytes, which is 40 ms at 8000 Hz.
std::vector<std::uint8_t> pcmSine(std::size_t samples, int rate) {
  std::vector<std::uint8_t> out(samples * 2);
  for (std::size_t i = 0; i < samples; ++i) {
    const auto v = static_cast<std::int16_t>(8000 * std::sin(2 * 3.14159265 * 440 * static_cast<double>(i) / rate));
    out[2 * i] = static_cast<std::uint8_t>(v & 0xFF);
    out[2 * i + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
  }
  return out;
}

// Expected header values per audio type. Mu-law stores 8000 bytes a second. G.726 stores 4000
// bytes a second, which is four bits per sample at 8000 Hz. Type 1024 PCM is kept as 2-byte
// samples for source '8' (16000 × 2 = 32000). For the other sources it becomes 65-byte GSM blocks
// of 320 samples, so 8000 Hz gives 1625/65 = 25 blocks a second and 16000 Hz gives 3250/65 = 50.
TEST_F(QuendaTest, AudioIsStoredOrConvertedByType) {
  struct Case {
    const char* what;
    int source;
    int audioType;
    int sampleRate;
    std::vector<std::uint8_t> packet;
    const char* codec;
    std::uint32_t scale, rate, sampleSize;
  } cases[] = {
      {"mu-law", kPlain, 1025, 8000, std::vector<std::uint8_t>(320, 0x55), "pcm_mulaw", 1, 8000, 1},
      {"G.726", kPlain, 69, 8000, std::vector<std::uint8_t>(160, 0x3C), "adpcm_g726", 1, 4000, 1},
      {"PCM kept", '8', 1024, 16000, pcmSine(640, 16000), "pcm_s16le", 2, 32000, 2},
      {"GSM", kPlain, 1024, 8000, pcmSine(320, 8000), "gsm_ms", 65, 1625, 65},
      {"GSM rate-derived", 'S', 1024, 16000, pcmSine(320, 16000), "gsm_ms", 65, 3250, 65},
  };
  // Fifty frames, each followed by one audio packet from the case.
  const EncodedStream stream = encodeStream("MJPG", 176, 144, 50, 1);
  int slot = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto s = static_cast<std::uint32_t>(slot++);
    ASSERT_EQ(QND_Create(s), 1);
    std::vector<char> path = pathBuffer(std::string("a") + std::to_string(s) + ".avi");
    ASSERT_EQ(QND_BeginRecord(s, c.source, path.data(), 0, kMjpg, 176, 144, 1, c.sampleRate, c.audioType), 1);
    push(s, stream, 0, 50, &c.packet);
    QND_StopRecord(s);
    QND_Close(s);
    auto info = avi::readFile(path.data());
    ASSERT_TRUE(info.has_value());
    // Two streams: video, then audio.
    ASSERT_EQ(info->streams.size(), 2u);
    const avi::StreamHeader& audio = info->streams[1].header;
    EXPECT_EQ(audio.type, avi::fourcc("auds"));
    EXPECT_EQ(audio.scale, c.scale);
    EXPECT_EQ(audio.rate, c.rate);
    EXPECT_EQ(audio.sampleSize, c.sampleSize);
    EXPECT_EQ(testing::probe(path.data(), "a:0", "codec_name"), c.codec);
    std::string errors;
    EXPECT_TRUE(testing::decodesCleanly(path.data(), &errors)) << errors;
  }
}

// Every frame is flagged as a key frame and the clock never moves, so the only timing information
// is the audio.
TEST_F(QuendaTest, AudioLengthSetsTheStoredFrameRate) {
  // 900 frames and 30 s of GSM audio (750 blocks): 30.0 frames a second whatever the clock.
  const EncodedStream stream = encodeStream("MJPG", 176, 144, 1, 1);
  const std::vector<std::uint8_t> block = pcmSine(320, 8000);
  ASSERT_EQ(QND_Create(40), 1);
  std::vector<char> path = pathBuffer();
  ASSERT_EQ(QND_BeginRecord(40, kPlain, path.data(), 0, kMjpg, 176, 144, 1, 8000, 1024), 1);
  for (int i = 0; i < 900; ++i) {
    const auto& f = stream.frames[0];
    QND_AddFrame(40, f.data.data(), static_cast<int32_t>(f.data.size()), 1);
    // Audio goes with five of every six frames: 900 × 5/6 = 750 GSM blocks. At 25 blocks a second
    // that is 30 s, and 900 frames over 30 s is 30 frames a second.
    if (i % 6 < 5) QND_AddAudio(40, block.data(), static_cast<int32_t>(block.size()));
  }
  QND_StopRecord(40);
  QND_Close(40);
  auto info = avi::readFile(path.data());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->streams[1].header.length, 750u);
  EXPECT_EQ(info->streams[0].header.length, 900u);
  // 30 frames a second at scale 10000 gives 300000.
  EXPECT_EQ(info->streams[0].header.rate, 300000u);
}

// The clock is set to the last seconds of a year. A path to a file keeps its directory but takes
// the generated name, and a path ending in "/" is taken as the directory. A bare name resolves
// against the current directory and comes back relative. A path under a 240-character directory is
// refused.
TEST_F(QuendaTest, FileNamesAndThePathBuffer) {
  const EncodedStream stream = encodeStream("MJPG", 176, 144, 2, 1);
  g_now = localSeconds("2011-12-31 23:59:58");
  struct Case {
    std::uint32_t slot;
    std::string path;
    std::string expected;  // "" : refused with -1 and the buffer unchanged
  } cases[] = {
      {4, (dir_ / "x.avi").string(), (dir_ / "2011123123595805.avi").string()},
      {129, (dir_ / "sub.dir/").string(), (dir_ / "sub.dir" / "20111231235958130.avi").string()},
      {5, "bare.avi", "2011123123595806.avi"},
      {6, "/" + std::string(240, 'd') + "/x.avi", ""},
  };
  // The directory named by the trailing-slash case must exist beforehand.
  fs::create_directories(dir_ / "sub.dir");
  const fs::path cwd = fs::current_path();
  // The working directory is moved into the test directory, so the bare name creates its file
  // there. It is restored after the loop.
  fs::current_path(dir_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_EQ(QND_Create(c.slot), 1);
    // With pre-record on, one pushed frame supplies the arrival second used in the name.
    push(c.slot, stream, 0, 1);
    std::vector<char> buffer(QND_PATH_BUFFER_SIZE, '\0');
    std::memcpy(buffer.data(), c.path.c_str(), c.path.size() + 1);
    const int result = QND_BeginRecord(c.slot, kPlain, buffer.data(), 1, kMjpg, 176, 144, 0, 8000, 0);
    if (c.expected.empty()) {
      EXPECT_EQ(result, QND_ERR_FILE);
      EXPECT_EQ(std::string(buffer.data()), c.path);
    } else {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(std::string(buffer.data()), c.expected);
    }
    QND_StopRecord(c.slot);
    QND_Close(c.slot);
    if (!c.expected.empty()) {
      // The name written back into the buffer is where the file actually exists after stopping.
      EXPECT_TRUE(fs::exists(c.expected));
    }
  }
  fs::current_path(cwd);
  // An empty path is refused.
  ASSERT_EQ(QND_Create(7), 1);
  char empty[QND_PATH_BUFFER_SIZE] = "";
  EXPECT_EQ(QND_BeginRecord(7, kPlain, empty, 0, kMjpg, 176, 144, 0, 8000, 0), QND_ERR_FILE);
  // A frame size the table lacks cannot be stored unchanged.
  std::vector<char> path = pathBuffer();
  // Slot 7 is still usable after its refused empty path. 800x480 is refused with
  // QND_ERR_VIDEO_FORMAT.
  EXPECT_EQ(QND_BeginRecord(7, kPlain, path.data(), 0, kMjpg, 800, 480, 0, 8000, 0), QND_ERR_VIDEO_FORMAT);
}

TEST_F(QuendaTest, PreRecordStartsAtTheKeyFrameThatOpensTheWindow) {
  // Window 10 s, a key frame every 2 s, 30 s buffered: the newest key frame at least 10 s
  // old is the one of second 18.
  const EncodedStream stream = encodeStream("MJPG", 176, 144, 750, 50);
  ASSERT_EQ(QND_Create(50), 1);
  QND_SetInterval(50, 10);
  const std::int64_t start = g_now;
  push(50, stream, 0, 750);
  // Real time passes so the trimmers run and drop the frames older than the window before
  // recording begins.
  std::this_thread::sleep_for(kPreRecordTrimmerPasses);
  std::vector<char> path = pathBuffer();
  ASSERT_EQ(QND_BeginRecord(50, kPlain, path.data(), 1, kMjpg, 176, 144, 0, 8000, 0), 1);
  // The name carries second 18, the arrival second of the first frame kept.
  EXPECT_EQ(fs::path(path.data()).filename(), nameFor(start + 18, 50));
  // Stopping at once means the file holds only what the buffer kept.
  QND_StopRecord(50);
  QND_Close(50);
  auto info = avi::readFile(path.data());
  ASSERT_TRUE(info.has_value());
  const auto video = streamChunks(*info, 0);
  // 300 frames from frame 450 (18 × 25) through frame 749.
  ASSERT_EQ(video.size(), 300u);  // seconds 18..29
  EXPECT_EQ(chunkBytes(path.data(), video[0]), stream.frames[450].data);
}

// The interval is 10 s, but pre-record is off, so only the newest key frame and what follows it
// reach the file.
TEST_F(QuendaTest, WithoutPreRecordTheFileStartsAtTheNewestKeyFrame) {
  const EncodedStream stream = encodeStream("MJPG", 176, 144, 200, 50);
  ASSERT_EQ(QND_Create(51), 1);
  QND_SetInterval(51, 10);
  // By the time the record begins, frames 100 to 119 are all that lies from the newest key frame
  // onward.
  push(51, stream, 0, 120);  // key frames at 0, 50, 100
  std::this_thread::sleep_for(kKeyFrameTrimmerPasses);
  std::vector<char> path = pathBuffer();
  ASSERT_EQ(QND_BeginRecord(51, kPlain, path.data(), 0, kMjpg, 176, 144, 0, 8000, 0), 1);
  push(51, stream, 120, 200);
  QND_StopRecord(51);
  QND_Close(51);
  auto info = avi::readFile(path.data());
  ASSERT_TRUE(info.has_value());
  const auto video = streamChunks(*info, 0);
  ASSERT_EQ(video.size(), 100u);  // frames 100..199, none twice, none lost
  // Checking every seventh chunk samples the whole file. A frame duplicated or lost would shift
  // the frames after it, and the samples after that point would no longer match.
  for (std::size_t i = 0; i < video.size(); i += 7) {
    EXPECT_EQ(chunkBytes(path.data(), video[i]), stream.frames[100 + i].data) << i;
  }
}

// Interval 4 with pre-record on. Frames 0 to 99 are recorded, then 500 frames are pushed while
// paused, then 100 more after resuming.
TEST_F(QuendaTest, PauseAndResumeWriteIntoTheSameFile) {
  const EncodedStream stream = encodeStream("MJPG", 176, 144, 1000, 50);
  ASSERT_EQ(QND_Create(60), 1);
  QND_SetInterval(60, 4);
  push(60, stream, 0, 1);
  std::vector<char> path = pathBuffer();
  ASSERT_EQ(QND_BeginRecord(60, kPlain, path.data(), 1, kMjpg, 176, 144, 0, 8000, 0), 1);
  push(60, stream, 1, 100);
  // Real time lets the writer empty its queue before the pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // drained
  QND_SetRecord(60, 0);
  QND_SetRecord(60, 0);  // a second pause changes nothing
  push(60, stream, 100, 600);  // 20 s paused
  std::this_thread::sleep_for(kPreRecordTrimmerPasses);  // the window is trimmed
  QND_SetRecord(60, 1);
  push(60, stream, 600, 700);
  QND_StopRecord(60);
  QND_Close(60);
  // Resuming writes into the same file rather than opening a new one.
  ASSERT_EQ(files().size(), 1u);
  auto info = avi::readFile(path.data());
  ASSERT_TRUE(info.has_value());
  const auto video = streamChunks(*info, 0);
  // Frames 0..99, then the window before the resume from its key frame (second 18 of the
  // pause: frame 450 is the newest key frame at least 4 s before second 23), then 600..699.
  ASSERT_EQ(video.size(), 100u + 150u + 100u);
  EXPECT_EQ(chunkBytes(path.data(), video[99]), stream.frames[99].data);
  // After frame 99, the file picks up at frame 450, the key frame that opens the window before the
  // resume. The 150 frames 450 to 599 come before frame 600.
  EXPECT_EQ(chunkBytes(path.data(), video[100]), stream.frames[450].data);
  EXPECT_EQ(chunkBytes(path.data(), video[349]), stream.frames[699].data);
}

// Each pair pushes one key frame (every tenth frame) and its nine followers, all at one clock
// second.
TEST_F(QuendaTest, SixQuickBeginStopPairsGiveSixFiles) {
  const EncodedStream stream = encodeStream("MJPG", 176, 144, 60, 10);
  ASSERT_EQ(QND_Create(70), 1);
  QND_SetInterval(70, 0);
  for (int pair = 0; pair < 6; ++pair) {
    std::vector<char> path = pathBuffer();
    push(70, stream, static_cast<std::size_t>(pair * 10), static_cast<std::size_t>(pair * 10 + 1));
    // The key-frame buffer moves on to this pair's key frame, so each file has its own name.
    std::this_thread::sleep_for(kKeyFrameTrimmerPasses);
    ASSERT_EQ(QND_BeginRecord(70, kPlain, path.data(), 0, kMjpg, 176, 144, 0, 8000, 0), 1) << pair;
    push(70, stream, static_cast<std::size_t>(pair * 10 + 1), static_cast<std::size_t>(pair * 10 + 10));
    QND_StopRecord(70);
    // Each pair begins in a new second, so with the same slot the six names differ.
    ++g_now;
  }
  QND_Close(70);
  const auto names = files();
  ASSERT_EQ(names.size(), 6u);
  for (const auto& file : names) {
    SCOPED_TRACE(file.string());
    auto info = avi::readFile(file.string());
    ASSERT_TRUE(info.has_value());
    EXPECT_TRUE(info->hasIndex);
    // Each file is finalised with an index and holds exactly its own ten frames.
    EXPECT_EQ(streamChunks(*info, 0).size(), 10u);
  }
}

// QND_Close alone, with no stop before it, still writes the index and every frame.
TEST_F(QuendaTest, ClosingTheSlotWhileWritingFinalisesTheFile) {
  const EncodedStream stream = encodeStream("MJPG", 176, 144, 300, 25);
  ASSERT_EQ(QND_Create(80), 1);
  std::vector<char> path = pathBuffer();
  push(80, stream, 0, 1);
  ASSERT_EQ(QND_BeginRecord(80, kPlain, path.data(), 1, kMjpg, 176, 144, 0, 8000, 0), 1);
  push(80, stream, 1, 300);
  ASSERT_EQ(QND_Close(80), 1);  // nothing stopped before
  auto info = avi::readFile(path.data());
  ASSERT_TRUE(info.has_value());
  EXPECT_TRUE(info->hasIndex);
  EXPECT_EQ(streamChunks(*info, 0).size(), 300u);
  EXPECT_EQ(testing::countFrames(path.data()), 300);
}

TEST_F(QuendaTest, AFileCutOffByACrashKeepsItsHeadersAndFrames) {
  const EncodedStream stream = encodeStream("MJPG", 176, 144, 100, 25);
  std::vector<char> path = pathBuffer();
  // Only the child records. It writes the rewritten path to name.txt because the parent's copy of
  // the buffer is never changed.
  const pid_t child = ::fork();
  if (child == 0) {
    QND_Create(90);
    push(90, stream, 0, 1);
    QND_BeginRecord(90, kPlain, path.data(), 1, kMjpg, 176, 144, 0, 8000, 0);
    std::ofstream((dir_ / "name.txt").string()) << path.data();
    push(90, stream, 1, 100);
    // Real time passes so the writer can put most frames on disk before the crash.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    ::raise(SIGSEGV);  // the fatal handler ends the process at once
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // The library's fatal-signal handling ends the child with exit status 255 rather than death by
  // the signal.
  EXPECT_EQ(WEXITSTATUS(status), 255);
  std::string file;
  std::ifstream((dir_ / "name.txt").string()) >> file;
  auto info = avi::readFile(file);
  ASSERT_TRUE(info.has_value());
  // No index, because finalisation never ran. The reader still finds the chunks that were written.
  EXPECT_FALSE(info->hasIndex);
  const std::size_t written = streamChunks(*info, 0).size();
  EXPECT_GT(written, 50u);
  // Every chunk the reader found is a whole frame that FFmpeg counts.
  EXPECT_EQ(testing::countFrames(file), static_cast<int>(written));
}

// What the header of a file being written claims: video length, avih total frames and the
// rate bytes 132-134, read without disturbing the writer.
struct OpenHeader {
  std::uint32_t videoLength = 0;
  std::uint32_t totalFrames = 0;
  // The rate is masked to its low 24 bits, the three bytes the struct's comment names.
  std::uint32_t rate = 0;
  std::uint32_t present = 0;  // complete video chunks in the file
};

// Reads both the stream timing and the file. If either fails, it returns all zeros, which the
// polling loops treat as "not yet".
OpenHeader openHeader(const std::string& path) {
  OpenHeader h;
  const std::optional<avi::StreamTiming> t = avi::readStreamTiming(path);
  const std::optional<avi::FileInfo> info = avi::readFile(path);
  if (!t || !info) return h;
  h.videoLength = t->headerLength;
  h.present = t->present;
  h.totalFrames = info->main.totalFrames;
  h.rate = info->streams[0].header.rate & 0xFFFFFF;
  return h;
}

// Pausing should rewrite the open file's header to match the frames already written, before any
// stop or close.
TEST_F(QuendaTest, APauseBringsTheOpenFilesHeaderUpToDate) {
  const EncodedStream stream = encodeStream("MJPG", 176, 144, 60, 25);
  ASSERT_EQ(QND_Create(92), 1);
  push(92, stream, 0, 1);
  std::vector<char> path = pathBuffer();
  ASSERT_EQ(QND_BeginRecord(92, kPlain, path.data(), 1, kMjpg, 176, 144, 0, 8000, 0), 1);
  push(92, stream, 1, 50);  // frames 0..49 over two seconds of the fake clock
  QND_SetRecord(92, 0);
  OpenHeader h;
  // The header is polled every 10 ms for up to about 3 s, until its length reaches 50.
  for (int i = 0; i < 300 && (h = openHeader(path.data())).videoLength != 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(h.present, 50u);
  EXPECT_EQ(h.videoLength, 50u);
  EXPECT_EQ(h.totalFrames, 50u);
  // Frames 0 to 49 arrive over seconds 0 and 1, so they span one second: 50 × 10000 / 1 = 500000.
  EXPECT_EQ(h.rate, 50u * 10000 / 1) << "measured as at close: 50 frames in 1 s of arrivals";
  push(92, stream, 50, 60);
  QND_StopRecord(92);
  QND_Close(92);
  const auto info = avi::readFile(path.data());
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->hasIndex);
  EXPECT_EQ(info->streams[0].header.length, 50u) << "paused frames are not recorded";
}

// The child pushes one frame every 40 ms of real time. The parent watches the open file until at
// least 75 whole frames are present, then kills the child with SIGKILL.
TEST_F(QuendaTest, AWriterKilledMidFileLeavesAHeaderThatSaysWhatItHolds) {
  const EncodedStream stream = encodeStream("MJPG", 176, 144, 500, 25);
  std::vector<char> path = pathBuffer();
  const fs::path nameFile = dir_ / "name.txt";
  const pid_t child = ::fork();
  if (child == 0) {
    QND_Create(91);
    push(91, stream, 0, 1);
    QND_BeginRecord(91, kPlain, path.data(), 1, kMjpg, 176, 144, 0, 8000, 0);
    std::ofstream(nameFile.string()) << path.data();
    // A camera's pace: 25 frames a second, until the parent kills the process.
    for (std::size_t i = 1; i < stream.frames.size(); ++i) {
      push(91, stream, i, i + 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    ::_exit(3);
  }
  std::string file;
  OpenHeader h;
  // The loop gives up after about 20 s of polling. The name file may not exist yet, so it is read
  // again until a name arrives.
  for (int i = 0; i < 2000 && h.present < 75; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (file.empty()) std::ifstream(nameFile.string()) >> file;
    if (!file.empty()) h = openHeader(file);
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_FALSE(file.empty());

  h = openHeader(file);
  ASSERT_GE(h.present, 75u);
  EXPECT_GT(h.videoLength, 0u);
  EXPECT_LE(h.videoLength, h.present);
  // The header may lag the chunks on disk by at most 30 frames.
  EXPECT_LE(h.present - h.videoLength, 30u) << "at most about a second (25 frames) unsaid";
  EXPECT_EQ(h.totalFrames, h.videoLength);
  // The fake clock stands still in the child: the rate is measured by the real clock.
  EXPECT_GE(h.rate, 150000u) << "a measured rate near 25 per second, not the opening 30";
  EXPECT_LE(h.rate, 270000u);
  EXPECT_EQ(testing::countFrames(file), static_cast<int>(h.present));
}

// Fixed frame and audio bytes, with key frames at 0 and 3 and a clock step after frame 2. The
// record begins only after everything is queued, and stops immediately.
TEST_F(QuendaTest, ChunkTreeOfASmallRecording) {
  // Fixed bytes, so the layout is the same on every run.
  std::vector<std::uint8_t> frame(1001);
  // The index is multiplied by seven and wraps modulo 256.
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7);
  const std::vector<std::uint8_t> audio(333, 0x7F);
  // Everything is queued before the file begins, so the writer interleaves it in one order.
  ASSERT_EQ(QND_Create(0), 1);
  QND_SetInterval(0, 60);
  for (int i = 0; i < 5; ++i) {
    QND_AddFrame(0, frame.data(), static_cast<int32_t>(frame.size()), i == 0 || i == 3);
    QND_AddAudio(0, audio.data(), static_cast<int32_t>(audio.size()));
    if (i == 2) ++g_now;
  }
  std::vector<char> path = pathBuffer();
  // Pre-record is on with a 60 s window, so every queued frame and audio packet goes into the
  // file.
  ASSERT_EQ(QND_BeginRecord(0, kPlain, path.data(), 1, kMjpg, 176, 144, 1, 8000, 1025), 1);
  QND_StopRecord(0);
  QND_Close(0);
  std::string dump = avi::dumpChunkTree(path.data());
  // The screen resolution in the video format depends on the display.
  const std::string refPath = std::string(QUENDA_REF_DIR) + "/small_recording.txt";
  // With QUENDA_UPDATE_REF set, the reference is rewritten from this dump first, so the comparison
  // then checks the dump against itself.
  if (std::getenv("QUENDA_UPDATE_REF")) std::ofstream(refPath) << dump;
  std::ifstream in(refPath);
  // If the reference file is missing, the expected text is empty and the comparison fails.
  const std::string expected((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(dump, expected);
}

}  // namespace
}  // namespace quenda
