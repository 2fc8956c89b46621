// A recording onto a disk that fills up: the frames that find no room are reported on the
// debug channel as they are lost, the file holds only whole frames and its header gives
// them the rate they were recorded at (no stretched file), and once space returns the file
// goes on at the next key frame. The disk is a small tmpfs mounted for the test.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cstdlib>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <thread>

#include "platform/caltime.h"
#include "ring_test_support.h"
#include "tests/support/temp_dir.h"

namespace quenda {
namespace {

namespace fs = std::filesystem;
using namespace ringtest;
using std::chrono::milliseconds;

constexpr int kFps = 25;
constexpr std::size_t kFrameBytes = 2000;

// The losses are reported on the debug channel, which reads its switch once.
const int g_debugOn = ::setenv("NORVIK_DEBUG", "1", 1);

std::atomic<std::int64_t> g_now{0};
std::int64_t fakeNow() { return g_now.load(); }

class FullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.emplace("quenda-full-disk");
    disk_ = tmp_->path() / "disk";
    fs::create_directories(disk_);
    mounted_ = ::mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=1m") == 0;
    g_now = platform::CalendarTime::parse("2012-03-13 06:00:00")->toUnixSeconds();
    setTimeSource(&fakeNow);
  }
  void TearDown() override {
    setTimeSource(nullptr);
    if (mounted_) ::umount2(disk_.c_str(), MNT_DETACH);
    tmp_.reset();
  }

  // Frames [from, to) at kFps on the simulated clock, a key frame each second.
  static void push(Recorder& r, std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t n = from; n < to; ++n) {
      if (n % kFps == 0 && n != 0) g_now += 1;
      const std::vector<std::uint8_t> data = numbered(n, kFrameBytes);
      r.addFrame(data.data(), data.size(), n % kFps == 0);
      if (n % 8 == 0) std::this_thread::sleep_for(milliseconds(2));
    }
  }

  std::optional<norvik::test::TempDir> tmp_;
  fs::path disk_;
  bool mounted_ = false;
};

TEST_F(FullDiskTest, LostFramesAreReportedAndTheFileStaysTruthful) {
  if (!mounted_) GTEST_SKIP() << "mounting a tmpfs needs root";
  // All but about 150 KB taken by another file.
  struct statvfs vfs{};
  ASSERT_EQ(::statvfs(disk_.c_str(), &vfs), 0);
  const std::uint64_t free = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  const fs::path ballast = disk_ / "ballast";
  {
    std::ofstream out(ballast, std::ios::binary);
    const std::string block(4096, 'b');
    for (std::uint64_t n = 0; n + 150 * 1024 < free; n += block.size()) out << block;
  }

  testing::internal::CaptureStderr();
  Recorder r(0, formatTable());
  push(r, 0, 1);
  std::string path = (disk_ / "x.avi").string();
  ASSERT_EQ(begin(r, path, false), 1);
  push(r, 1, 10 * kFps);  // 10 s, of which about 3 s fit
  // Until the writer has met the full disk and written everything it was handed.
  ASSERT_TRUE(waitFor([&] { return r.queuedVideo(r.currentList()) == 0; }, milliseconds(20000)));
  std::this_thread::sleep_for(milliseconds(700));

  fs::remove(ballast);  // space returns
  push(r, 10 * kFps, 20 * kFps);
  r.stopRecord();
  ASSERT_TRUE(waitFor([&] { return r.gauge().liveWriters == 0; }, milliseconds(20000)));
  const std::string debug = testing::internal::GetCapturedStderr();

  // The frames held: an unbroken run from the first, then every frame from the key frame
  // pushed after space returned.
  const std::optional<Numbers> n = readNumbers(path);
  ASSERT_TRUE(n && n->hasIndex);
  const std::vector<std::uint64_t>& v = n->video;
  std::size_t firstRun = 0;
  while (firstRun < v.size() && v[firstRun] == firstRun) ++firstRun;
  ASSERT_GT(firstRun, 10u);
  ASSERT_LT(firstRun, 10u * kFps);
  std::vector<std::uint64_t> expected(firstRun);
  std::iota(expected.begin(), expected.end(), 0);
  for (std::uint64_t k = 10 * kFps; k < 20 * kFps; ++k) expected.push_back(k);
  EXPECT_EQ(v, expected);

  // The header: its length is the frames held, its duration what they span at 25 a second
  // (less up to a second for each of the two stretches, as arrival seconds are whole), not
  // the 20 s the recording lasted.
  const std::optional<avi::StreamTiming> timing = avi::readStreamTiming(path);
  ASSERT_TRUE(timing);
  EXPECT_EQ(timing->length, v.size());
  const double duration = static_cast<double>(timing->length) * timing->scale / timing->rate;
  const double held = static_cast<double>(v.size()) / kFps;
  EXPECT_LE(duration, held + 0.05);
  EXPECT_GE(duration, held - 2.05);

  // Reported as it happened, with the count, and again when writing went on.
  const std::uint64_t lost = 10 * kFps - firstRun;
  EXPECT_NE(debug.find("write failed (No space left on device)"), std::string::npos) << debug;
  EXPECT_NE(debug.find("writing again at a key frame; " + std::to_string(lost) + " frames were lost"),
            std::string::npos)
      << debug;
  std::printf("full disk: %zu frames held of %d handed over (%llu lost), header %u frames over "
              "%.2f s (held at 25/s: %.2f s)\n",
              v.size(), 20 * kFps, static_cast<unsigned long long>(lost), timing->length,
              duration, held);
}

}  // namespace
}  // namespace quenda
