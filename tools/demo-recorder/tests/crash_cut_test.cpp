// A recording cut off by a crash, end to end. demo-recorder's recording child records a demo
// camera through Holvex, the demo camera driver and Quenda on the real clock and is killed
// with SIGKILL in the middle of its file. The file's header then claims what the file holds
// to within a second, the ffmpeg tools count the pictures our reader finds, and the engine's
// single view accepts the file and shows, frame by frame, the very pictures the ffmpeg tool
// decodes. Last, --crash-camera as a whole: the index row without an end time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "avi/avi_file.h"
#include "media/media_graph.h"
#include "platform/caltime.h"
#include "platform/message.h"
#include "tamblo.h"
#include "tamblo/engine.h"
#include "tamblo/single_view.h"
#include "tools/demo-recorder/crash_cut.h"
#include "tools/demo-recorder/tests/demo_test_support.h"
#include "tests/support/busy_loops.h"
#include "tests/support/temp_dir.h"


namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::CalendarTime;

constexpr int kCutSeconds = 3;
constexpr int kFramesPerSecond = 8;
// Mean absolute difference per byte allowed between the engine's picture and the ffmpeg
// tool's: both decode the same data but convert to BGR with their own scalers.
constexpr double kMaxMeanError = 6.0;
constexpr auto kSettle = 30s;  // a hang guard, never a timing
constexpr std::size_t kBitmapHeaderBytes = 40;

fs::path& workDir() {
  static fs::path dir;
  return dir;
}

std::string shellQuoted(const std::string& text) {
  return "'" + text + "'";
}

// --- the cut files ---

struct CutCase {
  const char* name;
  demorec::CameraSetup setup;
  std::uint32_t parameterSets;  // leading video samples that hold no picture
  std::size_t streams;
};

demorec::CameraSetup cameraSetup(int channel, std::uint32_t fourcc, bool audio) {
  demorec::CameraSetup s;
  s.channel = channel;
  s.fourcc = fourcc;
  s.width = 176;
  s.height = 144;
  s.framesPerSecond = kFramesPerSecond;
  s.keySeconds = 2;
  s.audio = audio;
  return s;
}

const CutCase kCases[] = {
    // H.264 files start with the sequence and picture parameter sets, one sample each.
    {"h264", cameraSetup(0, demorec::kFourccH264, false), 2, 1},
    {"mjpeg_audio", cameraSetup(2, demorec::kFourccMjpg, true), 0, 2},
};

void PrintTo(const CutCase& c, std::ostream* out) {
  *out << c.name;
}

struct CutFile {
  demorec::CutRecording cut;
  std::string error;
};

// Each case's file, recorded once by a killed child and shared by the tests.
const CutFile& cutFile(const CutCase& c) {
  static std::map<std::string, CutFile> files;
  if (auto it = files.find(c.name); it != files.end()) return it->second;
  CutFile& file = files[c.name];
  const fs::path dir = workDir() / c.name;
  fs::create_directories(dir);
  demorec::recordCutFile(DEMO_RECORDER, c.setup, dir.string() + "/", kCutSeconds, file.cut,
                         file.error);
  return file;
}

std::uint32_t videoChunks(const avi::FileInfo& info) {
  return static_cast<std::uint32_t>(std::count_if(
      info.chunks.begin(), info.chunks.end(), [](const avi::Chunk& c) { return c.stream == 0; }));
}

std::vector<std::uint8_t> readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The NAL unit types of an H.264 sample in Annex B form, in order.
std::vector<int> nalTypes(const std::vector<std::uint8_t>& sample) {
  std::vector<int> types;
  for (std::size_t i = 0; i + 3 < sample.size(); ++i) {
    if (sample[i] == 0 && sample[i + 1] == 0 && sample[i + 2] == 1) {
      types.push_back(sample[i + 3] & 0x1f);
      i += 3;
    }
  }
  return types;
}

std::vector<std::uint8_t> chunkData(const std::string& path, const avi::Chunk& chunk) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> data(chunk.size);
  in.seekg(static_cast<std::streamoff>(chunk.offset));
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return data;
}

std::string commandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  ::pclose(pipe);
  return out;
}

// The ffmpeg tool's decode of every picture of the video stream, BGR top-down, one after
// the other (the demo encoders make no B-frames: decode order is display order). Quiet: the
// decoder complains of the H.264 parameter-set samples that they hold no picture; a picture
// it cannot decode shows as a count that does not match.
std::vector<std::uint8_t> referencePictures(const std::string& path) {
  const fs::path raw = fs::path(path).replace_extension(".bgr");
  const std::string command =
      std::string(CRASH_TEST_FFMPEG) + " -nostdin -v fatal -y -i " + shellQuoted(path) +
      " -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt bgr24 " + shellQuoted(raw.string());
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return readAll(raw);
}

