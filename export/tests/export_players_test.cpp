// Exports as the people who receive them play them: the ffmpeg tool, GStreamer's playbin and
// a browser. Gaps of seconds to an hour and a join across midnight, sources with B-frames and
// the writer's own H.264 recordings; every picture at its wall time. Then what an examiner
// must be told: holes, recordings in progress, and one export per folder.
#include <sys/file.h>

#include <fcntl.h>

#include "export/tests/export_test_support.h"
#include "avi/avi_file.h"
#include "quenda.h"
#include "quenda/tests/test_streams.h"

namespace {

using namespace exporttest;

constexpr double kFrame = 1.0 / kRate;

std::string clockAt(const std::string& start, int seconds) {
  return CalendarTime::fromSerial(at(start).serial() + seconds).format("%Y-%m-%d %H:%M:%S");
}

// --- gaps and joins ------------------------------------------------------------------------

struct GapCase {
  const char* codec;
  Container container;
  int gapSeconds;     // between the first clip's end and the second's begin
  const char* start;  // the first clip's begin
};

class GapExportTest : public ExportTest, public ::testing::WithParamInterface<GapCase> {};

// Two clips of 8 s with B-frames: every picture of the export shows at its wall time, every
// player decodes all of them, and no cue lies in the gap.
TEST_P(GapExportTest, EveryPictureAtItsWallTimeInEveryPlayer) {
  const GapCase& c = GetParam();
  const int secondBegin = kSeconds + c.gapSeconds;
  ExportRequest r = request({{makeClip(c.codec, 0), c.start, clockAt(c.start, kSeconds)},
                             {makeClip(c.codec, 1), clockAt(c.start, secondBegin),
                              clockAt(c.start, secondBegin + kSeconds)}},
                            c.start, clockAt(c.start, secondBegin + kSeconds));
  r.container = c.container;
  const ExportResult result = norvik::exporting::exportRange(r, {});
  ASSERT_EQ(result.status, ExportStatus::kDone) << result.message;
  const std::string file = result.files[0];

  EXPECT_EQ(decodeComplaints(file), "");
  const std::vector<double> times = pictureTimes(file);
  ASSERT_EQ(times.size(), std::size_t{2 * kRate * kSeconds});
  for (std::size_t i = 0; i < times.size(); ++i) {
    const std::size_t k = i % (kRate * kSeconds);
    const double due = (i < kRate * kSeconds ? 0.0 : secondBegin) + static_cast<double>(k) * kFrame;
    ASSERT_NEAR(times[i], due, kFrame) << "picture " << i;
  }
  EXPECT_EQ(gstreamerPictures(file), 2 * kRate * kSeconds);

  // One cue a second where pictures show, none inside the gap.
  const std::string srt = capture(std::string(EXPORT_TEST_FFMPEG) + " -nostdin -v error -i '" + file +
                                  "' -map 0:s -f srt -");
  std::size_t cues = 0;
  for (std::size_t p = srt.find(" --> "); p != std::string::npos; p = srt.find(" --> ", p + 1)) ++cues;
  EXPECT_EQ(cues, std::size_t{2 * kSeconds}) << srt;
  EXPECT_NE(srt.find(clockAt(c.start, secondBegin) + " "), std::string::npos) << srt;
  if (c.gapSeconds > 1) {
    EXPECT_EQ(srt.find(clockAt(c.start, kSeconds + 1) + " "), std::string::npos) << srt;
  }

  const std::string manifest = readText(result.files.back());
  EXPECT_EQ(manifest.find("\"seconds\": " + std::to_string(c.gapSeconds) + "}") != std::string::npos,
            c.gapSeconds > 0)
      << manifest;
}

INSTANTIATE_TEST_SUITE_P(
    Gaps, GapExportTest,
    ::testing::Values(GapCase{"h264", Container::kMp4, 30, "2024-05-01 10:00:00"},
                      GapCase{"h264", Container::kMp4, 600, "2024-05-01 10:00:00"},
                      GapCase{"h264", Container::kMp4, 3600, "2024-05-01 10:00:00"},
                      GapCase{"h264", Container::kMkv, 3600, "2024-05-01 10:00:00"},
                      GapCase{"mpeg4", Container::kMp4, 30, "2024-05-01 10:00:00"},
                      GapCase{"mpeg4", Container::kMp4, 600, "2024-05-01 10:00:00"},
                      GapCase{"mpeg4", Container::kMkv, 600, "2024-05-01 10:00:00"},
                      GapCase{"mjpeg", Container::kMp4, 3600, "2024-05-01 10:00:00"},
                      GapCase{"h264", Container::kMp4, 0, "2024-05-01 23:59:52"},  // across midnight
                      GapCase{"mpeg4", Container::kMkv, 0, "2024-05-01 23:59:52"}),
    [](const auto& info) {
      return std::string(info.param.codec) + (info.param.container == Container::kMp4 ? "_mp4_" : "_mkv_") +
             std::to_string(info.param.gapSeconds) + "s";
    });

// --- the writer's own H.264 ----------------------------------------------------------------

std::atomic<std::int64_t> gNow{0};
std::int64_t fakeNow() { return gNow.load(); }

constexpr std::uint32_t kSlot = 5;
constexpr int kWriterFrames = 250;  // 10 s at 25 a second

// Records `stream` through the writer into `dir` while its clock runs from `begin` (Unix
// seconds): the parameter sets are samples of their own and the format block is padded with
// zeros, as the recorder writes H.264. Answers the file and its row.
Row writerRecording(const std::string& dir, std::int64_t begin, const quenda::testing::EncodedStream& stream) {
  gNow = begin;
  EXPECT_EQ(QND_Create(kSlot), 1);
  QND_SetInterval(kSlot, 0);
  QND_AddSPSHEADER(kSlot, stream.sps.data(), static_cast<int32_t>(stream.sps.size()));
  QND_AddPPSHEADER(kSlot, stream.pps.data(), static_cast<int32_t>(stream.pps.size()));
  std::vector<char> path(QND_PATH_BUFFER_SIZE, '\0');
  const std::string asked = dir + "/x.avi";
  std::memcpy(path.data(), asked.c_str(), asked.size() + 1);
  for (int i = 0; i < kWriterFrames; ++i) {
    if (i > 0 && i % kRate == 0) ++gNow;
    const auto& f = stream.frames[static_cast<std::size_t>(i)];
    EXPECT_EQ(QND_AddFrame(kSlot, f.data.data(), static_cast<int32_t>(f.data.size()), f.key ? 2 : 0), 1);
    if (i == 0) {
      EXPECT_EQ(QND_BeginRecord(kSlot, 'Z', path.data(), 0, avi::fourcc("H264"), 176, 144, 0, 8000, 0), 1);
    }
  }
  QND_StopRecord(kSlot);
  EXPECT_EQ(QND_Close(kSlot), 1);
  Row row;
  row.path = path.data();
  row.begin = CalendarTime::fromUnixSeconds(begin).format("%Y-%m-%d %H:%M:%S");
  row.end = CalendarTime::fromUnixSeconds(gNow + 1).format("%Y-%m-%d %H:%M:%S");
  return row;
}

class WriterExportTest : public ExportTest {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(QND_Initial(), 1);
    QND_SetTimeSource(&fakeNow);
  }
  // Two of the writer's recordings, ten minutes apart.
  std::vector<Row> recordings() {
    const quenda::testing::EncodedStream stream = quenda::testing::encodeStream("H264", 176, 144, kWriterFrames, 50);
    const std::string dir = dir_.file("writer");
    fs::create_directories(dir);
    const std::int64_t begin = at("2024-05-01 10:00:00").toUnixSeconds();
    return {writerRecording(dir, begin, stream), writerRecording(dir, begin + 610, stream)};
  }
};

