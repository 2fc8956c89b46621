// Helpers of the AVI tests: temporary folders, file bytes, the recording's stream headers
// and formats, a small RIFF builder for crafted files, and the FFmpeg command-line tools.
#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "avi/avi_file.h"
#include "avi/le_bytes.h"
#include "tests/support/temp_dir.h"

namespace avi::test {

using Bytes = std::vector<std::uint8_t>;

using norvik::test::TempDir;

inline Bytes readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const Bytes& bytes) {
  // A new file rather than a truncated one: ext4 flushes files rewritten after a truncation.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline std::uint32_t at32(const Bytes& b, std::size_t offset) {
  return load32(&b[offset]);
}

/// The recording's video stream: scale 10000, rate 300000 (30 fps).
inline StreamHeader videoHeader(FourCC handler = fourcc("MJPG"), int width = 160,
                                int height = 120) {
  StreamHeader h;
  h.type = fourcc("vids");
  h.handler = handler;
  h.scale = 10000;
  h.rate = 300000;
  h.frame[2] = static_cast<std::int16_t>(width);
  h.frame[3] = static_cast<std::int16_t>(height);
  return h;
}

/// A 40-byte BITMAPINFOHEADER and 18 zero bytes, as the recorder writes it.
inline Bytes bitmapFormat(FourCC compression = fourcc("MJPG"), int width = 160, int height = 120) {
  Bytes f(58, 0);
  store32(&f[0], 40);
  store32(&f[4], static_cast<std::uint32_t>(width));
  store32(&f[8], static_cast<std::uint32_t>(height));
  store16(&f[12], 1);
  store16(&f[14], 24);
  store32(&f[16], compression);
  store32(&f[20], static_cast<std::uint32_t>(width * height * 3));
  return f;
}

/// GSM 6.10: 8000 Hz mono, 65-byte blocks of 320 samples.
inline StreamHeader gsmHeader() {
  StreamHeader h;
  h.type = fourcc("auds");
  h.scale = 320;
  h.rate = 8000;
  h.sampleSize = 65;
  return h;
}

inline Bytes gsmFormat() {
  Bytes f(20, 0);
  store16(&f[0], 0x31);
  store16(&f[2], 1);
  store32(&f[4], 8000);
  store32(&f[8], 1625);
  store16(&f[12], 65);
  store16(&f[14], 0);
  store16(&f[16], 2);
  store16(&f[18], 320);
  return f;
}

/// Bytes that tell where they came from: chunk `n` of a test file.
inline Bytes pattern(std::size_t size, unsigned n) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(n * 31 + i * 7);
  return b;
}

/// A small recording: 3 video frames (101, 64 and 33 bytes; the second not a key frame)
/// interleaved with 2 GSM blocks. Closed unless `close` is false (a crash while writing).
inline void writeSmallFile(const std::string& path, bool close = true) {
  auto writer = Writer::create(path);
  if (!writer) return;
  const int video = writer->addStream(videoHeader(), bitmapFormat());
  const int audio = writer->addStream(gsmHeader(), gsmFormat());
  const std::size_t videoSizes[] = {101, 64, 33};
  for (unsigned i = 0; i < 3; ++i) {
    const Bytes frame = pattern(videoSizes[i], i);
    writer->writeChunk(video, frame.data(), frame.size(), i != 1);
    if (i < 2) {
      const Bytes block = pattern(65, 10 + i);
      writer->writeChunk(audio, block.data(), block.size(), true, 320);
    }
  }
  if (close) writer->close();
}

// A RIFF builder for crafted files: a chunk with its data and pad byte, a list of parts.
inline Bytes riffChunk(FourCC id, const Bytes& data) {
  Bytes out(8);
  store32(&out[0], id);
  store32(&out[4], static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() & 1) out.push_back(0);
  return out;
}

inline Bytes riffList(FourCC id, FourCC type, const std::vector<Bytes>& parts) {
  Bytes body(4);
  store32(&body[0], type);
  for (const Bytes& p : parts) body.insert(body.end(), p.begin(), p.end());
  return riffChunk(id, body);
}

inline Bytes list(FourCC type, const std::vector<Bytes>& parts) {
  return riffList(fourcc("LIST"), type, parts);
}

inline Bytes encoded(const MainHeader& h) {
  const auto a = encode(h);
  return Bytes(a.begin(), a.end());
}

inline Bytes encoded(const StreamHeader& h) {
  const auto a = encode(h);
  return Bytes(a.begin(), a.end());
}

/// Runs a shell command; answers its exit status and its output (stdout and stderr).
inline int run(const std::string& command, std::string* output = nullptr) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  const int status = ::pclose(pipe);
  if (output != nullptr) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool haveFfmpeg() {
  return run("ffmpeg -version && ffprobe -version") == 0;
}

}  // namespace avi::test
