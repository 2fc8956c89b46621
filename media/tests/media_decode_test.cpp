// The decoding core without a graph: the sample index of whole and cut-off clips (frame
// count, key frames, codec, timing, sound), files it refuses, and exact pictures from the
// decoder through the converter, checked against the ffmpeg tool's sequential decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include "media/decode_planner.h"
#include "media/group_cache.h"
#include "media/media_graph.h"
#include "media/picture_converter.h"
#include "media/sample_index.h"
#include "media/video_decoder.h"
#include "platform/av_ptr.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::av::FramePtr;

constexpr int kWidth = 174;
constexpr int kHeight = 144;
constexpr int kFrames = 40;
constexpr std::int64_t kFrameUnits = 400000;  // 25 frames a second in 100 ns units
// Mean absolute difference per byte allowed between our picture and the tool's: the two
// convert colours a little differently. Neighbouring frames differ by about as much, so a
// picture is matched against every frame and must be closest to its own.
constexpr double kMaxDifference = 6.0;

const norvik::test::TempDir* gDir = nullptr;

bool runTool(const std::string& args) {
  const std::string command = std::string(MEDIA_TEST_FFMPEG) + " -nostdin -v error -y " + args;
  return std::system(command.c_str()) == 0;
}

std::vector<std::uint8_t> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct Clip {
  const char* name;
  const char* codecArgs;
  AVCodecID codec;
  media::VideoFamily family;
  std::vector<int> keySamples;  // in file order; empty: every sample
};

// Groups of exactly 12 pictures: scene cut detection would add key frames of its own.
const Clip kClips[] = {
    {"mjpeg", "-c:v mjpeg -q:v 3", AV_CODEC_ID_MJPEG, media::VideoFamily::kIntraOnly, {}},
    // Open groups: each I picture is stored before the two B pictures that show before it.
    {"mpeg4_bframes", "-c:v mpeg4 -g 12 -bf 2 -sc_threshold 1000000000 -q:v 3", AV_CODEC_ID_MPEG4,
     media::VideoFamily::kMpeg4, {0, 10, 22, 34}},
    {"h264_bframes", "-c:v libx264 -g 12 -bf 2 -x264-params scenecut=0 -pix_fmt yuv420p -preset fast -crf 18",
     AV_CODEC_ID_H264, media::VideoFamily::kH264, {0, 12, 24, 36}},
};

void PrintTo(const Clip& clip, std::ostream* out) { *out << clip.name; }

std::string clipPath(const std::string& name) { return gDir->file(name + ".avi"); }

// The ffmpeg tool's sequential decode of a clip: BGR, top-down, picture after picture.
const std::vector<std::uint8_t>& reference(const std::string& name) {
  static std::map<std::string, std::vector<std::uint8_t>> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  const std::string raw = gDir->file(name + ".bgr");
  runTool("-i " + clipPath(name) + " -f rawvideo -pix_fmt bgr24 " + raw);
  return cache[name] = readAll(raw);
}

// Mean absolute difference between a converted picture and reference picture `frame`.
double difference(const media::VideoFrame& picture, const std::vector<std::uint8_t>& ref, int frame) {
  const std::size_t pictureBytes = std::size_t{kWidth} * kHeight * 3;
  const std::uint8_t* want = ref.data() + pictureBytes * static_cast<std::size_t>(frame);
  double sum = 0;
  for (std::size_t i = 0; i < std::size_t{kWidth} * kHeight; ++i) {
    const std::uint32_t p = picture.pixels[i];
    sum += std::abs(int(p & 0xff) - want[3 * i]) + std::abs(int(p >> 8 & 0xff) - want[3 * i + 1]) +
           std::abs(int(p >> 16 & 0xff) - want[3 * i + 2]);
  }
  return sum / static_cast<double>(pictureBytes);
}