// The writer's format block carries 18 zero bytes and its parameter sets are samples of their
// own: the export takes its configuration from the samples, and every player decodes it.
TEST_F(WriterExportTest, WritersH264PlaysEverywhere) {
  const std::vector<Row> rows = recordings();
  const std::string first = pictures(rows[0].path).front();
  for (const Container container : {Container::kMp4, Container::kMkv}) {
    SCOPED_TRACE(container == Container::kMp4 ? "mp4" : "mkv");
    ExportRequest r = request(rows, rows[0].begin, rows[1].end);
    r.container = container;
    const ExportResult result = norvik::exporting::exportRange(r, {});
    ASSERT_EQ(result.status, ExportStatus::kDone) << result.message;
    const std::string file = result.files[0];
    EXPECT_EQ(decodeComplaints(file), "");
    const std::vector<std::string> got = pictures(file);
    ASSERT_EQ(got.size(), std::size_t{2 * kWriterFrames});
    EXPECT_TRUE(got.front() == first);
    const std::vector<double> times = pictureTimes(file);
    ASSERT_EQ(times.size(), got.size());
    EXPECT_NEAR(times[kWriterFrames], 610.0, 0.5);  // the second recording after its gap
    EXPECT_EQ(gstreamerPictures(file), 2 * kWriterFrames);
    if (container == Container::kMp4) {
      // A browser plays it: the page reports the video's state once it has played a while.
      const std::string page = out() + "/play.html";
      std::ofstream(page) << "<!DOCTYPE html><html><body><video id=v muted autoplay src='" +
                                 fs::path(file).filename().string() +
                                 "'></video><pre id=state>none</pre><script>"
                                 "const v = document.getElementById('v');"
                                 "v.addEventListener('timeupdate', () => { if (v.currentTime > 0.5) "
                                 "document.getElementById('state').textContent = 'ready ' + v.readyState + "
                                 "' time ' + v.currentTime.toFixed(2); });"
                                 "v.addEventListener('error', () => { document.getElementById('state').textContent "
                                 "= 'error ' + v.error.code; });</script></body></html>";
      const std::string dom = capture("timeout 60 chromium --headless=new --no-sandbox --disable-gpu --disable-dev-shm-usage "
                                      "--autoplay-policy=no-user-gesture-required --virtual-time-budget=4000 "
                                      "--dump-dom 'file://" + page + "' 2>/dev/null");
      std::smatch m;
      ASSERT_TRUE(std::regex_search(dom, m, std::regex("ready (\\d) time ([0-9.]+)"))) << dom;
      EXPECT_GE(std::stoi(m[1]), 2) << dom;
      EXPECT_GT(std::stod(m[2]), 0.5) << dom;
      fs::remove(page);
    }
  }
  // From inside a group: the pictures before the range, decoded but hidden, cost GStreamer
  // none of the pictures at the end.
  ExportRequest r = request(rows, clockAt(rows[0].begin, 3), rows[1].end);
  const ExportResult result = norvik::exporting::exportRange(r, {});
  ASSERT_EQ(result.status, ExportStatus::kDone) << result.message;
  const std::size_t shown = pictures(result.files[0]).size();
  EXPECT_LT(shown, std::size_t{2 * kWriterFrames});
  EXPECT_EQ(gstreamerPictures(result.files[0]), static_cast<int>(shown));
}

