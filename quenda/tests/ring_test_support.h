// What the recorder's ring tests share: numbered packets, a recorder built without the
// library's exports (so a test can read its gauge), and a file's packet numbers read back.
#pragma once

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "avi/avi_file.h"
#include "quenda/frame_format.h"
#include "quenda/recorder.h"

namespace quenda::ringtest {

constexpr std::uint32_t kMjpg = avi::fourcc("MJPG");
constexpr char kPlain = 'Z';  // frames stored unchanged
constexpr int kWidth = 176;
constexpr int kHeight = 144;
constexpr int kMuLaw = 1025;  // audio stored unchanged

inline const FrameFormatTable& formatTable() {
  static const FrameFormatTable table(3780, 3780);  // 96 dpi
  return table;
}

/// A packet whose first 8 bytes carry its number.
inline std::vector<std::uint8_t> numbered(std::uint64_t number, std::size_t size) {
  std::vector<std::uint8_t> data(size, static_cast<std::uint8_t>(number * 13));
  std::memcpy(data.data(), &number, sizeof number);
  return data;
}

inline void addFrame(Recorder& r, std::uint64_t number, bool key) {
  const std::vector<std::uint8_t> data = numbered(number, 48);
  r.addFrame(data.data(), data.size(), key);
}

inline void addAudio(Recorder& r, std::uint64_t number) {
  const std::vector<std::uint8_t> data = numbered(number, 80);
  r.addAudio(data.data(), data.size());
}

/// Begins a file at `path` (rewritten with the file's name); answers 1 or a negative code.
inline int begin(Recorder& r, std::string& path, bool preRecord, bool audio = false) {
  std::vector<char> buffer(260, '\0');
  std::memcpy(buffer.data(), path.c_str(), path.size() + 1);
  const int result = r.beginRecord(kPlain, buffer.data(), buffer.size(), preRecord, kMjpg, kWidth,
                                   kHeight, audio, 8000, kMuLaw);
  path = buffer.data();
  return result;
}

/// The numbers of the packets a recording file holds, in file order.
struct Numbers {
  std::vector<std::uint64_t> video;
  std::vector<bool> keys;
  std::vector<std::uint64_t> audio;
  bool hasIndex = false;
  bool indexMatchesMovi = false;
};

inline std::optional<Numbers> readNumbers(const std::string& path) {
  const std::optional<avi::FileInfo> info = avi::readFile(path);
  if (!info) return std::nullopt;
  Numbers n;
  n.hasIndex = info->hasIndex;
  n.indexMatchesMovi = info->indexMatchesMovi;
  std::ifstream in(path, std::ios::binary);
  for (const avi::Chunk& c : info->chunks) {
    if (c.stream < 0 || c.size < 8) continue;
    std::uint64_t number = 0;
    in.seekg(static_cast<std::streamoff>(c.offset));
    in.read(reinterpret_cast<char*>(&number), sizeof number);
    if (c.stream == 0) {
      n.video.push_back(number);
      n.keys.push_back(c.keyFrame);
    } else {
      n.audio.push_back(number);
    }
  }
  return n;
}

/// True while some writer still holds the file (its exclusive lock cannot be had).
inline bool held(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return locked;
}

/// Polls `done` until it holds or `limit` has passed.
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace quenda::ringtest
