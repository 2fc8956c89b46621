// The library's initialisation and release rules (a process of its own: nothing may have
// initialised the library before).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "quenda.h"

namespace {

TEST(QuendaInitTest, NothingWorksBeforeInitialAndReleaseRefusesNewFiles) {
  const unsigned char byte = 0;
  EXPECT_EQ(QND_Create(0), 0);
  EXPECT_EQ(QND_AddFrame(0, &byte, 1, 1), 0);
  EXPECT_EQ(QND_SetInterval(0, 1), 0);
  EXPECT_EQ(QND_Close(0), 0);
  char path[QND_PATH_BUFFER_SIZE] = "/tmp/x.avi";
  EXPECT_EQ(QND_BeginRecord(0, 'Z', path, 0, 0, 176, 144, 0, 8000, 0), 0);

  EXPECT_EQ(QND_Initial(), 1);
  EXPECT_EQ(QND_Initial(), 1);  // once only
  EXPECT_EQ(QND_Create(0), 1);
  EXPECT_EQ(QND_Release(), 1);
  // Existing recorders can still be stopped and closed; new files are refused.
  EXPECT_EQ(QND_BeginRecord(0, 'Z', path, 0, 0, 176, 144, 0, 8000, 0), 0);
  QND_SetRecord(0, 0);
  QND_StopRecord(0);
  EXPECT_EQ(QND_Close(0), 1);
  EXPECT_EQ(QND_Initial(), 1);  // after release: does nothing
  EXPECT_EQ(QND_Create(0), 1);
  EXPECT_EQ(QND_Close(0), 1);
}

}  // namespace
