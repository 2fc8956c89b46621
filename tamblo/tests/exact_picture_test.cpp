// The picture after every fly and step is the recorded picture of its frame: the single view
// and the channel views through the exports, on clips made by the ffmpeg tool (long groups,
// B pictures, a file cut off before its index, motion JPEG), each picture compared with the
// ffmpeg tool's sequential decode. CI runs this program also beside two busy programs
// (NORVIK_TEST_BUSY_LOOPS), as a recorder's processors always are.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "avi/avi_file.h"
#include "media/media_graph.h"
#include "platform/caltime.h"
#include "platform/message.h"
#include "tamblo.h"
#include "tamblo/channel_view.h"
#include "tamblo/engine.h"
#include "tamblo/single_view.h"
#include "tamblo/tests/wait_for.h"
#include "tests/support/busy_loops.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tamblo::PlaybackEngine;

constexpr int kWidth = 176;
constexpr int kHeight = 144;
constexpr int kFrames = 250;
constexpr std::size_t kPictureBytes = std::size_t{kWidth} * kHeight * 3;
// Mean absolute difference per byte between the engine's picture and the ffmpeg tool's: both
// decode the same data and convert with their own scalers. A neighbour differs by 40 or more.
constexpr double kMaxMeanError = 6.0;
constexpr auto kSettle = 30s;  // a hang guard, never a timing

PlaybackEngine& engine() { return PlaybackEngine::instance(); }

const norvik::test::TempDir& folder() {
  static const norvik::test::TempDir dir("exact_picture_test");
  return dir;
}

struct Clip {
  const char* name;
  const char* codecArgs;
  bool cut;  // cut off before its index, at a chunk's start
};

// The picture changes strongly every frame (noise over testsrc2): a picture decoded from a
// wrong reference, or a neighbour, is far from the right one.
const Clip kClips[] = {
    {"h264_b3", "-c:v libx264 -profile:v main -bf 3 -g 50 -pix_fmt yuv420p -preset fast", false},
    {"mpeg4_b2", "-c:v mpeg4 -bf 2 -g 50 -q:v 4", false},
    {"h264_cut", "-c:v libx264 -bf 0 -g 50 -pix_fmt yuv420p -preset fast", true},
    {"mjpeg", "-c:v mjpeg -q:v 4", false},
};

void PrintTo(const Clip& clip, std::ostream* out) { *out << clip.name; }

std::string clipPath(const std::string& name) { return folder().file(name + ".avi"); }

bool runTool(const std::string& args) {
  return std::system((std::string(TAMBLO_TEST_FFMPEG) + " -nostdin -v error -y " + args).c_str()) == 0;
}

