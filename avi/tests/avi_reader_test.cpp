// The AVI reader: the golden chunk tree, files cut off at any length, idx1 in its forms,
// crafted movi lists, corrupt input, FFmpeg's own AVI files, and mutated input.
#include <cstdlib>
#include <random>

#include <gtest/gtest.h>

#include "avi/avi_file.h"
#include "avi/tests/avi_test_util.h"

// Declared here so the mutation test can drive the fuzz entry point directly.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace avi::test {
namespace {

std::string readText(const std::string& path) {
  const Bytes b = readBytes(path);
  return std::string(b.begin(), b.end());
}

TEST(AviChunkTreeTest, SmallRecordingMatchesGolden) {
  // NORVIK_UPDATE_REFS=1 rewrites the reference after a deliberate layout change.
  const std::string ref = std::string(AVI_TEST_REF_DIR) + "/small_recording.txt";
  TempDir dir;
  const std::string path = dir.file("small.avi");
  writeSmallFile(path);
  const std::string dump = dumpChunkTree(path);
  // With the variable set, the reference is rewritten before the comparison, so that run compares
  // the dump with itself.
  if (std::getenv("NORVIK_UPDATE_REFS") != nullptr) {
    writeBytes(ref, Bytes(dump.begin(), dump.end()));
  }
  EXPECT_EQ(dump, readText(ref));
}

TEST(AviChunkTreeTest, CrashedRecordingMatchesGolden) {
  const std::string ref = std::string(AVI_TEST_REF_DIR) + "/crashed_recording.txt";
  TempDir dir;
  const std::string path = dir.file("crashed.avi");
  // Passing false leaves the writer unclosed: no idx1 and only the provisional headers.
  writeSmallFile(path, false);
  // Cut inside the last video frame, as a crash in the middle of a write leaves it.
  Bytes b = readBytes(path);
  // Removes 10 bytes from the end of the last chunk's data, so that chunk is incomplete.
  b.resize(b.size() - 10);
  writeBytes(path, b);
  const std::string dump = dumpChunkTree(path);
  if (std::getenv("NORVIK_UPDATE_REFS") != nullptr) {
    writeBytes(ref, Bytes(dump.begin(), dump.end()));
  }
  EXPECT_EQ(dump, readText(ref));
}

TEST(AviChunkTreeTest, LongMoviIsSummarisedPerStream) {
  TempDir dir;
  const std::string path = dir.file("long.avi");
  auto writer = Writer::create(path);
  ASSERT_TRUE(writer);
  const int video = writer->addStream(videoHeader(), bitmapFormat());
  // Frame sizes run from 10 to 39: 30 * 10 + 435 = 735 bytes. Frames 0, 10 and 20 are the key
  // frames.
  for (unsigned i = 0; i < 30; ++i) {
    const Bytes frame = pattern(10 + i, i);
    ASSERT_TRUE(writer->writeChunk(video, frame.data(), frame.size(), i % 10 == 0));
  }
  ASSERT_TRUE(writer->close());
  const std::string dump = dumpChunkTree(path);
  EXPECT_NE(dump.find("30 chunks, by chunk id:"), std::string::npos) << dump;
  EXPECT_NE(dump.find("'00dc': chunks=30 bytes=735 keyFrames=3"), std::string::npos) << dump;
  EXPECT_NE(dump.find("entries=30\n"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("'00dc' @"), std::string::npos) << "no line per chunk";
}

// Every length a copy can be cut to: before 2048 the movi list is missing; from there on
// every complete chunk is kept, and idx1 counts only when it is whole. The chunk list a
// player reads (no comparison with movi) is the same at every length.
TEST(AviCutOffTest, EveryCompleteChunkSurvivesAnyCut) {
  // Runs once for a closed file, with idx1 and final headers, and once for a crashed one, with
  // neither.
  for (const bool closed : {true, false}) {
    SCOPED_TRACE(closed ? "closed file" : "crashed file");
    TempDir dir;
    const std::string full = dir.file("full.avi");
    writeSmallFile(full, closed);
    const auto complete = readFile(full);
    ASSERT_TRUE(complete);
    ASSERT_EQ(complete->chunks.size(), 5u);
    const Bytes bytes = readBytes(full);
    const std::string cut = dir.file("cut.avi");
    // Every prefix length is tried, from 0 up to and including the whole file.
    for (std::size_t length = 0; length <= bytes.size(); ++length) {
      SCOPED_TRACE(length);
      writeBytes(cut, Bytes(bytes.begin(), bytes.begin() + static_cast<long>(length)));
      std::string error;
      const auto info = readFile(cut, &error);
      const auto list = readChunkList(cut);
      // The chunk list and the full read must agree at every length, both on success and on each
      // chunk's fields.
      ASSERT_EQ(list.has_value(), info.has_value());
      if (list) {
        ASSERT_EQ(list->chunks.size(), info->chunks.size());
        for (std::size_t i = 0; i < list->chunks.size(); ++i) {
          ASSERT_EQ(list->chunks[i].offset, info->chunks[i].offset);
          ASSERT_EQ(list->chunks[i].size, info->chunks[i].size);
          ASSERT_EQ(list->chunks[i].keyFrame, info->chunks[i].keyFrame);
          ASSERT_EQ(list->chunks[i].stream, info->chunks[i].stream);
        }
      }
      // The movi LIST head fills bytes 2036..2047, so any shorter prefix lacks it and the read
      // must fail with a message.
      if (length < 2048) {
        ASSERT_FALSE(info);
        ASSERT_FALSE(error.empty());
        continue;
      }
      ASSERT_TRUE(info) << error;
      // idx1 counts only when whole; even the closed file loses it once a single byte is cut.
      ASSERT_EQ(info->hasIndex, closed && length == bytes.size());
      std::vector<Chunk> expected;
      for (const Chunk& c : complete->chunks) {
        // A chunk is expected exactly when its data ends inside the prefix; a missing pad byte
        // does not drop it.
        if (c.offset + c.size <= length) expected.push_back(c);
      }
      ASSERT_EQ(info->chunks.size(), expected.size());
      for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(info->chunks[i].offset, expected[i].offset);
        ASSERT_EQ(info->chunks[i].size, expected[i].size);
        ASSERT_EQ(info->chunks[i].id, expected[i].id);
      }
      ASSERT_LE(info->moviEnd, length);
      ASSERT_FALSE(dumpChunkTree(cut).empty());
    }
  }
}

TEST(AviStreamTimingTest, WholeFilesAreBelievedCutFilesMeasured) {
  TempDir dir;
  // Six video frames of 25 per second and six GSM blocks; `prepare` runs before the end.
  const auto make = [&](const std::string& name, bool close, auto prepare) {
    const std::string path = dir.file(name);
    auto writer = Writer::create(path);
    StreamHeader video = videoHeader();
    // Together with the scale of 10000 checked below, this gives 25 frames per second.
    video.rate = 250000;
    writer->addStream(video, bitmapFormat());
    writer->addStream(gsmHeader(), gsmFormat());
    for (unsigned i = 0; i < 6; ++i) {
      const Bytes frame = pattern(30 + i, i);
      writer->writeChunk(0, frame.data(), frame.size(), true);
      const Bytes block = pattern(65, 50 + i);
      writer->writeChunk(1, block.data(), block.size(), true, 320);
      // Runs after the fourth video frame and audio block, so a running header then records 4.
      if (i == 3) prepare(*writer);
    }
    if (close) writer->close();
    return path;
  };
  // 108 is the start of the first strh's data (12 + 12 + 8 + 56 + 12 + 8), and its length field
  // sits 32 bytes in.
  const auto patchLength = [](const std::string& path, std::uint32_t length) {
    Bytes b = readBytes(path);
    store32(&b[108 + 32], length);
    writeBytes(path, b);
  };
  const auto nothing = [](Writer&) {};

  const std::string whole = make("whole.avi", true, nothing);
  const std::string cut = make("cut.avi", false, nothing);
  const std::string refreshedThenCut =
      make("refreshed.avi", false, [](Writer& w) { w.updateRunningHeaders(); });
  // The three patched copies are closed files whose idx1 still lists all six frames.
  const std::string claimsMore = make("more.avi", true, nothing);
  patchLength(claimsMore, 9);
  const std::string claimsLess = make("less.avi", true, nothing);
  patchLength(claimsLess, 4);
  const std::string claimsNothing = make("zero.avi", true, nothing);
  patchLength(claimsNothing, 0);

  struct Case {
    const std::string& path;
    std::uint32_t headerLength, length;
    bool measured;
  } cases[] = {
      {whole, 6, 6, false},
      {cut, 0, 6, true},
      {refreshedThenCut, 4, 6, true},  // no idx1: what is present counts
      {claimsMore, 9, 6, true},
      {claimsLess, 4, 4, false},  // an index and a smaller header: the header is believed
      {claimsNothing, 0, 6, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    const std::optional<StreamTiming> t = readStreamTiming(c.path, &error);
    ASSERT_TRUE(t) << error;
    EXPECT_EQ(t->type, fourcc("vids"));
    EXPECT_EQ(t->scale, 10000u);
    EXPECT_EQ(t->rate, 250000u);
    EXPECT_EQ(t->headerLength, c.headerLength);
    EXPECT_EQ(t->present, 6u);
    EXPECT_EQ(t->chunks, 6u);
    EXPECT_EQ(t->length, c.length);
    EXPECT_EQ(t->measured, c.measured);
  }

  // Sampled audio counts bytes / sample size: six 65-byte GSM blocks.
  const auto info = readFile(cut);
  ASSERT_TRUE(info);
  const StreamTiming audio = streamTimingOf(*info, 1);
  EXPECT_EQ(audio.type, fourcc("auds"));
  EXPECT_EQ(audio.present, 6u);
  EXPECT_EQ(audio.length, 6u);
  // An unknown stream index gives an empty timing rather than a failure.
  EXPECT_EQ(streamTimingOf(*info, 2).chunks, 0u) << "no such stream";

  std::string error;
  EXPECT_FALSE(readStreamTiming(dir.file("missing.avi"), &error));
  EXPECT_FALSE(error.empty());
}

// idx1 rewritten in place: absolute offsets, an entry past the end, an entry that points
// elsewhere inside the file.
TEST(AviIndexTest, IndexFormsAndFaults) {
  TempDir dir;
  const std::string path = dir.file("small.avi");
  writeSmallFile(path);
  const Bytes original = readBytes(path);
  // The small file has five chunks, so idx1's entries are its last 80 bytes.
  const std::size_t idx1 = original.size() - 5 * 16;  // first entry
  const struct {
    const char* name;
    void (*change)(Bytes&, std::size_t);
    bool hasIndex;
    bool matches;
  } cases[] = {
      {"relative offsets", [](Bytes&, std::size_t) {}, true, true},
      {"absolute offsets",
       [](Bytes& b, std::size_t e) {
         // 2044 is the file offset of the 'movi' type field, so each movi-relative offset becomes
         // an absolute one; the reader accepts both forms.
         for (int i = 0; i < 5; ++i) store32(&b[e + 16 * i + 8], at32(b, e + 16 * i + 8) + 2044);
       },
       true, true},
      {"entry past the end",
       [](Bytes& b, std::size_t e) { store32(&b[e + 16 * 4 + 12], 1u << 30); }, false, false},
      {"size differs from movi", [](Bytes& b, std::size_t e) { store32(&b[e + 16 * 2 + 12], 63); },
       true, false},
      {"entry missing",
       [](Bytes& b, std::size_t e) {
         // Shrinks idx1 to four entries: its size field sits just before the first entry, and the
         // RIFF size at byte 4 is corrected after the cut.
         store32(&b[e - 4], 4 * 16);
         b.resize(e + 4 * 16);
         store32(&b[4], static_cast<std::uint32_t>(b.size() - 8));
       },
       true, false},
      {"idx1 cut off", [](Bytes& b, std::size_t) { b.erase(b.end() - 3, b.end()); }, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = original;
    c.change(b, idx1);
    writeBytes(path, b);
    std::string error;
    const auto info = readFile(path, &error);
    ASSERT_TRUE(info) << error;
    EXPECT_EQ(info->hasIndex, c.hasIndex);
    EXPECT_EQ(info->indexMatchesMovi, c.matches);
    if (c.matches || !c.hasIndex) {
      ASSERT_EQ(info->chunks.size(), 5u);
      // The first chunk head sits at the aligned 2048, so its data starts at 2056.
      EXPECT_EQ(info->chunks[0].offset, 2056u);
      EXPECT_EQ(info->chunks[4].size, 33u);
    }
    EXPECT_EQ(info->chunks[2].keyFrame, !info->hasIndex) << "from idx1, or all key when scanned";
  }
}

// Builds a RIFF AVI from parts: a default main header plus the given strl lists, then movi, then
// any trailing chunks such as idx1.
Bytes craftedFile(const std::vector<Bytes>& strls, const std::vector<Bytes>& movi,
                  const std::vector<Bytes>& tail = {}) {
  MainHeader main;
  main.streams = static_cast<std::uint32_t>(strls.size());
  std::vector<Bytes> hdrl = {riffChunk(fourcc("avih"), encoded(main))};
  hdrl.insert(hdrl.end(), strls.begin(), strls.end());
  std::vector<Bytes> parts = {list(fourcc("hdrl"), hdrl), list(fourcc("movi"), movi)};
  parts.insert(parts.end(), tail.begin(), tail.end());
  return riffList(fourcc("RIFF"), fourcc("AVI "), parts);
}

Bytes videoStrl() {
  // The strn chunk is one the reader has to skip inside strl.
  return list(fourcc("strl"), {riffChunk(fourcc("strh"), encoded(videoHeader())),
                               riffChunk(fourcc("strf"), bitmapFormat()),
                               riffChunk(fourcc("strn"), Bytes{'c', 'a', 'm', 0})});
}

TEST(AviScanTest, RecListsJunkAndPaddingInMovi) {
  TempDir dir;
  const std::string path = dir.file("rec.avi");
  // movi mixes data with JUNK, a 'rec ' list and an 'ix00' chunk. Only the four data chunks,
  // including those inside 'rec ', may be reported.
  writeBytes(path,
             craftedFile(
                 {videoStrl()},
                 {riffChunk(fourcc("00dc"), pattern(5, 0)), riffChunk(fourcc("JUNK"), Bytes(9)),
                  list(fourcc("rec "), {riffChunk(fourcc("00dc"), pattern(7, 1)),
                                        riffChunk(fourcc("01wb"), pattern(4, 2))}),
                  riffChunk(fourcc("ix00"), Bytes(24)), riffChunk(fourcc("00dc"), pattern(1, 3))}));
  std::string error;
  const auto info = readFile(path, &error);
  ASSERT_TRUE(info) << error;
  ASSERT_EQ(info->streams.size(), 1u);
  EXPECT_EQ(info->streams[0].format, bitmapFormat());
  EXPECT_FALSE(info->hasIndex);
  const Bytes b = readBytes(path);
  EXPECT_EQ(info->moviEnd, b.size());
  const struct {
    const char* id;
    std::uint32_t size;
    int stream;
  } expected[] = {{"00dc", 5, 0}, {"00dc", 7, 0}, {"01wb", 4, 1}, {"00dc", 1, 0}};
  ASSERT_EQ(info->chunks.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const Chunk& c = info->chunks[i];
    EXPECT_EQ(fourccText(c.id), expected[i].id);
    EXPECT_EQ(c.size, expected[i].size);
    EXPECT_EQ(c.stream, expected[i].stream);
    // A chunk's offset points at its data, so its id lies 8 bytes before.
    EXPECT_EQ(at32(b, c.offset - 8), c.id);
  }
  const std::string dump = dumpChunkTree(path);
  EXPECT_NE(dump.find("LIST 'rec '"), std::string::npos) << dump;
  EXPECT_NE(dump.find("'strn'"), std::string::npos) << dump;
}

TEST(AviCorruptTest, BadInputGivesAnErrorNotACrash) {
  MainHeader main;
  const Bytes avih = riffChunk(fourcc("avih"), encoded(main));
  const Bytes movi = list(fourcc("movi"), {riffChunk(fourcc("00dc"), pattern(3, 0))});
  const auto file = [](const std::vector<Bytes>& parts) {
    return riffList(fourcc("RIFF"), fourcc("AVI "), parts);
  };
  const auto withSize = [](Bytes b, std::size_t offset, std::uint32_t size) {
    store32(&b[offset], size);
    return b;
  };
  // Seeded generator, so the random cases are the same on every run.
  Bytes random(5000);
  std::mt19937 rng(1);
  for (auto& byte : random) byte = static_cast<std::uint8_t>(rng());
  Bytes randomAfterRiff = random;
  // Only the 12-byte RIFF AVI head is valid here. The expected text "" matches any message, so
  // this case just requires a non-empty error.
  std::copy_n(file({}).begin(), 12, randomAfterRiff.begin());
  // One stream more than the reader's limit of 100.
  std::vector<Bytes> manyStreams(101, videoStrl());
  // Offsets patched below in this valid file: 16 is the hdrl LIST size, 28 the avih size (12 + 12
  // + 4), and 92 the first strl LIST size (88 + 4).
  const Bytes valid = file({list(fourcc("hdrl"), {avih, videoStrl()}), movi});

  const struct {
    const char* name;
    Bytes bytes;
    const char* error;
  } cases[] = {
      {"empty file", {}, "too short"},
      {"RIFF only", {'R', 'I', 'F', 'F'}, "too short"},
      {"not AVI", riffList(fourcc("RIFF"), fourcc("WAVE"), {}), "not a RIFF AVI"},
      {"random bytes", random, "not a RIFF AVI"},
      {"random after the RIFF head", randomAfterRiff, ""},
      {"no hdrl", file({movi}), "no header list"},
      {"no movi", file({list(fourcc("hdrl"), {avih, videoStrl()})}), "no movie data"},
      {"no avih", file({list(fourcc("hdrl"), {videoStrl()}), movi}), "no main header"},
      {"avih too short", file({list(fourcc("hdrl"), {riffChunk(fourcc("avih"), Bytes(20))}), movi}),
       "too short"},
      {"strh too short",
       file({list(fourcc("hdrl"),
                  {avih, list(fourcc("strl"), {riffChunk(fourcc("strh"), Bytes(20))})}),
             movi}),
       "too short"},
      {"strl without strh",
       file({list(fourcc("hdrl"),
                  {avih, list(fourcc("strl"), {riffChunk(fourcc("strf"), Bytes(40))})}),
             movi}),
       "without a stream header"},
      {"format of 70000 bytes",
       file({list(fourcc("hdrl"),
                  {avih, list(fourcc("strl"), {riffChunk(fourcc("strh"), encoded(videoHeader())),
                                               riffChunk(fourcc("strf"), Bytes(70000))})}),
             movi}),
       "too large"},
      {"101 streams",
       file({list(fourcc("hdrl"),
                  [&] {
                    std::vector<Bytes> parts = {avih};
                    parts.insert(parts.end(), manyStreams.begin(), manyStreams.end());
                    return parts;
                  }()),
             movi}),
       "more than 100 streams"},
      {"hdrl size past the end", withSize(valid, 16, 0xFFFFFFF0u), "past the end"},
      {"avih size absurd", withSize(valid, 28, 0x7FFFFFFFu), "runs past"},
      {"strl size absurd", withSize(valid, 92, 0xFFFFFFFFu), "runs past"},
      {"headers cut off", Bytes(valid.begin(), valid.begin() + 150), "past the end"},
  };
  TempDir dir;
  const std::string path = dir.file("corrupt.avi");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(path, c.bytes);
    std::string error;
    EXPECT_FALSE(readFile(path, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_FALSE(error.empty());
    // A refused file still gets a dump, ending in its read error.
    EXPECT_NE(dumpChunkTree(path).find("read: error: "), std::string::npos);
  }
  writeBytes(path, valid);
  // Checks that the unchanged base reads, so each failure above comes from its own change.
  EXPECT_TRUE(readFile(path)) << "the unchanged base of the cases";

  std::string error;
  EXPECT_FALSE(readFile(dir.file("missing.avi"), &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
  // An empty name gives the temporary directory itself, which must be refused.
  EXPECT_FALSE(readFile(dir.file(""), &error)) << "a directory";
}

TEST(AviReaderTest, ReadsFfmpegMuxedFile) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  TempDir dir;
  const std::string path = dir.file("ffmpeg.avi");
  std::string out;
  // Three seconds at 10 frames per second gives the 30 video chunks counted below.
  ASSERT_EQ(run("ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi "
                "-i sine=sample_rate=8000 -t 3 -c:v mjpeg -c:a pcm_s16le " +
                    path,
                &out),
            0)
      << out;
  std::string error;
  const auto info = readFile(path, &error);
  ASSERT_TRUE(info) << error;
  ASSERT_EQ(info->streams.size(), 2u);
  EXPECT_EQ(info->streams[0].header.type, fourcc("vids"));
  EXPECT_EQ(info->streams[1].header.type, fourcc("auds"));
  EXPECT_TRUE(info->hasIndex);
  // FFmpeg also writes OpenDML index chunks into movi. The match must still hold, so those chunks
  // cannot be counted as data.
  EXPECT_TRUE(info->indexMatchesMovi) << "OpenDML index chunks are not data";
  std::size_t video = 0;
  for (const Chunk& c : info->chunks) video += c.stream == 0 ? 1 : 0;
  EXPECT_EQ(video, 30u);
}

// The fuzz entry point over inputs derived from a valid recording: bytes flipped, size
// fields set to edge values, cuts, insertions, and random bytes behind a RIFF head.
TEST(AviFuzzTest, MutatedRecordingsNeverCrash) {
  TempDir dir;
  const std::string path = dir.file("seed.avi");
  writeSmallFile(path);
  const Bytes seed = readBytes(path);
  // Sizes around the 8-byte chunk head, the 56-byte headers, the sign bit and the file's own size.
  const std::uint32_t edges[] = {0,          1,
                                 3,          4,
                                 7,          8,
                                 55,         56,
                                 57,         0x7FFFFFFF,
                                 0x80000000, 0xFFFFFFF8,
                                 0xFFFFFFFF, static_cast<std::uint32_t>(seed.size())};
  std::mt19937 rng(12345);
  const auto below = [&rng](std::size_t n) { return n == 0 ? 0 : rng() % n; };
  // Header fields and idx1 are where the interesting sizes are.
  const auto position = [&](const Bytes& b) {
    if (b.empty()) return std::size_t{0};
    return rng() % 2 ? below(std::min<std::size_t>(b.size(), 400)) : below(b.size());
  };
  for (int round = 0; round < 3000; ++round) {
    Bytes b = seed;
    const int mutations = 1 + static_cast<int>(below(4));
    for (int m = 0; m < mutations && !b.empty(); ++m) {
      switch (below(6)) {
        case 0:
          b[position(b)] ^= static_cast<std::uint8_t>(1 + below(255));
          break;
        case 1: {
          // Rounded down to a multiple of 4 so that a whole 32-bit field is replaced.
          const std::size_t at = position(b) & ~std::size_t{3};
          if (at + 4 <= b.size()) store32(&b[at], edges[below(std::size(edges))]);
          break;
        }
        case 2:
          // Truncates to any length from 0 to the full size.
          b.resize(below(b.size() + 1));
          break;
        case 3:
          b.insert(b.begin() + static_cast<long>(position(b)), below(16),
                   static_cast<std::uint8_t>(rng()));
          break;
        case 4: {
          const std::size_t at = position(b);
          b.erase(b.begin() + static_cast<long>(at),
                  b.begin() + static_cast<long>(std::min(b.size(), at + below(16))));
          break;
        }
        default:
          // Keeps the RIFF head and randomises everything after it.
          for (std::size_t i = 12; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(rng());
          break;
      }
    }
    // Any broken promise traps inside the entry point and stops the test.
    LLVMFuzzerTestOneInput(b.data(), b.size());
  }
}

}  // namespace
}  // namespace avi::test
