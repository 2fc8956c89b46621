// The export through real files: clips made by the ffmpeg tool, listed recordings, and the
// exports read back by the tool: exact ranges, joins, cues, checksums, failures, sound.
#include "export/source_reader.h"
#include "export/tests/export_test_support.h"
#include "platform/av_ptr.h"

namespace {

using namespace exporttest;

// --- exact range -------------------------------------------------------------------------

struct RangeCase {
  const char* codec;
  Container container;
  int fromSecond;  // of a clip that begins at 10:00:00
  int toSecond;
};

class ExactRangeTest : public ExportTest, public ::testing::WithParamInterface<RangeCase> {};

// The first picture is the one the viewer shows at `from` (frame from x 25), the last the one
// at `to`, and every picture between is there once.
TEST_P(ExactRangeTest, FirstAndLastPictureAreTheViewersAtTheRangeBounds) {
  const RangeCase& c = GetParam();
  const std::string clip = makeClip(c.codec, 0);
  ExportRequest r = request({{clip, "2024-05-01 10:00:00", "2024-05-01 10:00:08"}},
                            "2024-05-01 10:00:0" + std::to_string(c.fromSecond),
                            "2024-05-01 10:00:0" + std::to_string(c.toSecond));
  r.container = c.container;
  const ExportResult result = norvik::exporting::exportRange(r, {});
  ASSERT_EQ(result.status, ExportStatus::kDone) << result.message;
  ASSERT_EQ(result.files.size(), 4u);  // the file, report.html, SHA256SUMS, manifest.json
  const std::vector<std::string> source = pictures(clip);
  ASSERT_EQ(source.size(), std::size_t{kRate * kSeconds});
  const std::vector<std::string> exported = pictures(result.files[0]);
  const std::size_t first = static_cast<std::size_t>(c.fromSecond * kRate);
  const std::size_t last = std::min<std::size_t>(c.toSecond * kRate, source.size() - 1);
  // Matroska has no edit list: its file starts at the key frame before the first picture, the
  // pictures before the range packed into a millisecond each.
  const std::size_t hidden = c.container == Container::kMkv ? exported.size() - (last - first + 1) : 0;
  ASSERT_EQ(exported.size(), last - first + 1 + hidden);
  EXPECT_TRUE(exported[hidden] == source[first]) << "first picture";
  EXPECT_TRUE(exported.back() == source[last]) << "last picture";
  for (std::size_t i = hidden; i < exported.size(); ++i) {
    ASSERT_TRUE(exported[i] == source[first + i - hidden]) << "picture " << i;
  }
  const std::vector<double> times = pictureTimes(result.files[0]);
  ASSERT_FALSE(times.empty());
  EXPECT_NEAR(times[hidden] - times[0], static_cast<double>(hidden) / 1000, 1e-3);
  EXPECT_EQ(decodeComplaints(result.files[0]), "");
  EXPECT_EQ(gstreamerPictures(result.files[0]), static_cast<int>(exported.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, ExactRangeTest,
    ::testing::Values(RangeCase{"h264", Container::kMp4, 3, 6}, RangeCase{"h264", Container::kMp4, 1, 7},
                      RangeCase{"h264", Container::kMp4, 0, 9}, RangeCase{"mpeg4", Container::kMp4, 3, 6},
                      RangeCase{"mpeg4", Container::kMp4, 2, 5}, RangeCase{"mjpeg", Container::kMp4, 3, 6},
                      RangeCase{"mjpeg", Container::kMkv, 3, 6}, RangeCase{"h264", Container::kMkv, 3, 6}),
    [](const auto& info) {
      return std::string(info.param.codec) + (info.param.container == Container::kMp4 ? "_mp4_" : "_mkv_") +
             std::to_string(info.param.fromSecond) + "_" + std::to_string(info.param.toSecond);
    });

// --- joined files and gaps ---------------------------------------------------------------------

// Three recordings: the second follows the first at once, the third after a gap of 4 s. The
// pictures after the joint and after the gap come at their wall-clock times.
TEST_F(ExportTest, JoinsFollowingFilesAndKeepsTheGap) {
  const std::string a = makeClip("h264", 0);
  const std::string b = makeClip("h264", 1);
  const std::string c = makeClip("h264", 2);
  const ExportRequest r = request({{a, "2024-05-01 10:00:00", "2024-05-01 10:00:08"},
                                   {b, "2024-05-01 10:00:08", "2024-05-01 10:00:16"},
                                   {c, "2024-05-01 10:00:20", "2024-05-01 10:00:28"}},
                                  "2024-05-01 10:00:05", "2024-05-01 10:00:22");
  const ExportResult result = norvik::exporting::exportRange(r, {});
  ASSERT_EQ(result.status, ExportStatus::kDone) << result.message;
  EXPECT_EQ(fs::path(result.files[0]).filename(), "CAM01_20240501-100005_20240501-100022.mp4");
  const std::vector<std::string> got = pictures(result.files[0]);
  const std::vector<double> times = pictureTimes(result.files[0]);
  // Where the pictures of b and c begin in the export, and how many it holds.
  const std::size_t fromA = 3 * kRate, fromB = fromA + 8 * kRate, fromC = fromB + 2 * kRate + 1;
  ASSERT_EQ(got.size(), fromC);
  ASSERT_EQ(times.size(), got.size());
  EXPECT_TRUE(got[0] == pictures(a)[5 * kRate]);
  EXPECT_TRUE(got[fromA] == pictures(b)[0]) << "first picture after the joint";
  EXPECT_NEAR(times[fromA], 3.0, 1e-6);
  EXPECT_TRUE(got[fromB] == pictures(c)[0]) << "first picture after the gap";
  EXPECT_NEAR(times[fromB], 15.0, 1e-6);
  EXPECT_NEAR(times[fromB - 1], 15.0 - 4.0 - 1.0 / kRate, 1e-6);
  EXPECT_TRUE(got.back() == pictures(c)[2 * kRate]);
}

// A recording cut off while written (no idx1, no end time in the index; the search finds it by
// its begin) exports to its last whole picture.
TEST_F(ExportTest, CrashCutRecordingExportsToItsLastWholePicture) {
  const std::string bytes = readText(makeClip("h264", 0));
  const std::string cut = dir_.file("cut.avi");
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() * 7 / 10);
  const ExportRequest r = request({{cut, "2024-05-01 10:00:01", ""}}, "2024-05-01 10:00:00", "2024-05-01 10:00:30");
  const ExportResult result = norvik::exporting::exportRange(r, {});
  ASSERT_EQ(result.status, ExportStatus::kDone) << result.message;
  // The tool also shows the broken last chunk; the viewer stops at the last whole one.
  media::SampleIndex index;
  ASSERT_EQ(index.open(cut), media::kOk);
  const auto whole = static_cast<std::size_t>(index.frameCount());
  const std::vector<std::string> source = pictures(cut);
  const std::vector<std::string> got = pictures(result.files[0]);
  ASSERT_GT(whole, std::size_t{3 * kRate});
  ASSERT_EQ(got.size(), whole);
  EXPECT_TRUE(got.front() == source[0]);
  EXPECT_TRUE(got.back() == media::viewerLuma(index, static_cast<std::int64_t>(whole) - 1));
  EXPECT_EQ(fs::path(result.files[0]).filename().string().substr(0, 21), "CAM01_20240501-100001");
  EXPECT_TRUE(got.back() == source.back());
}

// --- subtitles, checksums, manifest --------------------------------------------------------------

TEST_F(ExportTest, WallClockCueEverySecondAndVerifiableChecksums) {
  const std::string clip = makeClip("mjpeg", 0);
  const ExportRequest r = request({{clip, "2024-05-01 10:00:00", "2024-05-01 10:00:08"}},
                                  "2024-05-01 10:00:02", "2024-05-01 10:00:07");
  const ExportResult result = norvik::exporting::exportRange(r, {});
  ASSERT_EQ(result.status, ExportStatus::kDone) << result.message;
  const std::string srt = capture(std::string(EXPORT_TEST_FFMPEG) + " -nostdin -v error -i '" + result.files[0] +
                                  "' -map 0:s -f srt -");
  // The wall clock carries its offset from UTC.
  EXPECT_TRUE(std::regex_search(srt, std::regex("4\n00:00:03,000 --> 00:00:04,000\n2024-05-01 10:00:05 [+-]\\d\\d:\\d\\d CAM 1\n")))
      << srt;
  EXPECT_TRUE(std::regex_search(srt, std::regex("6\n00:00:05,000 --> 00:00:05,040\n2024-05-01 10:00:07 [+-]\\d\\d:\\d\\d CAM 1\n")))
      << srt;
  const std::string meta = capture("ffprobe -v error -show_entries format_tags -of default=nw=1 '" + result.files[0] + "'");
  EXPECT_NE(meta.find("TAG:title=CAM 1 2024-05-01 10:00:02 - 2024-05-01 10:00:07"), std::string::npos) << meta;
  EXPECT_NE(meta.find("TAG:creation_time="), std::string::npos) << meta;

  EXPECT_EQ(outFiles(), (std::vector<std::string>{"CAM01_20240501-100002_20240501-100007.mp4", "SHA256SUMS",
                                                  "manifest.json", "report.html"}));
  const std::string check = "cd '" + out() + "' && " EXPORT_TEST_SHA256SUM " -c SHA256SUMS >/dev/null 2>&1";
  EXPECT_EQ(std::system(check.c_str()), 0);
  {
    std::fstream f(result.files[0], std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(1000);
    const char c = static_cast<char>(f.get());
    f.seekp(1000);
    f.put(static_cast<char>(c ^ 1));
  }
  EXPECT_NE(std::system(check.c_str()), 0);

  const std::string manifest = readText(result.files[3]);
  const std::string sourceSum = capture(EXPORT_TEST_SHA256SUM " '" + clip + "'").substr(0, 64);
  EXPECT_NE(manifest.find("\"sha256\": \"" + sourceSum + "\""), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("\"first_frame\": 50, \"last_frame\": 175, \"pictures\": 126"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("\"cameras\": [1]"), std::string::npos);
  EXPECT_NE(manifest.find("\"version\": \"test\""), std::string::npos);
}

// --- failures leave nothing ---------------------------------------------------------------------

TEST_F(ExportTest, CancelLeavesNoFile) {
  ExportRequest r = request({{makeClip("h264", 0), "2024-05-01 10:00:00", "2024-05-01 10:00:08"}},
                            "2024-05-01 10:00:00", "2024-05-01 10:00:08");
  std::atomic<bool> cancel{false};
  std::vector<std::int64_t> seen;
  ExportHooks hooks;
  hooks.cancel = &cancel;
  hooks.onProgress = [&](const norvik::exporting::Progress& p) {
    seen.push_back(p.done);
    EXPECT_EQ(p.camera, 1);
    EXPECT_EQ(p.total, kRate * kSeconds);
    if (p.done >= 50) cancel = true;
  };
  const ExportResult result = norvik::exporting::exportRange(r, hooks);
  EXPECT_EQ(result.status, ExportStatus::kCancelled);
  EXPECT_EQ(seen, (std::vector<std::int64_t>{25, 50}));
  EXPECT_TRUE(outFiles().empty());
}

// A source that changes or goes while it is read is stated as a hole; the digest in the
// manifest is that of the bytes the export was made from.
TEST_F(ExportTest, SourceChangedOrRemovedDuringTheExportIsAHole) {
  const std::string clip = makeClip("h264", 0);
  const std::string sourceSum = capture(EXPORT_TEST_SHA256SUM " '" + clip + "'").substr(0, 64);
  for (const bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "removed" : "grown");
    const std::string copy = dir_.file("moving.avi");
    fs::copy_file(clip, copy, fs::copy_options::overwrite_existing);
    ExportRequest r = request({{copy, "2024-05-01 10:00:00", "2024-05-01 10:00:08"}},
                              "2024-05-01 10:00:00", "2024-05-01 10:00:08");
    ExportHooks hooks;
    hooks.onProgress = [&](const norvik::exporting::Progress& p) {
      if (p.done != 25) return;
      if (remove) {
        fs::remove(copy);
      } else {
        std::ofstream(copy, std::ios::app | std::ios::binary) << "more";
      }
    };
    const ExportResult result = norvik::exporting::exportRange(r, hooks);
    ASSERT_EQ(result.status, ExportStatus::kDoneWithHoles) << result.message;
    ASSERT_EQ(result.holes.size(), 1u);
    EXPECT_EQ(result.holes[0].reason, remove ? "removed during the export" : "changed during the export");
    const std::string manifest = readText(result.files.back());
    EXPECT_NE(manifest.find("\"sha256\": \"" + sourceSum + "\""), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("\"reason\": \"" + result.holes[0].reason + "\""), std::string::npos) << manifest;
    EXPECT_EQ(pictures(result.files[0]).size(), std::size_t{kRate * kSeconds});
  }
}

// A full disk (a file-size limit in a child process) fails the export and leaves nothing.
TEST_F(ExportTest, FullDiskFailsAndLeavesNothing) {
  ExportRequest r = request({{makeClip("h264", 0), "2024-05-01 10:00:00", "2024-05-01 10:00:08"}},
                            "2024-05-01 10:00:00", "2024-05-01 10:00:08");
  for (const rlim_t limit : {rlim_t{20000}, rlim_t{0}}) {
    SCOPED_TRACE(limit);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit rl{limit, limit};
      ::setrlimit(RLIMIT_FSIZE, &rl);
      const ExportResult result = norvik::exporting::exportRange(r, {});
      ::_exit(result.status == ExportStatus::kFailed ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(outFiles().empty());
  }
}

TEST_F(ExportTest, NothingToExport) {
  ExportRequest r = request({{makeClip("mjpeg", 0), "2024-05-01 10:00:00", "2024-05-01 10:00:08"}},
                            "2024-05-01 11:00:00", "2024-05-01 11:00:08");
  EXPECT_EQ(norvik::exporting::exportRange(r, {}).status, ExportStatus::kNothingToExport);
  r.from = at("2024-05-01 10:00:00");
  r.cameras = {2};
  EXPECT_EQ(norvik::exporting::exportRange(r, {}).status, ExportStatus::kNothingToExport);
  EXPECT_TRUE(outFiles().empty());
}

// --- the source reader ----------------------------------------------------------------------

// Samples across the reader's blocks, far ahead, and behind what it keeps come out as the file
// holds them, and the digest is that of the bytes used, read once.
TEST_F(ExportTest, SourceReaderGivesTheFilesBytesAndTheirDigest) {
  const std::string path = dir_.file("big.bin");
  std::string bytes(40u << 20, '\0');
  std::uint32_t x = 12345;
  for (char& c : bytes) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  std::ofstream(path, std::ios::binary) << bytes;
  const std::size_t used = bytes.size() - 1000;  // a file still growing: its end is not used
  norvik::exporting::SourceReader reader;
  reader.open(path, static_cast<std::int64_t>(used));
  const std::pair<std::uint64_t, std::uint32_t> reads[] = {
      {0, 10}, {(1u << 20) - 5, 10}, {(2u << 20) - 1, (3u << 20) + 7}, {35u << 20, 4096}, {100, 50}};
  for (const auto& [offset, size] : reads) {
    platform::av::PacketPtr packet(av_packet_alloc());
    ASSERT_TRUE(reader.read(offset, size, packet.get())) << offset;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(packet->data), size), bytes.substr(offset, size)) << offset;
  }
  EXPECT_EQ(reader.rereads(), 1);  // the last one lay behind the 32 MiB kept
  platform::av::PacketPtr past(av_packet_alloc());
  EXPECT_FALSE(reader.read(used - 4, 8, past.get()));  // beyond the bytes used
  std::string error;
  const std::optional<std::string> digest = reader.finish(&error);
  ASSERT_TRUE(digest.has_value()) << error;
  std::ofstream(dir_.file("used.bin"), std::ios::binary) << bytes.substr(0, used);
  EXPECT_EQ(*digest, capture(EXPORT_TEST_SHA256SUM " '" + dir_.file("used.bin") + "'").substr(0, 64));
}

// --- sound ---------------------------------------------------------------------------------

constexpr int kSoundRate = 8000;  // the exports' sound is read back at this rate
constexpr std::int16_t kLoud = 1000;  // the tone peaks at about 4000, silence stays near 0

std::string soundCodec(const std::string& path) {
  std::string name = capture("ffprobe -v error -select_streams a -show_entries stream=codec_name -of csv=p=0 '" +
                             path + "'");
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
  return name;
}

// Where the export's time zero lies in the file: its first wall-clock cue.
double zeroOf(const std::string& path) {
  const std::string first = capture("ffprobe -v error -select_streams s -show_entries packet=pts_time -of csv=p=0 '" +
                                    path + "' | head -n 1");
  return first.empty() ? -1.0 : std::stod(first);
}

// The export's sound decoded by the tool, sample i at i / kSoundRate seconds of the export's
// own time (from the first picture shown).
std::vector<std::int16_t> soundOf(const std::string& path) {
  const std::string raw = capture(std::string(EXPORT_TEST_FFMPEG) + " -nostdin -v error -i '" + path +
                                  "' -map 0:a -af aresample=async=1:first_pts=0 -ac 1 -ar " +
                                  std::to_string(kSoundRate) + " -f s16le -");
  std::vector<std::int16_t> samples(raw.size() / 2);
  std::memcpy(samples.data(), raw.data(), samples.size() * 2);
  const auto skip = static_cast<std::size_t>(std::lround(zeroOf(path) * kSoundRate));
  samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(std::min(skip, samples.size())));
  return samples;
}

// Seconds of the first (or last) loud sample in [from, to) seconds; -1 when there is none.
double loudEdge(const std::vector<std::int16_t>& s, double from, double to, bool first) {
  const auto begin = static_cast<std::size_t>(std::max(0.0, from) * kSoundRate);
  const auto end = std::min(s.size(), static_cast<std::size_t>(to * kSoundRate));
  for (std::size_t k = 0; k + begin < end; ++k) {
    const std::size_t i = first ? begin + k : end - 1 - k;
    if (std::abs(s[i]) > kLoud) return static_cast<double>(i) / kSoundRate;
  }
  return -1.0;
}

struct SoundCase {
  const char* sound;  // of kSounds; "" for an export without sound
  Container container;
  const char* expected;  // the codec of the export's sound, "" for none
};

void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.sound << " -> " << c.expected; }