// The reference frame a converted picture is closest to, and how close.
std::pair<int, double> closestFrame(const media::VideoFrame& picture,
                                    const std::vector<std::uint8_t>& ref) {
  const int frames = static_cast<int>(ref.size() / (std::size_t{kWidth} * kHeight * 3));
  std::pair<int, double> best{-1, 1e9};
  for (int f = 0; f < frames; ++f) {
    const double d = difference(picture, ref, f);
    if (d < best.second) best = {f, d};
  }
  return best;
}

// Decodes from the key frame before `target` until the picture numbered `target` comes.
FramePtr decodeFrame(const media::SampleIndex& index, media::VideoDecoder& decoder,
                     std::int64_t target) {
  // What the target needs alone: the pictures before it that nothing refers to are left out.
  decoder.restart(index.keyBefore(target), target);
  FramePtr found;
  while (!found && !decoder.eof()) {
    decoder.decodeStep([&](FramePtr frame, std::int64_t slot) {
      if (slot == target && !found) found = std::move(frame);
    });
  }
  return found;
}

std::vector<bool> keyFlags(const media::SampleIndex& index) {
  std::vector<bool> keys;
  for (const media::VideoSample& s : index.video()) keys.push_back(s.key);
  return keys;
}

std::vector<bool> expectedKeys(const Clip& clip, std::int64_t samples) {
  std::vector<bool> keys(static_cast<std::size_t>(samples), clip.keySamples.empty());
  for (int k : clip.keySamples) {
    if (k < samples) keys[static_cast<std::size_t>(k)] = true;
  }
  return keys;
}

class SampleIndexTest : public ::testing::TestWithParam<Clip> {};

TEST_P(SampleIndexTest, CountsSamplesAndFindsCodecKeyFramesAndTiming) {
  const Clip& clip = GetParam();
  media::SampleIndex index;
  ASSERT_EQ(index.open(clipPath(clip.name)), media::kOk);
  EXPECT_EQ(index.frameCount(), kFrames);
  EXPECT_EQ(index.videoFormat().codec, clip.codec);
  EXPECT_EQ(index.family(), clip.family);
  EXPECT_EQ(index.videoFormat().width, kWidth);
  EXPECT_EQ(keyFlags(index), expectedKeys(clip, kFrames));
  EXPECT_EQ(index.timeOfFrame(1), kFrameUnits);
  EXPECT_EQ(index.timeOfFrame(kFrames), kFrames * kFrameUnits);
  for (std::int64_t f : {0, 1, 17, kFrames - 1}) EXPECT_EQ(index.frameOfTime(index.timeOfFrame(f)), f);
  EXPECT_EQ(index.frameOfTime(17 * kFrameUnits + kFrameUnits / 2), 17);
  EXPECT_EQ(index.frameOfTime(1000 * kFrameUnits), kFrames);
  for (std::int64_t target = 0; target < kFrames; ++target) {
    const std::size_t key = index.keyBefore(target);
    EXPECT_LE(static_cast<std::int64_t>(key), target);
    EXPECT_TRUE(index.video()[key].key) << target;
  }
  EXPECT_TRUE(index.audio().empty());
}

// Cut off while written: no idx1, so the key frames come from the samples' own bytes.
TEST_P(SampleIndexTest, CutOffFileFindsKeyFramesInTheSamples) {
  const Clip& clip = GetParam();
  const std::vector<std::uint8_t> whole = readAll(clipPath(clip.name));
  const std::string cut = gDir->file(std::string(clip.name) + "_cut.avi");
  writeAll(cut, std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 8 / 10)));
  media::SampleIndex index;
  ASSERT_EQ(index.open(cut), media::kOk);
  ASSERT_GT(index.frameCount(), 24);
  ASSERT_LT(index.frameCount(), kFrames);
  EXPECT_EQ(keyFlags(index), expectedKeys(clip, index.frameCount()));
}

