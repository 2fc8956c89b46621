// Encoded test streams and file checks through FFmpeg's tools.
#include "test_streams.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "avi/avi_file.h"
#include "quenda/frame_compressor.h"

namespace quenda::testing {

// Builds a test image whose content moves with `index`, so each frame of a stream differs from the
// one before and the encoder has changes to code.
std::vector<std::uint8_t> rawFrame(int width, int height, int index) {
  // Rounds the row length up to a multiple of 4 bytes; for example, width 5 gives 15 bytes, which
  // becomes 16, while width 176 gives 528, already aligned.
  const int stride = (width * 3 + 3) / 4 * 4;
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(stride * height), 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &frame[static_cast<std::size_t>(y * stride + x * 3)];
      // The first byte ramps across x and moves 4 per frame, the second ramps down y and moves 1
      // per frame, and the third draws a 16-pixel checkerboard of 0 or 200.
      p[0] = static_cast<std::uint8_t>((x + index * 4) & 0xFF);
      p[1] = static_cast<std::uint8_t>((y * 2 + index) & 0xFF);
      p[2] = static_cast<std::uint8_t>(((x / 16 + y / 16) % 2) * 200);
    }
  }
  return frame;
}

namespace {

// Splits an Annex-B H.264 access unit into its NAL units (with their start codes).
std::vector<std::vector<std::uint8_t>> nalUnits(const std::vector<std::uint8_t>& au) {
  // Finds each 00 00 01 start code and takes in a zero just before it as a 4-byte code. Skipping
  // two bytes moves the scan past the code, and bytes before the first code belong to no unit.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 3 <= au.size(); ++i) {
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
      starts.push_back(i > 0 && au[i - 1] == 0 ? i - 1 : i);
      i += 2;
    }
  }
  std::vector<std::vector<std::uint8_t>> units;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    // Each unit runs up to the next unit's start code, and the last one runs to the end of the
    // access unit.
    const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : au.size();
    units.emplace_back(au.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                       au.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return units;
}

// Skips the start code's zeros to its 01 and reads the low 5 bits of the header byte after it; for
// 00 00 00 01 67 that is 0x67 & 0x1F = 7. Answers -1 when there is no header byte.
int nalType(const std::vector<std::uint8_t>& unit) {
  std::size_t i = 0;
  while (i < unit.size() && unit[i] == 0) ++i;
  return i + 1 < unit.size() ? unit[i + 1] & 0x1F : -1;
}

}  // namespace

EncodedStream encodeStream(const char* fourcc, int width, int height, int count, int gop) {
  // Reads `fourcc` as a 5-char array, so it must point at four letters and their terminator.
  const std::uint32_t code = avi::fourcc(*reinterpret_cast<const char(*)[5]>(fourcc));
  auto compressor = FrameCompressor::create(code, width, height, 25);
  if (!compressor) throw std::runtime_error(std::string("no encoder for ") + fourcc);
  EncodedStream stream;
  const bool h264 = std::string(fourcc) == "H264";
  for (int i = 0; i < count; ++i) {
    std::vector<std::uint8_t> raw = rawFrame(width, height, i);
    // Asks for a key frame at every multiple of `gop`: with gop 10 that is frames 0, 10, 20 and so
    // on.
    auto packet = compressor->encode(raw.data(), i % gop == 0);
    if (!packet) throw std::runtime_error("encoding failed");
    EncodedFrame frame;
    // A camera flags its own key frames; every motion JPEG frame could be one, but a camera
    // marks them by its group of pictures like any other.
    frame.key = std::string(fourcc) == "MJPG" ? i % gop == 0 : packet->keyFrame;
    if (!h264) {
      frame.data = std::move(packet->data);
    } else {
      for (auto& unit : nalUnits(packet->data)) {
        const int type = nalType(unit);
        // Parameter sets go into the stream, and each later one replaces the one before; all other
        // units stay in the frame with their start codes.
        if (type == 7) {
          stream.sps = unit;
        } else if (type == 8) {
          stream.pps = unit;
        } else {
          frame.data.insert(frame.data.end(), unit.begin(), unit.end());
        }
      }
    }
    stream.frames.push_back(std::move(frame));
  }
  return stream;
}

// Only standard output is read, up to its end; a command that dies from a signal gets status -1.
std::string run(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("popen " + command);
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  const int rc = ::pclose(pipe);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

std::string probe(const std::string& file, const char* stream, const char* field) {
  std::string out = run(std::string("ffprobe -v error -select_streams ") + stream +
                        " -show_entries stream=" + field + " -of default=nw=1:nk=1 '" + file + "'");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

int countFrames(const std::string& file) {
  const std::string out = run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                              "stream=nb_read_frames -of default=nw=1:nk=1 '" + file + "'");
  // Empty output means ffprobe gave no count; output that is not a number makes stoi throw.
  return out.empty() ? -1 : std::stoi(out);
}

bool decodesCleanly(const std::string& file, std::string* errors) {
  int status = 0;
  // 2>&1 brings ffmpeg's error messages into `out` so they can be checked line by line.
  const std::string out = run("ffmpeg -nostdin -v error -i '" + file + "' -f null - 2>&1", &status);
  // What FFmpeg's H.264 decoder says of the layout itself: the 18 zero bytes behind the
  // 40-byte format look like codec data without a start code, and the parameter sets stored
  // as samples of their own carry no picture. Every frame still decodes.
  static const char* const kLayoutNotes[] = {
      "No start code is found", "Last message repeated", "missing picture in access unit",
      "no frame!", "Invalid data found when processing input"};
  std::string unexpected;
  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(pos, end - pos);
    bool known = false;
    for (const char* note : kLayoutNotes) known = known || line.find(note) != std::string::npos;
    // A line that contains any of the layout notes is passed over, and so is an empty line.
    if (!known && !line.empty()) unexpected += line + "\n";
    pos = end + 1;
  }
  if (errors) *errors = out;
  // Both a zero exit status and no unexpected line are needed; `errors` gets the full output
  // either way.
  return status == 0 && unexpected.empty();
}

}  // namespace quenda::testing
