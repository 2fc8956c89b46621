// The single view's frame numbering on its file list, without Qt: frame numbers across files
// and back, and the frame count of a play range on header files of our AVI writer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "avi/avi_file.h"
#include "platform/caltime.h"
#include "tamblo/stream_info.h"
#include "tamblo/tests/header_file.h"
#include "tests/support/temp_dir.h"

namespace {

using tamblo::FileList;

// A list of files with the given frame counts, as the single view holds it (no paths needed:
// the numbering works on the counts).
FileList listOf(const std::vector<std::uint32_t>& counts) {
  FileList list;
  std::int64_t begin = 1'700'000'000;
  for (const std::uint32_t count : counts) {
    list.insert("", begin, begin + 60, std::nullopt, count, 40000);
    begin += 60;
  }
  return list;
}

TEST(FileListNumbering, MapFrameFindsTheFileAndTheFrameInIt) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> counts;
    std::int64_t frame;
    int file;
    std::int64_t inFile;
  } cases[] = {
      {"first frame", {10, 20, 5}, 0, 0, 0},
      {"last frame of the first file", {10, 20, 5}, 9, 0, 9},
      {"first frame of the second file", {10, 20, 5}, 10, 1, 0},
      {"last frame of the second file", {10, 20, 5}, 29, 1, 19},
      {"last frame of all", {10, 20, 5}, 34, 2, 4},
      {"one past the end: the last file", {10, 20, 5}, 35, 2, 5},
      {"far beyond: the last file", {10, 20, 5}, 1000, 2, 970},
      {"before the first frame: the first file as it is", {10, 20, 5}, -3, 0, -3},
      {"one file takes any number as it is", {10}, 15, 0, 15},
      {"a file of 0 frames in the middle is skipped", {10, 0, 5}, 10, 2, 0},
      {"a first file of 0 frames is skipped", {0, 10}, 0, 1, 0},
      {"a last file of 0 frames takes what is beyond", {10, 0}, 10, 1, 0},
      {"no file", {}, 7, -1, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FileList list = listOf(c.counts);
    int file = -2;
    std::int64_t inFile = -2;
    list.mapFrame(c.frame, &file, &inFile);
    EXPECT_EQ(file, c.file);
    EXPECT_EQ(inFile, c.inFile);
  }
}

TEST(FileListNumbering, FrameNumberCountsTheFilesBefore) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> counts;
    int file;
    std::int64_t position, length, number;
  } cases[] = {
      // The first file's count trimmed from 1500 to 1250: its first 250 frames are before
      // number 0.
      {"first file, after the trimmed frames", {1250, 1500}, 0, 300, 1500, 50},
      {"first file, inside the trimmed frames", {1250, 1500}, 0, 100, 1500, 0},
      {"first file, the first frame of the range", {1250, 1500}, 0, 250, 1500, 0},
      {"second file", {1250, 1500}, 1, 7, 1500, 1257},
      {"third file, after a file of 0 frames", {10, 0, 5}, 2, 3, 5, 13},
      {"one file: the position as it is", {750}, 0, 700, 1500, 700},
      {"a file beyond the list counts every file", {10, 20}, 5, 4, 10, 34},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(listOf(c.counts).frameNumber(c.file, c.position, c.length), c.number);
  }
}

// Untrimmed counts: every frame number of the range comes back from (file, frame in file).
TEST(FileListNumbering, MapFrameAndFrameNumberAreInverseOnWholeFiles) {
  const std::vector<std::uint32_t> counts = {10, 20, 0, 5};
  const FileList list = listOf(counts);
  for (std::int64_t frame = 0; frame < 35; ++frame) {
    SCOPED_TRACE(frame);
    int file = -1;
    std::int64_t inFile = -1;
    list.mapFrame(frame, &file, &inFile);
    ASSERT_GE(file, 0);
    EXPECT_LT(inFile, counts[static_cast<std::size_t>(file)]);
    EXPECT_EQ(list.frameNumber(file, inFile, counts[static_cast<std::size_t>(file)]), frame);
  }
}

// --- the frame count of a play range, on header files ---

// A file of our AVI writer with a video stream of `frames` tiny chunks at `fps`.
std::string headerFile(const norvik::test::TempDir& folder, const std::string& name,
                       std::uint32_t fps, std::uint32_t frames) {
  const std::string path = folder.file(name + ".avi");
  tamblo::test::writeHeaderFile(path, 1, fps, frames);
  return path;
}

std::int64_t clockAt(int hour, int minute, int second) {
  return platform::CalendarTime{2024, 6, 10, hour, minute, second}.toUnixSeconds();
}

// Inserts as the single view does: the counts and times from the file's header.
void add(FileList& list, const std::string& path, std::int64_t begin) {
  list.insert(path, begin, tamblo::endTimeOf(begin, tamblo::streamDuration(path)), std::nullopt,
              tamblo::streamFrameCount(path), tamblo::streamFrameMicros(path));
}

TEST(FileListNumbering, TotalFramesTrimsTheFirstAndLastFilesToTheRange) {
  const norvik::test::TempDir folder("file_list_test");
  const std::string minute = headerFile(folder, "minute_25", 25, 1500);
  const std::string empty = headerFile(folder, "empty_25", 25, 0);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::int64_t>> files;
    std::int64_t rangeBegin, rangeEnd;
    std::int64_t total;
    std::vector<std::uint32_t> counts;
  } cases[] = {
      {"one file, the range inside it", {{minute, clockAt(10, 0, 0)}},
       clockAt(10, 0, 10), clockAt(10, 0, 40), 750, {750}},
      {"one file inside the range", {{minute, clockAt(10, 0, 0)}},
       clockAt(9, 59, 50), clockAt(10, 5, 0), 1500, {1500}},
      {"three files, 10 s into the first, 30 s into the last",
       {{minute, clockAt(10, 0, 0)}, {minute, clockAt(10, 1, 0)}, {minute, clockAt(10, 2, 0)}},
       clockAt(10, 0, 10), clockAt(10, 2, 30), 3500, {1250, 1500, 750}},
      {"a range end before the last file leaves it whole",
       {{minute, clockAt(10, 0, 0)}, {minute, clockAt(10, 2, 0)}},
       clockAt(10, 0, 0), clockAt(10, 1, 30), 3000, {1500, 1500}},
      {"a last file of 0 frames", {{minute, clockAt(10, 0, 0)}, {empty, clockAt(10, 1, 0)}},
       clockAt(10, 0, 0), clockAt(10, 3, 0), 1500, {1500, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileList list;
    for (const auto& [path, begin] : c.files) add(list, path, begin);
    EXPECT_EQ(list.totalFrames(c.rangeBegin, c.rangeEnd), c.total);
    EXPECT_EQ(list.frameCounts, c.counts);
    EXPECT_EQ(list.totalFrames(c.rangeBegin, c.rangeEnd), c.total)
        << "the whole counts are read anew: a second count trims the same way";
  }
  FileList none;
  EXPECT_EQ(none.totalFrames(clockAt(10, 0, 0), clockAt(11, 0, 0)), -1);
}

}  // namespace