// Every picture is the sequential decode's, also after jumps back and across groups;
// converted at the source size and scaled down.
TEST_P(SampleIndexTest, DecodesExactPicturesAndConvertsThem) {
  const Clip& clip = GetParam();
  media::SampleIndex index;
  ASSERT_EQ(index.open(clipPath(clip.name)), media::kOk);
  media::VideoDecoder decoder;
  FramePtr first;
  ASSERT_EQ(decoder.open(index, &first), media::kOk);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, kWidth);
  EXPECT_EQ(first->height, kHeight);
  const std::vector<std::uint8_t>& ref = reference(clip.name);
  ASSERT_EQ(ref.size(), std::size_t{kFrames} * kWidth * kHeight * 3);

  media::PictureConverter converter;
  const auto firstPicture = converter.convert(first.get(), 0, 0, 0);
  ASSERT_TRUE(firstPicture);
  EXPECT_EQ(closestFrame(*firstPicture, ref).first, 0);
  for (int target : {13, 0, 39, 12, 11, 25}) {
    SCOPED_TRACE(target);
    const FramePtr frame = decodeFrame(index, decoder, target);
    ASSERT_TRUE(frame);
    const auto picture = converter.convert(frame.get(), 0, 0, target);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, kWidth);
    EXPECT_EQ(picture->height, kHeight);
    EXPECT_EQ(picture->frameNumber, target);
    const auto [closest, diff] = closestFrame(*picture, ref);
    EXPECT_EQ(closest, target);
    EXPECT_LT(diff, kMaxDifference);
  }
  const FramePtr frame = decodeFrame(index, decoder, 5);
  ASSERT_TRUE(frame);
  const auto small = converter.convert(frame.get(), 88, 72, 5);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width, 88);
  EXPECT_EQ(small->height, 72);
  ASSERT_EQ(small->pixels.size(), 88u * 72u);
  for (std::uint32_t p : small->pixels) ASSERT_EQ(p >> 24, 0xffu);
}

// Group by group at each level (every picture, the reference pictures, the key frames), and
// after whole groups left out: every picture the decoder gives is the sequential decode's
// picture of the number it carries, the numbers rise, and each level gives what it should.
TEST_P(SampleIndexTest, EveryLevelGivesExactPicturesUnderTheirNumbers) {
  const Clip& clip = GetParam();
  media::SampleIndex index;
  ASSERT_EQ(index.open(clipPath(clip.name)), media::kOk);
  media::VideoDecoder decoder;
  FramePtr first;
  ASSERT_EQ(decoder.open(index, &first), media::kOk);
  const std::vector<std::uint8_t>& ref = reference(clip.name);
  media::PictureConverter converter;
  struct Given {
    std::int64_t slot;
    double difference;
    int closest;
  };
  const auto collect = [&](std::vector<Given>& into) {
    return [&](FramePtr frame, std::int64_t slot) {
      const auto picture = converter.convert(frame.get(), 0, 0, slot);
      ASSERT_TRUE(picture);
      into.push_back({slot, slot >= 0 && slot < kFrames ? difference(*picture, ref, static_cast<int>(slot)) : 1e9,
                      closestFrame(*picture, ref).first});
    };
  };
  const auto expectExact = [&](const std::vector<Given>& given) {
    for (std::size_t i = 0; i < given.size(); ++i) {
      SCOPED_TRACE("picture " + std::to_string(given[i].slot));
      EXPECT_EQ(given[i].closest, given[i].slot);
      EXPECT_LT(given[i].difference, kMaxDifference);
      if (i > 0) {
        EXPECT_GT(given[i].slot, given[i - 1].slot) << "in display order";
      }
    }
  };
  const std::size_t keys = clip.keySamples.empty() ? kFrames : clip.keySamples.size();
  struct Level {
    int level;
    std::size_t least, most;  // pictures given
  } levels[] = {{media::kLevelAll, kFrames, kFrames},
                {media::kLevelReferences, keys, kFrames},
                {media::kLevelKeys, keys, keys}};
  for (const Level& l : levels) {
    SCOPED_TRACE("level " + std::to_string(l.level));
    std::vector<Given> given;
    decoder.restart(0, 0);
    while (!decoder.eof()) {
      if (decoder.atGroupStart()) decoder.startGroup(l.level);
      decoder.decodeStep(collect(given));
    }
    expectExact(given);
    EXPECT_GE(given.size(), l.least);
    EXPECT_LE(given.size(), l.most);
    if (l.level == media::kLevelReferences && !clip.keySamples.empty()) {
      EXPECT_LT(given.size(), std::size_t{kFrames}) << "B pictures nothing refers to are left out";
    }
  }
  // Five samples, then on at the third group's key frame: the pictures of the first group
  // still inside the decoder come first, then the key frame's own, under its number.
  std::vector<Given> given;
  decoder.restart(0, 0);
  for (int i = 0; i < 5; ++i) decoder.decodeStep(collect(given));
  const std::size_t key = clip.keySamples.empty() ? 24 : static_cast<std::size_t>(clip.keySamples[2]);
  ASSERT_TRUE(index.video()[key].key);
  const std::size_t before = given.size();
  decoder.jumpTo(key, collect(given));
  EXPECT_EQ(decoder.feedIndex(), key);
  const std::size_t drained = given.size();
  while (given.size() == drained && !decoder.eof()) decoder.decodeStep(collect(given));
  ASSERT_GT(given.size(), drained);
  EXPECT_GE(drained, before);
  expectExact(given);
  EXPECT_EQ(given[drained].slot, static_cast<std::int64_t>(key) + index.leadingBFrames(key));
}