// Mean absolute difference between a captured bitmap (bottom-up, rows padded to 4 bytes)
// and picture `index` of the reference.
double difference(const std::uint8_t* bitmap, const std::vector<std::uint8_t>& pictures,
                  std::size_t index, int width, int height) {
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
  const std::size_t stride = (rowBytes + 3) & ~std::size_t{3};
  const std::size_t pictureBytes = rowBytes * static_cast<std::size_t>(height);
  const std::uint8_t* want = pictures.data() + pictureBytes * index;
  double sum = 0;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row =
        bitmap + kBitmapHeaderBytes + stride * static_cast<std::size_t>(height - 1 - y);
    const std::uint8_t* wantRow = want + rowBytes * static_cast<std::size_t>(y);
    for (std::size_t x = 0; x < rowBytes; ++x) sum += std::abs(int{row[x]} - int{wantRow[x]});
  }
  return sum / static_cast<double>(pictureBytes);
}

// The local time of the first frame that the file's name carries (YYYYMMDDhhmmssCC.avi).
CalendarTime nameTime(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  const auto field = [&](std::size_t at, std::size_t width) {
    return std::stoi(name.substr(at, width));
  };
  return {field(0, 4), field(4, 2), field(6, 2), field(8, 2), field(10, 2), field(12, 2)};
}

// --- the engine's owner window ---

class Owner : public QWidget, public platform::MessageTarget {
 public:
  Owner() : MessageTarget(this) {
    resize(1024, 768);
    show();
  }
  platform::LResult windowProc(platform::Msg, platform::WParam, platform::LParam) override {
    return 0;
  }
};

// Ends the engine however the test ends, before its owner goes.
struct EngineSession {
  EngineSession() = default;
  EngineSession(const EngineSession&) = delete;
  EngineSession& operator=(const EngineSession&) = delete;
  ~EngineSession() {
    TmbEnd();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
};

// --- the cut file against its header, ffprobe, and the engine ---

class CrashCutTest : public ::testing::TestWithParam<CutCase> {
 protected:
  void SetUp() override {
    const CutFile& file = cutFile(GetParam());
    ASSERT_TRUE(file.error.empty()) << file.error;
    path_ = file.cut.path;
    std::string error;
    std::optional<avi::FileInfo> info = avi::readFile(path_, &error);
    ASSERT_TRUE(info) << error;
    info_ = std::move(*info);
    chunks_ = videoChunks(info_);
    ASSERT_GE(chunks_, GetParam().parameterSets + kCutSeconds * kFramesPerSecond);
  }