// --- holes ---------------------------------------------------------------------------------

// A missing recording, one cut short of the end its row states, and one still being written:
// the first two are holes (exit 5 in the tool, a failure with strict), the third is exported as
// far as it is written, with the digest of those bytes.
TEST_F(ExportTest, HolesAreStatedAndARecordingInProgressIsExportedAsFarAsWritten) {
  const std::string clip = makeClip("h264", 0);
  const std::string cut = dir_.file("cut_short.avi");
  {
    const std::string bytes = readText(clip);
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
  const std::string growing = dir_.file("growing.avi");
  fs::copy_file(makeClip("h264", 1), growing, fs::copy_options::overwrite_existing);
  const std::vector<Row> rows = {{dir_.file("gone.avi"), "2024-05-01 10:00:00", "2024-05-01 10:00:08"},
                                 {cut, "2024-05-01 10:00:10", "2024-05-01 10:00:18"},
                                 {growing, "2024-05-01 10:00:20", ""}};
  auto requestFor = [&](bool strict) {
    ExportRequest r = request(rows, "2024-05-01 10:00:00", "2024-05-01 10:00:30");
    r.strict = strict;
    // The index's record loop tells a file a writer holds; here it is said directly.
    r.select = [base = r.select](const ExportRequest& q) {
      norvik::exporting::Selection s = base(q);
      for (auto& rec : s.recordings) rec.beingWritten = rec.path.find("growing") != std::string::npos;
      return s;
    };
    return r;
  };
  {
    const ExportResult strict = norvik::exporting::exportRange(requestFor(true), {});
    EXPECT_EQ(strict.status, ExportStatus::kFailed);
    EXPECT_EQ(strict.holes.size(), 2u);
    EXPECT_TRUE(outFiles().empty());
  }
  const ExportResult result = norvik::exporting::exportRange(requestFor(false), {});
  ASSERT_EQ(result.status, ExportStatus::kDoneWithHoles) << result.message;
  ASSERT_EQ(result.holes.size(), 2u);
  EXPECT_EQ(result.holes[0].reason, "missing");
  EXPECT_EQ(result.holes[0].path, dir_.file("gone.avi"));
  EXPECT_EQ(result.holes[1].reason.rfind("cut short: its pictures end at 2024-05-01 10:00:1", 0), 0u)
      << result.holes[1].reason;

  const std::string manifest = readText(result.files.back());
  EXPECT_NE(manifest.find("\"reason\": \"missing\""), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("\"reason\": \"cut short: "), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("\"state\": \"in progress\""), std::string::npos) << manifest;
  const std::string growingSum = capture(EXPORT_TEST_SHA256SUM " '" + growing + "'").substr(0, 64);
  EXPECT_NE(manifest.find("\"sha256\": \"" + growingSum + "\""), std::string::npos) << manifest;
  // The pictures of the short file and of the one in progress are all there.
  media::SampleIndex index;
  ASSERT_EQ(index.open(cut), media::kOk);
  EXPECT_EQ(pictures(result.files[0]).size(), static_cast<std::size_t>(index.frameCount()) + kRate * kSeconds);
}

// A recording a writer still holds and grows: the bytes used are those there when the export
// began, and the file growing meanwhile is no hole.
TEST_F(ExportTest, RecordingGrowingDuringTheExportIsNoHole) {
  const std::string growing = dir_.file("held.avi");
  fs::copy_file(makeClip("mjpeg", 0), growing, fs::copy_options::overwrite_existing);
  const std::string sum = capture(EXPORT_TEST_SHA256SUM " '" + growing + "'").substr(0, 64);
  const std::int64_t size = static_cast<std::int64_t>(fs::file_size(growing));
  ExportRequest r = request({{growing, "2024-05-01 10:00:00", ""}}, "2024-05-01 10:00:00", "2024-05-01 10:00:08");
  r.select = [base = r.select](const ExportRequest& q) {
    norvik::exporting::Selection s = base(q);
    for (auto& rec : s.recordings) rec.beingWritten = true;
    return s;
  };
  ExportHooks hooks;
  hooks.onProgress = [&](const norvik::exporting::Progress& p) {
    if (p.done == 25) std::ofstream(growing, std::ios::app | std::ios::binary) << std::string(100000, 'x');
  };
  const ExportResult result = norvik::exporting::exportRange(r, hooks);
  ASSERT_EQ(result.status, ExportStatus::kDone) << result.message;
  const std::string manifest = readText(result.files.back());
  EXPECT_NE(manifest.find("\"size\": " + std::to_string(size) + ", \"sha256\": \"" + sum + "\""), std::string::npos)
      << manifest;
}

// --- one export per folder -----------------------------------------------------------------

TEST_F(ExportTest, OneExportPerFolderAndNoLeftovers) {
  const std::string clip = makeClip("mjpeg", 0);
  ExportRequest r = request({{clip, "2024-05-01 10:00:00", "2024-05-01 10:00:08"}}, "2024-05-01 10:00:00",
                            "2024-05-01 10:00:04");
  r.outDir = out() + "/new/deeper";  // created with its parents
  // The leftover of a killed export (no process holds it) is swept; one still held is not.
  fs::create_directories(r.outDir);
  const std::string leftover = r.outDir + "/.CAM01_20240501-100000_20240501-100004.mp4.partial";
  std::ofstream(leftover) << "half";
  const std::string held = r.outDir + "/.CAM02_20240501-100000_20240501-100004.mp4.partial";
  std::ofstream(held) << "busy";
  const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  const ExportResult first = norvik::exporting::exportRange(r, {});
  ASSERT_EQ(first.status, ExportStatus::kDone) << first.message;
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(held));
  ::close(holder);

  // A second export into the same folder, even of another range, is refused and names why.
  const std::string sums = readText(r.outDir + "/SHA256SUMS");
  r.to = at("2024-05-01 10:00:06");
  const ExportResult second = norvik::exporting::exportRange(r, {});
  EXPECT_EQ(second.status, ExportStatus::kFailed);
  EXPECT_NE(second.message.find("SHA256SUMS"), std::string::npos) << second.message;
  EXPECT_EQ(readText(r.outDir + "/SHA256SUMS"), sums);
  // A camera file of that name is never replaced either, even without the lists beside it.
  const std::string alone = out() + "/alone";
  fs::create_directories(alone);
  std::ofstream(alone + "/CAM01_20240501-100000_20240501-100004.mp4") << "someone's file";
  r.outDir = alone;
  r.to = at("2024-05-01 10:00:04");
  const ExportResult third = norvik::exporting::exportRange(r, {});
  EXPECT_EQ(third.status, ExportStatus::kFailed);
  EXPECT_NE(third.message.find("CAM01_20240501-100000_20240501-100004.mp4: exists already"), std::string::npos)
      << third.message;
  EXPECT_EQ(readText(alone + "/CAM01_20240501-100000_20240501-100004.mp4"), "someone's file");
}

}  // namespace
