// What the export tests share: clips made by the ffmpeg tool, requests over listed
// recordings, and the exports read back by the tool. The pictures of the source are the
// tool's sequential decode, which numbers pictures as the viewer does (the decoding tests
// prove that).
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "media/media_graph.h"
#include "media/sample_index.h"
#include "media/video_decoder.h"
#include "export/exporter.h"
#include "tests/support/temp_dir.h"

namespace exporttest {

namespace fs = std::filesystem;
using norvik::exporting::CalendarTime;
using norvik::exporting::Container;
using norvik::exporting::ExportHooks;
using norvik::exporting::ExportRequest;
using norvik::exporting::ExportResult;
using norvik::exporting::ExportStatus;

constexpr int kWidth = 176;
constexpr int kHeight = 144;
constexpr int kRate = 25;
constexpr int kSeconds = 8;
constexpr std::size_t kLumaBytes = std::size_t{kWidth} * kHeight;
constexpr std::size_t kPictureBytes = kLumaBytes * 3 / 2;  // 4:2:0

/// Where clips are kept for the whole run (set by the test environment).
inline const norvik::test::TempDir* gDir = nullptr;

inline std::string capture(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int rc = ::pclose(pipe);
  if (status != nullptr) *status = rc;
  return out;
}

inline bool runTool(const std::string& args) {
  const std::string command = std::string(EXPORT_TEST_FFMPEG) + " -nostdin -v error -y " + args;
  return std::system(command.c_str()) == 0;
}

// Every picture of a file as the tool decodes it, its luma plane each, none repeated.
inline std::vector<std::string> pictures(const std::string& path) {
  const std::string raw = capture(std::string(EXPORT_TEST_FFMPEG) + " -nostdin -v error -i '" + path +
                                  "' -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -");
  std::vector<std::string> out;
  for (std::size_t at = 0; at + kPictureBytes <= raw.size(); at += kPictureBytes) {
    out.push_back(raw.substr(at, kLumaBytes));
  }
  return out;
}

// Presentation times of the pictures, in seconds, as the tool reads them.
inline std::vector<double> pictureTimes(const std::string& path) {
  std::istringstream in(capture("ffprobe -v error -select_streams v -show_entries frame=pts_time "
                                "-of csv=p=0 '" + path + "'"));
  std::vector<double> times;
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find(','));  // side data may follow
    if (!line.empty() && line.find_first_not_of("0123456789.-") == std::string::npos) times.push_back(std::stod(line));
  }
  return times;
}

// What the tool says while decoding every picture of `path`: nothing for a sound export.
inline std::string decodeComplaints(const std::string& path) {
  return capture(std::string(EXPORT_TEST_FFMPEG) + " -nostdin -v error -i '" + path + "' -map 0:v -f null - 2>&1");
}

// The pictures GStreamer's playbin hands its video sink (as fast as it can), or -1 when it
// does not reach the end within a minute.
inline int gstreamerPictures(const std::string& path) {
  int status = 0;
  const std::string out = capture("timeout 60 gst-launch-1.0 -v playbin uri='file://" + path +
                                      "' video-sink='fakesink name=pictures sync=false silent=false' "
                                      "audio-sink='fakesink sync=false' 2>&1",
                                  &status);
  if (status != 0 || out.find("Got EOS") == std::string::npos) return -1;
  int count = 0;
  for (std::size_t at = out.find("(pictures:sink) ("); at != std::string::npos;
       at = out.find("(pictures:sink) (", at + 1)) {
    ++count;
  }
  return count;
}

inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Codec {
  const char* name;
  const char* args;
};

// Groups of 12 pictures; scene-cut detection would add key frames of its own.
inline const Codec kCodecs[] = {
    {"h264", "-c:v libx264 -g 12 -bf 2 -x264-params scenecut=0 -pix_fmt yuv420p -preset fast -crf 20"},
    {"mpeg4", "-c:v mpeg4 -g 12 -bf 2 -sc_threshold 1000000000 -q:v 3"},
    {"mjpeg", "-c:v mjpeg -q:v 3"},
};

// The sound formats the recorder writes, with a 440 Hz tone for each.
inline const Codec kSounds[] = {
    {"mulaw", "-c:a pcm_mulaw -ar 8000"},
    {"pcm", "-c:a pcm_s16le -ar 8000"},
    {"pcm10k", "-c:a pcm_s16le -ar 10000"},  // a rate AAC has not: resampled
    {"g726", "-c:a g726 -ar 8000 -b:a 32k"},
    {"gsm", "-c:a libgsm_ms -ar 8000"},
};

inline const Codec& find(const Codec* begin, const Codec* end, const std::string& name) {
  const Codec* c = std::find_if(begin, end, [&](const Codec& k) { return name == k.name; });
  EXPECT_NE(c, end) << name;
  return *c;
}

// A clip of kSeconds; `variant` changes its picture so that clips can be told apart, `sound`
// (one of kSounds) gives it a tone from its first picture to its last.
inline std::string makeClip(const std::string& codec, int variant, const std::string& sound = "") {
  const std::string path = gDir->file(codec + "_" + std::to_string(variant) + sound + ".avi");
  if (fs::exists(path)) return path;
  const Codec& c = find(std::begin(kCodecs), std::end(kCodecs), codec);
  const std::string filter = variant == 0 ? "null" : variant == 1 ? "hflip" : "vflip";
  const std::string seconds = std::to_string(kSeconds);
  std::string tone;
  if (!sound.empty()) {
    tone = " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + seconds + " -ac 1 " +
           find(std::begin(kSounds), std::end(kSounds), sound).args;
  }
  EXPECT_TRUE(runTool("-f lavfi -i testsrc2=size=176x144:rate=25:duration=" + seconds + tone + " -vf " + filter +
                      " " + c.args + " '" + path + "'"));
  return path;
}

struct Row {
  std::string path;
  std::string begin;
  std::string end;
  int camera = 1;
};

inline CalendarTime at(const std::string& text) { return *CalendarTime::parse(text); }

class ExportTest : public ::testing::Test {
 protected:
  // The rows as an index lists them (a row without an end is one being written).
  ExportRequest request(const std::vector<Row>& rows, const std::string& from, const std::string& to) {
    std::vector<norvik::exporting::Recording> list;
    for (const Row& row : rows) {
      norvik::exporting::Recording rec;
      rec.camera = row.camera;
      rec.path = row.path;
      rec.begin = at(row.begin);
      if (!row.end.empty()) rec.end = at(row.end);
      list.push_back(std::move(rec));
    }
    ExportRequest r;
    r.select = norvik::exporting::listedRecordings(std::move(list));
    r.from = at(from);
    r.to = at(to);
    r.cameras = {1};
    ++exports_;  // a folder takes one export: each request gets a new one
    r.outDir = out();
    r.toolVersion = "test";
    return r;
  }
  std::string out() const { return dir_.file("out" + std::to_string(exports_)); }
  std::vector<std::string> outFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  norvik::test::TempDir dir_{"norvik-export"};
  int exports_ = 0;
};

}  // namespace exporttest