std::vector<std::uint8_t> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes the clip (and cuts it) once; its reference pictures: the ffmpeg tool's sequential
// decode, BGR top-down.
const std::vector<std::uint8_t>& reference(const Clip& clip) {
  static std::map<std::string, std::vector<std::uint8_t>> cache;
  auto it = cache.find(clip.name);
  if (it != cache.end()) return it->second;
  const std::string path = clipPath(clip.name);
  EXPECT_TRUE(runTool("-f lavfi -i testsrc2=size=" + std::to_string(kWidth) + "x" +
                      std::to_string(kHeight) + ":rate=25,noise=alls=40:allf=t -frames:v " +
                      std::to_string(kFrames) + " " + clip.codecArgs + " " + path));
  if (clip.cut) {
    const auto info = avi::readFile(path);
    EXPECT_TRUE(info && info->chunks.size() > 230);
    if (info && info->chunks.size() > 230) {
      std::vector<std::uint8_t> bytes = readAll(path);
      bytes.resize(info->chunks[230].offset - 8);
      std::ofstream(path, std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
  }
  const std::string raw = folder().file(std::string(clip.name) + ".bgr");
  EXPECT_TRUE(runTool("-i " + path + " -f rawvideo -pix_fmt bgr24 " + raw));
  return cache[clip.name] = readAll(raw);
}

double difference(const std::uint8_t* bitmap, const std::vector<std::uint8_t>& ref, std::size_t frame) {
  const std::size_t stride = (kWidth * 3 + 3) & ~3;
  const std::uint8_t* want = ref.data() + kPictureBytes * frame;
  double sum = 0;
  for (int y = 0; y < kHeight; ++y) {
    const std::uint8_t* row = bitmap + 40 + stride * static_cast<std::size_t>(kHeight - 1 - y);
    const std::uint8_t* wantRow = want + static_cast<std::size_t>(y) * kWidth * 3;
    for (int x = 0; x < kWidth * 3; ++x) sum += std::abs(int{row[x]} - int{wantRow[x]});
  }
  return sum / static_cast<double>(kPictureBytes);
}

// The reference frame closest to a bitmap.
std::size_t closest(const std::uint8_t* bitmap, const std::vector<std::uint8_t>& ref) {
  std::size_t best = 0;
  double bestError = 1e9;
  for (std::size_t f = 0; f < ref.size() / kPictureBytes; ++f) {
    const double e = difference(bitmap, ref, f);
    if (e < bestError) {
      bestError = e;
      best = f;
    }
  }
  return best;
}

using tamblo::test::waitFor;

SYSTEMTIME clockAt(int hour, int minute, int second) {
  return platform::CalendarTime{2024, 6, 10, hour, minute, second}.toSystemTime();
}

class Owner : public QWidget, public platform::MessageTarget {
 public:
  Owner() : MessageTarget(this) {
    resize(1024, 768);
    show();
  }
  platform::LResult windowProc(platform::Msg, platform::WParam, platform::LParam) override { return 0; }
};

class ExactPictureTest : public ::testing::TestWithParam<Clip> {
 protected:
  void TearDown() override {
    TmbEnd();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
  Owner owner_;
};

// Flies and steps as an operator makes them, each from where the one before left the view:
// the frame number the engine reports and the picture it captures are the target's.
TEST_P(ExactPictureTest, SingleViewFliesAndStepsShowTheirOwnFrame) {
  const std::vector<std::uint8_t>& ref = reference(GetParam());
  const auto frames = static_cast<std::int64_t>(ref.size() / kPictureBytes);
  ASSERT_GT(frames, 200);
  const RECT rect{0, 0, 880, 600};
  ASSERT_EQ(TmbBegin(owner_.handle(), rect, 1), 0);
  ASSERT_EQ(TmbOpen(1, rect), 0);
  ASSERT_EQ(TmbAddFile(1, clipPath(GetParam().name).c_str(), clockAt(10, 0, 0)), 1);
  TmbPreparePlay(clockAt(10, 0, 0), clockAt(10, 1, 0));
  ASSERT_EQ(TmbGet1CHTotalFrames(), frames);
  ASSERT_EQ(TmbShowFrame(clockAt(10, 0, 0)), 1);

  const auto expectShows = [&](std::int64_t frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    SYSTEMTIME when{};
    EXPECT_EQ(TmbGetPBFrame(&when), frame);
    // The capture waits for a positioning under way: no sleep, no poll here.
    const std::unique_ptr<void, void (*)(void*)> block(TmbGetFrame(), [](void* p) { ::operator delete(p); });
    ASSERT_NE(block, nullptr);
    const auto* bitmap = static_cast<const std::uint8_t*>(block.get());
    const double error = difference(bitmap, ref, static_cast<std::size_t>(frame));
    EXPECT_LT(error, kMaxMeanError) << "the picture is closest to frame " << closest(bitmap, ref);
  };
  using Move = std::function<std::int32_t()>;
  const auto fly = [](std::int64_t f) { return Move([f] { return TmbFly1CH(f); }); };
  const Move next = [] { return TmbNext(); };
  const Move prev = [] { return TmbPrev(); };
  const std::int64_t last = frames - 1;
  const struct {
    Move move;
    std::int64_t frame;
  } moves[] = {
      {fly(1), 1},       {fly(37), 37},     {fly(120), 120},   {fly(249 % frames), 249 % frames},
      {fly(174), 174},   {fly(123), 123},   {fly(7), 7},       {fly(120), 120},
      {next, 121},       {next, 122},       {prev, 121},       {prev, 120},
      {prev, 119},       {fly(99), 99},     {next, 100},       {prev, 99},
      {prev, 98},        {fly(last), last}, {prev, last - 1},  {TmbLast, last},
      {TmbFirst, 0},     {next, 1},         {fly(50), 50},     {prev, 49},
  };
  for (const auto& m : moves) {
    EXPECT_EQ(m.move(), 1);
    expectShows(m.frame);
  }
}

// A fly of the channel views: every channel's picture is the picture of the time.
TEST_P(ExactPictureTest, ChannelFliesShowThePictureOfTheTime) {
  const std::vector<std::uint8_t>& ref = reference(GetParam());
  const auto frames = static_cast<std::int64_t>(ref.size() / kPictureBytes);
  ASSERT_EQ(TmbBegin(owner_.handle(), RECT{0, 0, 880, 600}, 4), 0);
  constexpr int kChannels = 4;
  for (int ch = 1; ch <= kChannels; ++ch) {
    TmbOpen(ch, RECT{(ch - 1) * 220, 0, ch * 220, 180});
    // Channel ch's file begins ch - 1 seconds late: the same time shows other frames.
    ASSERT_EQ(TmbAddFile(ch, clipPath(GetParam().name).c_str(), clockAt(10, 0, ch - 1)), 1);
  }
  TmbPreparePlay(clockAt(10, 0, 0), clockAt(10, 1, 0));
  for (const int second : {5, 3, 8, 4}) {
    SCOPED_TRACE("fly to second " + std::to_string(second));
    EXPECT_EQ(TmbFly(clockAt(10, 0, second)), 1);
    for (int ch = 1; ch <= kChannels; ++ch) {
      SCOPED_TRACE("channel " + std::to_string(ch));
      const std::int64_t frame = std::min<std::int64_t>((second - (ch - 1)) * 25, frames - 1);
      tamblo::ChannelView* view = engine().channel(ch);
      ASSERT_NE(view, nullptr);
      ASSERT_TRUE(waitFor([&] { return !view->positioning() && view->graph() != nullptr; }));
      media::GraphState state;
      ASSERT_EQ(view->graph()->state(kSettle, &state), media::kOk);
      std::size_t size = 0;
      void* image = view->graph()->currentImage(&size);
      ASSERT_NE(image, nullptr);
      const auto* bitmap = static_cast<const std::uint8_t*>(image);
      EXPECT_LT(difference(bitmap, ref, static_cast<std::size_t>(frame)), kMaxMeanError)
          << "want frame " << frame << ", the picture is closest to frame " << closest(bitmap, ref);
      ::operator delete(image);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, ExactPictureTest, ::testing::ValuesIn(kClips),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const norvik::test::BusyLoops busy(norvik::test::BusyLoops::fromEnvironment());
  return RUN_ALL_TESTS();
}
