// Encoded test streams for the writer's tests, and the independent readers that check the
// files (FFmpeg's command-line tools and our AVI reader).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quenda::testing {

struct EncodedFrame {
  std::vector<std::uint8_t> data;
  bool key = false;
};

struct EncodedStream {
  std::vector<std::uint8_t> sps;  // H.264 only: taken out of the first key frame
  std::vector<std::uint8_t> pps;
  std::vector<EncodedFrame> frames;
};

/// `count` frames of a moving picture encoded as `fourcc` ("H264", "MPG4", "MJPG"), a key
/// frame every `gop` frames. For H.264 the parameter sets are split off the key frames, as a
/// camera delivers them.
EncodedStream encodeStream(const char* fourcc, int width, int height, int count, int gop);

/// One raw bottom-up BGR frame (rows padded to 4 bytes) of the moving picture.
std::vector<std::uint8_t> rawFrame(int width, int height, int index);

/// Runs a shell command; answers its standard output and sets `status`.
std::string run(const std::string& command, int* status = nullptr);

/// ffprobe's answer for one stream field, e.g. probe(file, "v:0", "codec_name").
std::string probe(const std::string& file, const char* stream, const char* field);
/// The number of video frames ffprobe decodes.
int countFrames(const std::string& file);
/// True when ffmpeg decodes the whole file without an error message (other than its notes
/// on the H.264 parameter sets stored as samples of their own).
bool decodesCleanly(const std::string& file, std::string* errors = nullptr);

}  // namespace quenda::testing