  std::string path_;
  avi::FileInfo info_;
  std::uint32_t chunks_ = 0;
};

TEST_P(CrashCutTest, HeaderClaimsWhatTheFileHoldsWithinASecond) {
  EXPECT_FALSE(info_.hasIndex) << "killed before it could write idx1";
  ASSERT_EQ(info_.streams.size(), GetParam().streams);
  std::string error;
  const std::optional<avi::StreamTiming> video = avi::readStreamTiming(path_, &error);
  ASSERT_TRUE(video) << error;
  for (std::size_t i = 0; i < info_.streams.size(); ++i) {
    const avi::StreamTiming t = i == 0 ? *video : avi::streamTimingOf(info_, i);
    SCOPED_TRACE("stream " + std::to_string(i) + " " + avi::fourccText(t.type));
    ASSERT_GT(t.scale, 0u);
    ASSERT_GT(t.rate, 0u);
    EXPECT_GT(t.present, 0u);
    EXPECT_LE(t.headerLength, t.present) << "the header claims more than the file holds";
    const double behind =
        (static_cast<double>(t.present) - static_cast<double>(t.headerLength)) * t.scale / t.rate;
    EXPECT_LE(behind, 1.0) << "the header claims " << t.headerLength << ", the file holds "
                           << t.present << " (rate " << t.rate << " / scale " << t.scale << ")";
    EXPECT_EQ(t.length, t.present) << "a cut-off file plays all it holds";
  }
  EXPECT_EQ(video->chunks, chunks_);
}

TEST_P(CrashCutTest, FfprobeCountsThePicturesOurReaderFinds) {
  // We compare pictures: our reader's video samples hold, for H.264, the sequence and picture
  // parameter sets as samples 0 and 1, which decode to no picture; ffprobe counts decoded
  // pictures.
  const std::uint32_t lead = GetParam().parameterSets;
  if (lead > 0) {
    std::vector<const avi::Chunk*> video;
    for (const avi::Chunk& c : info_.chunks) {
      if (c.stream == 0 && video.size() < 3) video.push_back(&c);
    }
    constexpr int kSps = 7, kPps = 8, kIdr = 5;
    EXPECT_EQ(nalTypes(chunkData(path_, *video[0])), std::vector<int>{kSps});
    EXPECT_EQ(nalTypes(chunkData(path_, *video[1])), std::vector<int>{kPps});
    const std::vector<int> third = nalTypes(chunkData(path_, *video[2]));
    EXPECT_NE(std::find(third.begin(), third.end(), kIdr), third.end())
        << "sample 2 holds the first picture, a key frame";
  }
  const std::string command = std::string(CRASH_TEST_FFPROBE) +
                              " -v error -count_frames -select_streams v:0 -show_entries "
                              "stream=nb_read_frames -of csv=p=0 " +
                              shellQuoted(path_) + " 2>/dev/null";
  const std::string probed = commandOutput(command);
  EXPECT_EQ(std::atol(probed.c_str()), static_cast<long>(chunks_ - lead))
      << command << " said " << probed << "; the file has " << fs::file_size(path_)
      << " bytes, its complete chunks end at " << info_.moviEnd;
}

TEST_P(CrashCutTest, SingleViewShowsTheExactPictures) {
  const std::uint32_t lead = GetParam().parameterSets;
  const int width = GetParam().setup.width;
  const int height = GetParam().setup.height;
  const std::vector<std::uint8_t> pictures = referencePictures(path_);
  const std::size_t pictureBytes = static_cast<std::size_t>(width) * height * 3;
  ASSERT_EQ(pictures.size(), (chunks_ - lead) * pictureBytes) << "the ffmpeg tool's pictures";

  Owner owner;
  const RECT rect{0, 0, 880, 600};
  const EngineSession session;
  ASSERT_EQ(TmbBegin(owner.handle(), rect, 1), 0);
  ASSERT_EQ(TmbOpen(1, rect), 0);
  const CalendarTime begin = nameTime(path_);
  ASSERT_EQ(TmbAddFile(1, path_.c_str(), begin.toSystemTime()), 1);

  // The engine measures the cut-off file: its end is where the frames it holds end.
  const std::optional<avi::StreamTiming> video = avi::readStreamTiming(path_);
  ASSERT_TRUE(video);
  const double seconds = static_cast<double>(chunks_) * video->scale / video->rate;
  SYSTEMTIME end{};
  ASSERT_EQ(TmbGetEndTime(&end), 1);
  EXPECT_NEAR(static_cast<double>(platform::systemTimeToUnixSeconds(end) - begin.toUnixSeconds()),
              seconds, 1.0);

  const SYSTEMTIME rangeEnd =
      CalendarTime::fromUnixSeconds(begin.toUnixSeconds() + 3600).toSystemTime();
  TmbPreparePlay(begin.toSystemTime(), rangeEnd);
  EXPECT_EQ(TmbGet1CHTotalFrames(), static_cast<std::int64_t>(chunks_))
      << "every video sample is a frame position";
  ASSERT_EQ(TmbShowFrame(begin.toSystemTime()), 1);
  tamblo::SingleView* view = tamblo::PlaybackEngine::instance().singleView();
  ASSERT_NE(view, nullptr);

  // Frame position K is video sample K; a parameter set shows the picture after it.
  const auto expectShows = [&](std::int64_t frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    ASSERT_NE(view->graph(), nullptr);
    media::GraphState state;
    ASSERT_EQ(view->graph()->state(kSettle, &state), media::kOk);
    SYSTEMTIME when{};
    EXPECT_EQ(TmbGetPBFrame(&when), frame);
    const std::unique_ptr<void, void (*)(void*)> block(TmbGetFrame(),
                                                       [](void* p) { ::operator delete(p); });
    ASSERT_NE(block, nullptr);
    const auto* bitmap = static_cast<const std::uint8_t*>(block.get());
    std::int32_t header[3];
    std::memcpy(header, bitmap, sizeof header);
    EXPECT_EQ(header[1], width);
    EXPECT_EQ(header[2], height);
    const std::size_t want = static_cast<std::size_t>(std::max<std::int64_t>(frame - lead, 0));
    std::size_t best = 0;
    double bestError = 1e9;
    for (std::size_t p = 0; p < chunks_ - lead; ++p) {
      const double e = difference(bitmap, pictures, p, width, height);
      if (e < bestError) {
        bestError = e;
        best = p;
      }
    }
    const double wantError = difference(bitmap, pictures, want, width, height);
    EXPECT_EQ(best, want) << "the picture shown is the ffmpeg tool's picture " << best;
    EXPECT_LT(wantError, kMaxMeanError);
  };

  const std::int64_t first = lead;
  const std::int64_t middle = chunks_ / 2;
  const std::int64_t last = chunks_ - 1;  // the last complete frame
  struct Step {
    const char* what;
    std::int32_t (*move)(std::int64_t);
    std::int64_t frame;
  };
  const auto fly = [](std::int64_t f) { return TmbFly1CH(f); };
  const auto next = [](std::int64_t) { return TmbNext(); };
  const auto prev = [](std::int64_t) { return TmbPrev(); };
  const Step steps[] = {
      {"fly to the first picture", fly, first},
      {"fly to the middle", fly, middle},
      {"next", next, middle + 1},
      {"previous", prev, middle},
      {"previous", prev, middle - 1},
      {"fly to the last complete frame", fly, last},
      {"previous", prev, last - 1},
      {"next", next, last},
      {"fly to the first sample", fly, 0},
      {"next", next, 1},
      {"next", next, 2},
      {"fly past the first key frame", fly, first + 17},
      {"fly back to its group's start", fly, first + 16},
      {"previous, into the first group", prev, first + 15},
      {"fly forward in the group", fly, first + 3},
      {"next", next, first + 4},
      {"fly to the last but two", fly, last - 2},
      {"fly back to the middle", fly, middle},
      {"fly to the second picture", fly, first + 1},
      {"previous", prev, first},
      {"fly ahead of the last", fly, last - 1},
      {"next", next, last},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(step.move(step.frame), 1);
    expectShows(step.frame);
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, CrashCutTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- --crash-camera as a whole ---

// Runs demo-recorder with `args`, its output sent to `log`; answers its exit status.
int runRecorder(const std::vector<std::string>& args, const fs::path& log) {
  std::vector<std::string> all = {DEMO_RECORDER};
  all.insert(all.end(), args.begin(), args.end());
  return demotest::runProgram(all, log.string());
}

using demotest::readRows;
using demotest::readText;
using demotest::Row;

TEST(CrashCameraOption, LeavesTheCamerasLastFileCutOffWithoutAnEndTime) {
  const fs::path out = workDir() / "option";
  const fs::path log = workDir() / "option.log";
  ASSERT_EQ(
      runRecorder(
          {"--out", out.string(), "--cameras", "2", "--hours", "0.05", "--crash-camera", "1"}, log),
      0)
      << readText(log);
  std::vector<Row> rows = readRows((out / "Karov.db").string());
  std::erase_if(rows, [](const Row& r) { return r.camid != 1; });
  ASSERT_GE(rows.size(), 2u) << "the planned recordings and the cut-off one";
  const Row& cut = rows.back();
  EXPECT_FALSE(cut.end) << "the cut-off file's row has no end time";
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
    ASSERT_TRUE(rows[i].end) << rows[i].filename;
    EXPECT_LE(*rows[i].end, cut.begin) << "the cut-off file is the camera's last";
  }
  const std::optional<avi::FileInfo> info = avi::readFile(cut.filename);
  ASSERT_TRUE(info) << cut.filename;
  EXPECT_FALSE(info->hasIndex);
  EXPECT_GE(videoChunks(*info), 2u + kCutSeconds * 4u) << "H.264 at 4 frames a second";
}

TEST(CrashCameraOption, RefusesWhatItCannotDo) {
  const fs::path out = workDir() / "refused";
  const fs::path log = workDir() / "refused.log";
  const std::vector<std::vector<std::string>> refused = {
      {"--cameras", "2", "--crash-camera", "3"},
      {"--crash-camera", "0"},
      {"--crash-camera", "1", "--end", "2099-01-01 00:00:00"},
  };
  for (const auto& args : refused) {
    std::vector<std::string> all = {"--out", out.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::string line;
    for (const std::string& a : args) line += a + " ";
    SCOPED_TRACE(line);
    EXPECT_EQ(runRecorder(all, log), 2) << readText(log);
  }
  EXPECT_FALSE(fs::exists(out / "Karov.db")) << "nothing recorded";
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const norvik::test::TempDir tmp("crash-cut-test");
  workDir() = tmp.path();
  // CI runs the single view's steps again beside busy programs (NORVIK_TEST_BUSY_LOOPS).
  const norvik::test::BusyLoops busy(norvik::test::BusyLoops::fromEnvironment());
  return RUN_ALL_TESTS();
}