class SoundTest : public ExportTest, public ::testing::WithParamInterface<SoundCase> {};

// The sound is converted to AAC for MP4 and kept where Matroska takes it, and it covers the
// range exactly: loud from the first picture shown to the end of the last.
TEST_P(SoundTest, SoundCoversTheRangeInTheContainersCodec) {
  const SoundCase& c = GetParam();
  const std::string clip = makeClip("h264", 0, *c.sound != 0 ? c.sound : "mulaw");
  ExportRequest r = request({{clip, "2024-05-01 10:00:00", "2024-05-01 10:00:08"}}, "2024-05-01 10:00:03",
                            "2024-05-01 10:00:06");
  r.container = c.container;
  r.audio = *c.sound != 0;
  const ExportResult result = norvik::exporting::exportRange(r, {});
  ASSERT_EQ(result.status, ExportStatus::kDone) << result.message;
  EXPECT_EQ(soundCodec(result.files[0]), c.expected);
  if (*c.expected == 0) return;
  const std::vector<std::int16_t> sound = soundOf(result.files[0]);
  const double shown = 3.0 + 1.0 / kRate;  // 10:00:03 to the end of the picture at 10:00:06
  const double frame = 1.0 / kRate;
  EXPECT_NEAR(loudEdge(sound, 0, shown, true), 0.0, frame);
  EXPECT_NEAR(loudEdge(sound, 0, shown + 1, false), shown, frame);
  EXPECT_LT(loudEdge(sound, shown + frame, shown + 1, true), 0) << "sound after the last picture";
}

