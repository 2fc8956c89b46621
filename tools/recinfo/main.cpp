// recinfo: prints the streams, stored rate, key frames and index state of recording files,
// with a verdict per file, for people and for tests.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "avi/avi_file.h"
#include "media/media_graph.h"
#include "media/sample_index.h"
#include "media/video_decoder.h"

namespace {

// Exit statuses: main gives kExitOk only when every reported file is valid. Invalid or unreadable
// files and failed picture writes give kExitInvalid. Any usage error gives kExitUsage.
constexpr int kExitOk = 0;
constexpr int kExitInvalid = 1;
constexpr int kExitUsage = 2;

// The playback side reads the video rate of a recording from these bytes (little-endian)
// and takes the scale as fixed.
constexpr std::streamoff kStoredRateOffset = 132;
// Three bytes taken as little-endian, so the stored rate runs from 0 to 16777215; findFault
// requires it to equal the first video stream's header rate.
constexpr int kStoredRateBytes = 3;
// Used only to print the stored rate as frames per second: a stored 250000 prints as "25.000 fps".
constexpr double kRecordingScale = 10000.0;

// Printed after every usage error message; kHelp is printed only for --help.
const char* const kUsage = "Usage: recinfo [--help] FILE...\n       recinfo --picture N FILE\n";
const char* const kHelp = R"(Usage:
  recinfo [--help] FILE...
  recinfo --picture N FILE

Prints what each recording file (RIFF AVI) holds:
  - each stream: type and handler, frame size, scale, rate, the rate per second they mean,
    length; for audio the format tag, channels, samples and bytes per second, block align
    and bits per sample
  - the video rate stored at file offsets 132-134 and the frame rate it means at scale 10000
  - the number of key frames of the video stream
  - whether the idx1 index agrees with the movi data, or "no idx1: read by scanning movi"
    for a file cut off while it was written
  - for each stream, the length its header claims against what the file holds, and the
    length a player takes (the header's for a whole file, what is present for a cut one)
  - a verdict line: OK, or INVALID: reason

With --picture, writes to standard output the luma plane (width x height bytes, top row
first) of frame N of FILE exactly as the viewer shows it, for comparing with what another
program decodes.

Exit status: 0 when every file is valid, 1 when any file is invalid or unreadable,
2 on usage errors.
)";

std::string format3(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// Pads to at least four hex digits, so a format tag of 1 prints as "0x0001"; wider values print in
// full.
std::string hex16(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

// Builds the value from the highest byte down, shifting left each step, so bytes 0x90 0xD0 0x03
// with width 3 give 0x03D090 = 250000. Nothing is bounds-checked here, so callers must make sure
// offset + width bytes exist.
std::uint32_t le(const std::vector<std::uint8_t>& bytes, std::size_t offset, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = value << 8 | bytes[offset + static_cast<std::size_t>(i)];
  return value;
}

// Opens the file again, separately from avi::readFile. A file that cannot be opened, or is shorter
// than 135 bytes, makes seekg or read fail and gives nullopt.
std::optional<std::uint32_t> storedRate(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes(kStoredRateBytes);
  if (!in.seekg(kStoredRateOffset) ||
      !in.read(reinterpret_cast<char*>(bytes.data()), kStoredRateBytes)) {
    return std::nullopt;
  }
  return le(bytes, 0, kStoredRateBytes);
}

void printStream(std::size_t index, const avi::FileInfo::Stream& s) {
  const avi::StreamHeader& h = s.header;
  std::string text = "stream " + std::to_string(index) + ": type=" + avi::fourccText(h.type) +
                     " handler=" + avi::fourccText(h.handler);
  // Video reads width at byte 4, height at 8 and compression at 16 of the format block, hence the
  // 20-byte minimum. Audio reads six fields in the first 16 bytes.
  const std::vector<std::uint8_t>& f = s.format;
  if (h.type == avi::fourcc("vids") && f.size() >= 20) {
    // A negative height is printed as its magnitude. It is widened to 64 bits before negation so
    // that -2147483648 does not overflow.
    const auto height = static_cast<std::int32_t>(le(f, 8, 4));
    text += " compression=" + avi::fourccText(le(f, 16, 4)) +
            " size=" + std::to_string(static_cast<std::int32_t>(le(f, 4, 4))) + "x" +
            std::to_string(height < 0 ? -static_cast<std::int64_t>(height) : height);
  }
  text += " scale=" + std::to_string(h.scale) + " rate=" + std::to_string(h.rate);
  // With a zero scale the per-second figure is left out rather than dividing by zero; rate 250000
  // at scale 10000 prints "fps=25.000".
  if (h.scale != 0) {
    text += (h.type == avi::fourcc("vids") ? " fps=" : " per-second=") +
            format3(static_cast<double>(h.rate) / h.scale);
  }
  text += " length=" + std::to_string(h.length);
  if (h.type == avi::fourcc("auds") && f.size() >= 16) {
    text += " formatTag=" + hex16(le(f, 0, 2)) + " channels=" + std::to_string(le(f, 2, 2)) +
            " samplesPerSec=" + std::to_string(le(f, 4, 4)) +
            " avgBytesPerSec=" + std::to_string(le(f, 8, 4)) +
            " blockAlign=" + std::to_string(le(f, 12, 2)) +
            " bitsPerSample=" + std::to_string(le(f, 14, 2));
  }
  std::cout << "  " << text << '\n';
}

// "N (S s)": a length in the stream's samples and the time it takes at the stream's rate.
std::string lengthText(std::uint32_t length, const avi::StreamTiming& t) {
  // Seconds are length * scale / rate in double: 750 frames at scale 10000 and rate 250000 give
  // "750 (30.000 s)". A zero scale or rate prints the bare count.
  if (t.scale == 0 || t.rate == 0) return std::to_string(length);
  return std::to_string(length) + " (" +
         format3(static_cast<double>(length) * t.scale / t.rate) + " s)";
}

void printLength(std::size_t index, const avi::StreamTiming& t) {
  std::string text = "stream " + std::to_string(index) + " length: header claims " +
                     lengthText(t.headerLength, t) + ", the file holds " +
                     lengthText(t.present, t);
  if (t.headerLength != t.present) {
    // The gap is the absolute difference, taken the larger minus the smaller, so the unsigned
    // subtraction cannot wrap. A header of 750 against 700 present reads "50 (2.000 s) more than
    // present".
    const std::uint32_t gap = t.headerLength > t.present ? t.headerLength - t.present
                                                         : t.present - t.headerLength;
    text += ": " + lengthText(gap, t) + (t.headerLength > t.present ? " more" : " less") +
            " than present";
  }
  // When the timing is measured, the player uses t.length (what is present) instead of the header
  // length.
  text += t.measured ? "; played as measured: " + lengthText(t.length, t)
                     : "; played as the header says";
  std::cout << "  " << text << '\n';
}

// The first fault that makes the file unusable as a recording, or empty.
std::string findFault(const avi::FileInfo& info, std::optional<std::uint32_t> rate,
                      std::size_t videoChunks) {
  // The checks run in a fixed order and the first failure is the verdict, so later faults stay
  // hidden until earlier ones are gone.
  if (info.streams.empty()) return "no streams";
  const avi::FileInfo::Stream& video = info.streams.front();
  if (video.header.type != avi::fourcc("vids")) return "the first stream is not video";
  if (video.header.scale == 0 || video.header.rate == 0) return "the video stream has no rate";
  // A missing stored rate, from a file too short to hold offset 132, counts as a mismatch too.
  if (!rate || *rate != video.header.rate) {
    return "the rate at offset 132 (" + (rate ? std::to_string(*rate) : std::string("none")) +
           ") differs from the video stream header (" + std::to_string(video.header.rate) + ")";
  }
  if (info.main.streams != info.streams.size()) {
    return "avih counts " + std::to_string(info.main.streams) + " streams, the file has " +
           std::to_string(info.streams.size());
  }
  for (const avi::FileInfo::Stream& s : info.streams) {
    if (s.header.type == avi::fourcc("vids") && s.format.size() < 40) {
      return "a video format shorter than a BITMAPINFOHEADER";
    }
    if (s.header.type == avi::fourcc("auds") && s.format.size() < 16) {
      return "an audio format shorter than a WAVEFORMAT";
    }
  }
  for (const avi::Chunk& c : info.chunks) {
    // Chunks whose stream number is not below the declared stream count fail here.
    if (static_cast<std::size_t>(c.stream) >= info.streams.size()) {
      return "chunk '" + avi::fourccText(c.id) + "' of a stream the headers do not declare";
    }
  }
  // Without idx1 (a file cut off while written), the length, totalFrames and first-key-frame
  // checks are skipped: every chunk counts as key and the header lengths need not match what is
  // present.
  if (!info.hasIndex) return {};
  if (!info.indexMatchesMovi) return "idx1 disagrees with movi";
  // videoChunks is counted by report for the first "vids" stream, which the checks above have
  // already made stream 0.
  if (video.header.length != videoChunks) {
    return "video length " + std::to_string(video.header.length) + " differs from " +
           std::to_string(videoChunks) + " video chunks";
  }
  if (info.main.totalFrames != video.header.length) {
    return "avih totalFrames " + std::to_string(info.main.totalFrames) +
           " differs from the video length " + std::to_string(video.header.length);
  }
  // Only the first chunk of stream 0 is examined. A file with no video chunks passes this check.
  for (const avi::Chunk& c : info.chunks) {
    if (c.stream != 0) continue;
    if (!c.keyFrame) return "the first video frame is not a key frame";
    break;
  }
  return {};
}

// Prints one file's report; true when the file is valid.
bool report(const std::string& path) {
  std::cout << "file: " << path << '\n';
  std::string error;
  const std::optional<avi::FileInfo> info = avi::readFile(path, &error);
  // A file avi::readFile rejects prints only its error; no streams, rate or index lines follow.
  if (!info) {
    std::cout << "  INVALID: " << error << '\n';
    return false;
  }
  for (std::size_t i = 0; i < info->streams.size(); ++i) printStream(i, info->streams[i]);

  const std::optional<std::uint32_t> rate = storedRate(path);
  if (rate) {
    std::cout << "  stored rate (offsets 132-134): " << *rate << " = "
              << format3(*rate / kRecordingScale) << " fps at scale 10000\n";
  }

  // Index of the first "vids" stream, or -1 when there is none; the key-frame count below uses it.
  int video = -1;
  for (std::size_t i = 0; i < info->streams.size() && video < 0; ++i) {
    if (info->streams[i].header.type == avi::fourcc("vids")) video = static_cast<int>(i);
  }
  std::size_t videoChunks = 0;
  std::size_t keyFrames = 0;
  for (const avi::Chunk& c : info->chunks) {
    if (c.stream != video) continue;
    ++videoChunks;
    keyFrames += c.keyFrame ? 1 : 0;
  }
  std::cout << "  key frames: " << keyFrames << " of " << videoChunks << " video chunks"
            << (info->hasIndex ? "" : " (no idx1: every chunk counts as key)") << '\n';

  // Per-stream header length against what is present comes from avi::streamTimingOf; printLength
  // formats it.
  for (std::size_t i = 0; i < info->streams.size(); ++i) printLength(i, avi::streamTimingOf(*info, i));

  if (!info->hasIndex) {
    std::cout << "  index: no idx1: read by scanning movi (" << info->chunks.size()
              << " complete chunks)\n";
  } else {
    std::cout << "  index: idx1 " << (info->indexMatchesMovi ? "agrees" : "disagrees")
              << " with movi (" << info->chunks.size() << " data chunks)\n";
  }

  // The empty string from findFault means OK and is also the return value's test.
  const std::string fault = findFault(*info, rate, videoChunks);
  std::cout << "  " << (fault.empty() ? "OK" : "INVALID: " + fault) << '\n';
  return fault.empty();
}

}  // namespace

// The luma plane of frame `frame` as the viewer decodes it, from the key frame before it.
int writePicture(const std::string& path, const std::string& frameText) {
  char* end = nullptr;
  // Rejects empty text, trailing characters and negatives: "12x" fails because end points at 'x'.
  // An out-of-range number clamps to LLONG_MAX and fails the frameCount check below with exit 1.
  const long long frame = std::strtoll(frameText.c_str(), &end, 10);
  if (frameText.empty() || *end != '\0' || frame < 0) {
    std::cerr << "recinfo: --picture: not a frame number: " << frameText << "\n" << kUsage;
    return kExitUsage;
  }
  // Quiets the FFmpeg log so library messages do not mix with the tool's own on the terminal.
  av_log_set_level(AV_LOG_QUIET);  // the decoder's notes are no business of the reader
  media::SampleIndex index;
  // A file that does not open and a frame past the end both exit with kExitInvalid, not
  // kExitUsage.
  if (index.open(path) != media::kOk || frame >= index.frameCount()) {
    std::cerr << "recinfo: " << path << ": no frame " << frame << " to decode\n";
    return kExitInvalid;
  }
  const std::string plane = media::viewerLuma(index, frame);
  if (plane.empty()) {
    std::cerr << "recinfo: " << path << ": frame " << frame << " shows no picture\n";
    return kExitInvalid;
  }
  std::cout.write(plane.data(), static_cast<std::streamsize>(plane.size()));
  // The plane goes out as raw bytes; a failed write to standard output still makes the exit status
  // 1.
  return std::cout.good() ? kExitOk : kExitInvalid;
}

int main(int argc, char** argv) {
  // --picture is recognised only as exactly "--picture N FILE". Any other use reaches the loop
  // below, where it is an unknown option.
  if (argc == 4 && std::string(argv[1]) == "--picture") return writePicture(argv[3], argv[2]);
  std::vector<std::string> files;
  bool optionsDone = false;
  // "--" ends option parsing, so later names starting with '-' are files; a lone "-" is always
  // taken as a file name because of the size check.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!optionsDone && arg == "--help") {
      std::cout << kHelp;
      return kExitOk;
    }
    if (!optionsDone && arg == "--") {
      optionsDone = true;
    } else if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
      std::cerr << "recinfo: unknown option " << arg << "\n" << kUsage;
      return kExitUsage;
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    std::cerr << "recinfo: no file given\n" << kUsage;
    return kExitUsage;
  }
  bool allValid = true;
  // report runs before the &&, so every file is reported even after an invalid one.
  for (const std::string& path : files) allValid = report(path) && allValid;
  return allValid ? kExitOk : kExitInvalid;
}