INSTANTIATE_TEST_SUITE_P(Clips, SampleIndexTest, ::testing::ValuesIn(kClips),
                         [](const auto& info) { return std::string(info.param.name); });

// The planner chooses before a group how much of it fits: a table of measured costs, shares
// and budgets, and the level each gives.
TEST(DecodePlannerTest, ChoosesWhatFitsTheTimeUntilTheGroupIsDue) {
  using namespace std::chrono_literals;
  const media::GroupWork group{1, 16, 33};  // a group of 50 with two B pictures per reference
  struct Case {
    const char* name;
    std::chrono::nanoseconds cost;  // of each picture kind alike
    std::chrono::nanoseconds wall;  // the wall time each took
    std::chrono::nanoseconds budget;
    int previous;
    std::chrono::nanoseconds later;  // from the last measurement to the choice
    int level;
    double allowance = 1.0;  // of a processor, what the other playing graphs leave
  } cases[] = {
      {"nothing measured: everything", 0ns, 0ns, 100ms, media::kLevelAll, 0ns, media::kLevelAll},
      {"2 ms a picture in 2 s: everything", 2ms, 2ms, 2s, media::kLevelAll, 0ns, media::kLevelAll},
      {"100 ms of work in 100 ms: the references", 2ms, 2ms, 100ms, media::kLevelAll, 0ns,
       media::kLevelReferences},
      {"only a fifth of the processor: the key frame", 2ms, 10ms, 100ms, media::kLevelAll, 0ns,
       media::kLevelKeys},
      {"waiting for a processor is not cost, at 1x", 2ms, 10ms, 2s, media::kLevelAll, 0ns,
       media::kLevelAll},
      {"back up only well within the budget", 2ms, 2ms, 115ms, media::kLevelReferences, 0ns,
       media::kLevelReferences},
      {"a share no longer measured comes back", 2ms, 10ms, 200ms, media::kLevelKeys, 5s,
       media::kLevelAll},
      {"a tenth of a processor left by the others: the references", 2ms, 2ms, 500ms,
       media::kLevelAll, 0ns, media::kLevelReferences, 0.1},
      {"nothing left by the others: the key frame", 2ms, 2ms, 2s, media::kLevelAll, 0ns,
       media::kLevelKeys, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    media::DecodePlanner planner;
    const std::chrono::nanoseconds at = 1000s;
    if (c.cost > 0ns) {
      for (auto kind : {media::SampleClass::kKey, media::SampleClass::kReference, media::SampleClass::kOther}) {
        for (int i = 0; i < 20; ++i) planner.note(kind, c.cost, c.wall, at);
      }
    }
    // The group lasts its budget.
    EXPECT_EQ(planner.choose(group, c.budget, c.budget, c.allowance, c.previous, at + c.later), c.level)
        << "expected " << planner.expected(group, media::kLevelAll, at + c.later).count() / 1e6 << " ms";
  }
}

// Faster than real time, a graph decodes whole groups from the processor time it earns over
// the groups it plays: the key frame alone while it saves up, a whole group when it can pay,
// and nothing when not even the key frame fits; what is saved is kept up to one whole group.
// The references alone are chosen only where
// they cost little more a picture than the whole group.
TEST(DecodePlannerTest, FastPlayDecodesWholeGroupsInTurn) {
  using namespace std::chrono_literals;
  const media::GroupWork withB{1, 16, 33};
  const media::GroupWork withoutB{1, 49, 0};
  struct Case {
    const char* name;
    media::GroupWork work;
    std::chrono::nanoseconds other;  // cost of a picture nothing refers to
    double part;                     // the graph's even part of the processors
    double left;                     // what the other graphs leave now
    std::vector<int> levels;         // one group after another
  } cases[] = {
      {"a whole part: every group whole", withB, 1ms, 0.5, 1.0, {0, 0, 0, 0}},
      {"a tenth of a part: the key frame while saving up, then a whole group", withB, 1ms, 0.1,
       1.0, {2, 0, 2, 0, 2, 0}},
      {"nothing left now: nothing", withB, 1ms, 0.5, 0.0, {media::kLevelNone, media::kLevelNone}},
      {"no B pictures: the references are the whole group", withoutB, 2ms, 0.5, 1.0, {0, 0}},
      {"references that cost about as much a picture as the group: the references", withB, 2ms,
       0.07, 1.0, {2, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    media::DecodePlanner planner;
    const std::chrono::nanoseconds at = 1000s;
    for (int i = 0; i < 20; ++i) {
      planner.note(media::SampleClass::kKey, 6ms, 6ms, at);
      planner.note(media::SampleClass::kReference, 2ms, 2ms, at);
      planner.note(media::SampleClass::kOther, c.other, c.other, at);
    }
    std::vector<int> got;
    for (std::size_t g = 0; g < c.levels.size(); ++g) {
      got.push_back(planner.chooseFast(c.work, 500ms, 500ms, c.part, c.left, at));
    }
    EXPECT_EQ(got, c.levels);
  }
}

// Paused graphs decode ahead as many at a time as there are processors; a turn given back
// is free for the next graph, and a graph asks again without taking a second one.
TEST(PlayingGraphsTest, TurnsToDecodeAheadAreAsManyAsProcessors) {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<char> held(static_cast<std::size_t>(cores) + 2, 0);
  const auto turn = [&](std::size_t graph, bool want) {
    bool mine = held[graph] != 0;
    const bool got = media::PlayingGraphs::aheadTurn(&mine, want);
    held[graph] = mine ? 1 : 0;
    return got;
  };
  for (std::size_t g = 0; g < static_cast<std::size_t>(cores); ++g) EXPECT_TRUE(turn(g, true));
  EXPECT_TRUE(turn(0, true));  // asked again: still its one turn
  EXPECT_FALSE(turn(static_cast<std::size_t>(cores), true));
  EXPECT_FALSE(turn(0, false));
  EXPECT_TRUE(turn(static_cast<std::size_t>(cores), true));
  EXPECT_FALSE(turn(static_cast<std::size_t>(cores) + 1, true));
  for (std::size_t g = 0; g < held.size(); ++g) turn(g, false);
  EXPECT_TRUE(turn(static_cast<std::size_t>(cores) + 1, true));
  turn(static_cast<std::size_t>(cores) + 1, false);
}

TEST(SampleIndexSoundTest, SoundChunksCarryTheirMediaTimes) {
  const std::string path = gDir->file("sound.avi");
  ASSERT_TRUE(runTool("-f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i sine=sample_rate=8000 -t 0.8 -c:v mjpeg -c:a pcm_mulaw -ar 8000 -ac 1 " + path));
  media::SampleIndex index;
  ASSERT_EQ(index.open(path), media::kOk);
  EXPECT_EQ(index.audioFormat().codec, AV_CODEC_ID_PCM_MULAW);
  EXPECT_EQ(index.audioFormat().channels, 1);
  EXPECT_EQ(index.audioFormat().sampleRate, 8000);
  EXPECT_EQ(index.audioFormat().bytesPerSecond, 8000u);
  ASSERT_FALSE(index.audio().empty());
  std::uint64_t bytes = 0;
  for (const media::AudioChunk& c : index.audio()) {
    EXPECT_EQ(c.time, static_cast<std::int64_t>(bytes * media::kUnitsPerSecond / 8000));
    bytes += c.size;
  }
  EXPECT_EQ(bytes, 6400u);  // 0.8 s of one byte a sample
}

TEST(SampleIndexRefusalTest, FilesItCannotPlayGiveTheGraphsCodes) {
  const std::string garbage = gDir->file("garbage.avi");
  writeAll(garbage, std::vector<std::uint8_t>(4096, 0x5a));
  const std::string soundOnly = gDir->file("sound_only.avi");
  ASSERT_TRUE(runTool("-f lavfi -i sine=sample_rate=8000 -t 0.2 -c:a pcm_s16le " + soundOnly));
  struct Case {
    const char* name;
    std::string path;
    std::int32_t code;
  };
  const Case cases[] = {
      {"missing", gDir->file("missing.avi"), media::kFailFileNotFound},
      {"not an AVI file", garbage, media::kFailUnsupported},
      {"no video stream", soundOnly, media::kFailCannotRender},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    media::SampleIndex index;
    EXPECT_EQ(index.open(c.path), c.code);
  }
}

// A picture held by a sink is never written over, however many come after it.
TEST(PictureConverterTest, LentPicturesStayUntouched) {
  media::SampleIndex index;
  ASSERT_EQ(index.open(clipPath("mjpeg")), media::kOk);
  media::VideoDecoder decoder;
  FramePtr first;
  ASSERT_EQ(decoder.open(index, &first), media::kOk);
  const FramePtr other = decodeFrame(index, decoder, 20);
  ASSERT_TRUE(other);
  media::PictureConverter converter;
  const auto held = converter.convert(first.get(), 0, 0, 0);
  ASSERT_TRUE(held);
  const std::vector<std::uint32_t> before = held->pixels;
  for (int i = 0; i < 10; ++i) {
    const auto next = converter.convert(other.get(), 0, 0, 20);
    ASSERT_TRUE(next);
    EXPECT_NE(next.get(), held.get());
  }
  EXPECT_EQ(held->pixels, before);
  EXPECT_EQ(held->frameNumber, 0);
}

// The cache keeps copies in buffers of its own: the decoder's pictures are not held (the
// decoder would allocate new ones meanwhile), and a picture taken from the cache and still
// shown is never written over when the cache reuses its buffers for later pictures.
TEST(GroupCacheTest, KeepsCopiesAndNeverReusesAPictureStillHeld) {
  media::SampleIndex index;
  ASSERT_EQ(index.open(clipPath("mjpeg")), media::kOk);
  media::VideoDecoder decoder;
  FramePtr first;
  ASSERT_EQ(decoder.open(index, &first), media::kOk);
  const FramePtr other = decodeFrame(index, decoder, 20);
  ASSERT_TRUE(other);
  // The luma rows, without the padding after each.
  const auto plane = [](const AVFrame& f) {
    std::vector<std::uint8_t> rows;
    for (int y = 0; y < f.height; ++y) {
      const std::uint8_t* row = f.data[0] + static_cast<std::ptrdiff_t>(f.linesize[0]) * y;
      rows.insert(rows.end(), row, row + f.width);
    }
    return rows;
  };

  media::GroupCache cache;
  cache.reset(0);
  cache.add(first.get(), 0);
  EXPECT_EQ(av_buffer_get_ref_count(first->buf[0]), 1);
  auto kept = cache.find(0);
  ASSERT_NE(kept, cache.end());
  EXPECT_NE(kept->second->data[0], first->data[0]);
  const FramePtr held(av_frame_clone(kept->second.get()));
  ASSERT_TRUE(held);
  const std::vector<std::uint8_t> before = plane(*held);
  EXPECT_EQ(before, plane(*first));

  // Every reset sends the kept copies to the spares; each add takes one that is free.
  for (int round = 0; round < 3; ++round) {
    cache.reset(0);
    for (std::int64_t slot = 0; slot < 4; ++slot) cache.add(other.get(), slot);
    for (std::int64_t slot = 0; slot < 4; ++slot) {
      const auto copy = cache.find(slot);
      ASSERT_NE(copy, cache.end());
      EXPECT_EQ(copy->first, slot);
      EXPECT_EQ(plane(*copy->second), plane(*other));
    }
  }
  EXPECT_EQ(plane(*held), before);

  // Closed, the cache answers nothing until the next reset.
  cache.close();
  EXPECT_EQ(cache.find(0), cache.end());
}

TEST(PackedBitmapTest, HeaderAndBottomUpRowsMatchTheDecode) {
  media::SampleIndex index;
  ASSERT_EQ(index.open(clipPath("mjpeg")), media::kOk);
  media::VideoDecoder decoder;
  FramePtr first;
  ASSERT_EQ(decoder.open(index, &first), media::kOk);
  std::size_t size = 0;
  std::unique_ptr<std::uint8_t, void (*)(std::uint8_t*)> block(
      static_cast<std::uint8_t*>(media::packedBitmap(*first, &size)),
      [](std::uint8_t* p) { ::operator delete(p); });
  ASSERT_TRUE(block);
  const std::size_t stride = (kWidth * 3 + 3) & ~std::size_t{3};  // 522 bytes padded to 524
  ASSERT_EQ(size, 40 + stride * kHeight);
  const auto at32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | block.get()[at + static_cast<std::size_t>(i)];
    return v;
  };
  EXPECT_EQ(at32(0), 40u);
  EXPECT_EQ(at32(4), static_cast<std::uint32_t>(kWidth));
  EXPECT_EQ(at32(8), static_cast<std::uint32_t>(kHeight));
  EXPECT_EQ(block.get()[12] | block.get()[13] << 8, 1);
  EXPECT_EQ(block.get()[14] | block.get()[15] << 8, 24);
  EXPECT_EQ(at32(20), stride * kHeight);
  const std::vector<std::uint8_t>& ref = reference("mjpeg");
  double sum = 0;
  for (int y = 0; y < kHeight; ++y) {
    const std::uint8_t* row = block.get() + 40 + stride * static_cast<std::size_t>(kHeight - 1 - y);
    const std::uint8_t* want = ref.data() + static_cast<std::size_t>(y) * kWidth * 3;
    for (int x = 0; x < kWidth * 3; ++x) sum += std::abs(int{row[x]} - int{want[x]});
  }
  EXPECT_LT(sum / (kWidth * kHeight * 3), kMaxDifference);
}

}  // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_QUIET);
  ::testing::InitGoogleTest(&argc, argv);
  const norvik::test::TempDir dir("media_decode_test");
  gDir = &dir;
  for (const Clip& clip : kClips) {
    if (!runTool("-f lavfi -i testsrc2=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                 ":rate=25 -frames:v " + std::to_string(kFrames) + " " + clip.codecArgs + " " +
                 clipPath(clip.name))) {
      std::fprintf(stderr, "the ffmpeg tool could not make %s\n", clip.name);
      return 1;
    }
  }
  return RUN_ALL_TESTS();
}