INSTANTIATE_TEST_SUITE_P(
    Sounds, SoundTest,
    ::testing::Values(SoundCase{"mulaw", Container::kMp4, "aac"}, SoundCase{"pcm", Container::kMp4, "aac"},
                      SoundCase{"pcm10k", Container::kMp4, "aac"}, SoundCase{"g726", Container::kMp4, "aac"},
                      SoundCase{"gsm", Container::kMp4, "aac"}, SoundCase{"mulaw", Container::kMkv, "pcm_mulaw"},
                      SoundCase{"pcm", Container::kMkv, "pcm_s16le"}, SoundCase{"g726", Container::kMkv, "aac"},
                      SoundCase{"", Container::kMp4, ""}),
    [](const auto& info) {
      return std::string(*info.param.sound != 0 ? info.param.sound : "none") +
             (info.param.container == Container::kMp4 ? "_mp4" : "_mkv");
    });

struct GapCase {
  Container container;
  const char* secondSound;  // the sound of the recording after the gap
  const char* expected;
};

void PrintTo(const GapCase& c, std::ostream* os) { *os << c.secondSound << " -> " << c.expected; }

class SoundGapTest : public ExportTest, public ::testing::WithParamInterface<GapCase> {};

// Two recordings 4 s apart: the gap is silent, and the sound after it starts at the wall
// clock of the second recording's first picture, as the pictures do.
TEST_P(SoundGapTest, GapIsSilentAndTheSoundAfterItKeepsTheWallClock) {
  const GapCase& c = GetParam();
  ExportRequest r = request({{makeClip("h264", 0, "mulaw"), "2024-05-01 10:00:00", "2024-05-01 10:00:08"},
                             {makeClip("h264", 1, c.secondSound), "2024-05-01 10:00:12", "2024-05-01 10:00:20"}},
                            "2024-05-01 10:00:03", "2024-05-01 10:00:14");
  r.container = c.container;
  const ExportResult result = norvik::exporting::exportRange(r, {});
  ASSERT_EQ(result.status, ExportStatus::kDone) << result.message;
  EXPECT_EQ(soundCodec(result.files[0]), c.expected);
  const std::vector<std::int16_t> sound = soundOf(result.files[0]);
  const double tight = 0.005;  // seconds
  EXPECT_NEAR(loudEdge(sound, 0, 7, false), 5.0, tight) << "end of the first recording";
  EXPECT_NEAR(loudEdge(sound, 7, 12, true), 9.0, tight) << "start of the second recording";
  EXPECT_NEAR(loudEdge(sound, 9, 13, false), 11.0 + 1.0 / kRate, 1.0 / kRate) << "end of the range";
  // The pictures after the gap show from the same time.
  const std::vector<double> times = pictureTimes(result.files[0]);
  const double zero = zeroOf(result.files[0]);
  EXPECT_EQ(std::count_if(times.begin(), times.end(), [&](double t) { return std::abs(t - zero - 9.0) < 1e-3; }), 1);
}

INSTANTIATE_TEST_SUITE_P(Containers, SoundGapTest,
                         ::testing::Values(GapCase{Container::kMp4, "mulaw", "aac"},
                                           GapCase{Container::kMkv, "mulaw", "pcm_mulaw"},
                                           GapCase{Container::kMkv, "pcm", "aac"}),  // formats differ
                         [](const auto& info) {
                           return std::string(info.param.container == Container::kMp4 ? "mp4_" : "mkv_") +
                                  info.param.secondSound;
                         });

class Environment : public ::testing::Environment {
 public:
  void SetUp() override { gDir = &dir_; }
  norvik::test::TempDir dir_{"norvik-export-clips"};
};

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace
