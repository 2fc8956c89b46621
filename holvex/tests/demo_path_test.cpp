// The recording path end to end: a host calls Holvex, Holvex routes a "-DEMO" model to the
// demo driver named in the program folder's Holvex.ini, the driver feeds Quenda, and the
// file Quenda writes holds the camera's video and sound.
#include <gtest/gtest.h>

#include <QApplication>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "avi/avi_file.h"
#include "holvex.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(HolvexDemoPathTest, ADemoCameraRecordsThroughTheWholePath) {
  ::setenv("HOLVEX_HOME", NORVIK_APP_DIR, 1);
  ASSERT_EQ(VInitial(0, 0, 0, 0), 1);
  const char* model = "DVR-DEMO";
  const auto mjpg = static_cast<VArg>(avi::fourcc("MJPG"));
  ASSERT_EQ(VConnect(0, 0, reinterpret_cast<VArg>(model), mjpg, 176, 144, 10, 1, 1, 0, 0, 0, 0, 0,
                     0, 0, 0, 0, 0),
            1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a pre-record window fills

  const norvik::test::TempDir tmp("holvex-demo-path");
  const fs::path& dir = tmp.path();
  char path[260] = {};
  const std::string folder = dir.string() + "/";
  std::memcpy(path, folder.c_str(), folder.size() + 1);
  ASSERT_EQ(VBeginRecord(0, reinterpret_cast<VArg>(path), 1, 0, 0, 0), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  VEndRecord(0);
  VDisconnect(0);
  VRelease();

  auto info = avi::readFile(path);
  ASSERT_TRUE(info.has_value()) << path;
  ASSERT_EQ(info->streams.size(), 2u);
  std::size_t video = 0, audio = 0;
  for (const avi::Chunk& c : info->chunks) (c.stream == 0 ? video : audio) += 1;
  EXPECT_GE(video, 20u);  // at least the two recorded seconds at 10 frames a second
  EXPECT_GT(audio, 0u);
  EXPECT_EQ(info->streams[0].header.handler, avi::fourcc("MJPG"));
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
