// demo-recorder: stands in for the recorder's host program to make demo recordings through
// Holvex, the demo camera driver and Quenda, faster than real time, with their index; and,
// on request, one recording cut off by a crash (see crash_cut.h).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/caltime.h"
#include "tools/demo-recorder/crash_cut.h"
#include "tools/demo-recorder/demo_session.h"
#include "tools/demo-recorder/disk_info_writer.h"
#include "tools/demo-recorder/motion_scene.h"
#include "tools/demo-recorder/schedule.h"

namespace {

namespace fs = std::filesystem;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr int kDefaultCameras = 8;
constexpr int kMaxCameras = 16;  // the index's camera numbers are 1..16
constexpr double kDefaultHours = 3.0;
constexpr double kMaxHours = 24.0;
constexpr std::uint32_t kDefaultSeed = 1;
constexpr const char* kIndexName = "Karov.db";
constexpr const char* kRecordFolder = "rec";
// The writer's path buffer holds 260 bytes; a file name takes up to 21 of them.
constexpr std::size_t kMaxRecordDirBytes = 200;
// The cut-off recording holds at least this much video when its process is killed.
constexpr int kCrashAfterSeconds = 3;
// The motion scene fills the span's last ten minutes; it needs a minute at least.
constexpr std::int64_t kSceneSeconds = 10 * 60;
constexpr std::int64_t kMinSceneSeconds = 60;

const char* const kHelp = R"(Usage:
  demo-recorder [--out DIR] [--cameras N] [--hours H] [--end TIME] [--seed N]
                [--crash-camera N] [--motion-truth FILE]

Records demo video the way the recorder does: it loads libHolvex.so with the demo camera
driver libHolvexDemo.so (both beside this program), connects N demo cameras (H.264,
MPEG-4 and motion JPEG, every other one with sound) and, on a simulated clock that runs
much faster than real time, makes each camera's continuous, motion-detection and I/O
recordings (with pauses and pre-record windows) over a span of the day. Each finished file
is entered into the index, an SQLite file with the table DiskInfo that the viewer reads.

Options:
  --out DIR     where the recordings (DIR/rec/) and the index (DIR/Karov.db) go; default:
                demo/ beside the program folder (build/demo). Recordings and index of an
                earlier run in DIR are replaced
  --cameras N   cameras 1..16 (default 8)
  --hours H     the span recorded, in hours, fractions allowed (default 3, at most 24)
  --end TIME    the end of the span, local time "YYYY-MM-DD HH:MM:SS", or "now" (default)
  --seed N      chooses the recording schedule (default 1); the same seed, span and
                cameras give the same schedule
  --crash-camera N
                after the span, camera N (1..cameras) makes one more recording, on the
                real clock, in a process of its own that is killed (SIGKILL) a few seconds
                into the file, as when the recorder crashes: the file stays cut off, without
                an index, and its index row has no end time (datetimeend NULL). It is the
                camera's last file; the span must end by now
  --motion-truth FILE
                one more camera (numbered after the others, so N is 15 at most) records
                a street scene over the span's last ten minutes (the whole span after its
                first seconds when it is shorter; at least a minute) in files of five
                minutes, H.264 at 352x288, 10 pictures a second. Objects cross parts of
                the picture at times --seed chooses: short ones (1 s), long ones (5-10 s)
                and small ones (1-2.5 % of the picture, 2-4 s); the light drifts slowly, a
                lamp switches on and later off (a step of the whole picture's brightness)
                and every picture has sensor noise. FILE gets the truth as JSON: the
                camera's files, each event's kind, begin and end (local time
                "YYYY-MM-DD HH:MM:SS.mmm", the first and last picture showing the object)
                and the rectangle it crossed (x, y, w, h in fractions of the picture from
                its top-left corner), and each distractor with its times
  --help        this text

To let the viewer search the recordings, set [playdb] path in Norvik.ini to the index.

Exit status: 0 done; 1 the recording failed (the message says why); 2 usage error.
)";

// Prints the message with a hint to try --help and returns 2, the usage-error exit status promised
// at the end of the help text.
int usageError(const std::string& message) {
  std::fprintf(stderr, "demo-recorder: %s\nTry 'demo-recorder --help'.\n", message.c_str());
  return kExitUsage;
}

// The motion scene's span as worked out in main: it begins at the later of kLeadSeconds after the
// span's start and ten minutes before its end, and it always ends with the span.
struct MotionSceneWindow {
  std::int64_t begin = 0;  // seconds since 1970 UTC
  std::int64_t end = 0;
};

int failure(const std::string& message) {
  std::fprintf(stderr, "demo-recorder: %s\n", message.c_str());
  return kExitFailed;
}

// Takes a number only when strtol uses up the whole text and reports no overflow; "12abc" stops at
// 'a' and gives nothing. errno is cleared first because strtol sets it only on error. A sign is
// allowed, so "-3" parses, and the callers' range checks reject it.
std::optional<long> parseInteger(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0) return std::nullopt;
  return value;
}

// strtod accepts "inf" and "nan", so the isfinite check is what keeps them out; trailing
// characters, as in "1.5h", are rejected as in parseInteger.
std::optional<double> parseNumber(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The folder this program lies in, with a trailing '/'.
std::optional<std::string> programDir() {
  // On Linux /proc/self/exe links to this running program's file, so its parent is the program's
  // folder whatever the working directory is.
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return self.parent_path().string() + "/";
}

// Decimal megabytes with one decimal: 1500000 bytes become "1.5 MB".
std::string megabytes(std::int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

// Makes DIR/rec ready: created, or emptied when an earlier run left it with its index.
bool prepareOutput(const fs::path& out, std::string& error) {
  // Only a non-empty rec folder is removed, and only when the index file sits beside it; a missing
  // or empty rec is left alone, and create_directories reports no error for a folder that already
  // exists.
  std::error_code ec;
  const fs::path rec = out / kRecordFolder;
  if (fs::exists(rec, ec) && !fs::is_empty(rec, ec)) {
    if (!fs::exists(out / kIndexName, ec)) {
      error = rec.string() + " holds files but " + (out / kIndexName).string() +
              " is missing: not an earlier demo's output, choose another --out";
      return false;
    }
    fs::remove_all(rec, ec);
    if (ec) {
      error = "cannot clear " + rec.string() + ": " + ec.message();
      return false;
    }
  }
  fs::create_directories(rec, ec);
  if (ec) {
    error = "cannot create " + rec.string() + ": " + ec.message();
    return false;
  }
  return true;
}

// Camera `camera`'s last recording, made by a child process killed in the middle of the file,
// entered into the index without an end time.
bool recordCrash(const demorec::SessionOptions& options, int camera, std::string& error) {
  // The plan holds one entry per camera in order, so camera N is entry N-1; main has already
  // checked that N lies in 1..cameras.
  const demorec::CameraSetup& setup = options.plan[static_cast<std::size_t>(camera - 1)].setup;
  std::printf("demo-recorder: camera %d records on the real clock until its process is killed\n",
              camera);
  // Flushed so this line comes out before the child process starts writing.
  std::fflush(stdout);
  demorec::CutRecording cut;
  // The path of this same program is handed over, so the child can be this program run again;
  // main's first check sends it to runCrashChild.
  if (!demorec::recordCutFile("/proc/self/exe", setup, options.recordDir, kCrashAfterSeconds, cut,
                              error)) {
    error = "camera " + std::to_string(camera) + "'s cut-off recording: " + error;
    return false;
  }
  // The begin time is read back from the name the writer chose, since the cut-off file was never
  // given an end time.
  const std::optional<std::int64_t> begin = demorec::recordingNameTime(cut.path);
  if (!begin) {
    error = "the writer named a file " + cut.path + ", which carries no time";
    return false;
  }
  std::unique_ptr<demorec::DiskInfoWriter> index =
      demorec::DiskInfoWriter::open(options.indexPath, error);
  if (!index) return false;
  // No end time is set on the row, so the index gets a row with a begin and a size but no end.
  demorec::DiskInfoRow row;
  row.filename = cut.path;
  row.begin = *begin;
  row.camid = camera;
  row.type = static_cast<int>(demorec::RecordType::kContinuous);
  row.fileSize = cut.bytes;
  if (!index->add(row)) {
    error = index->error();
    return false;
  }
  std::printf(
      "demo-recorder: camera %d's last recording was cut off by SIGKILL: %s (%u video "
      "samples, %lld bytes)\n",
      camera, cut.path.c_str(), cut.videoSamples, static_cast<long long>(cut.bytes));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  int cameras = kDefaultCameras;
  double hours = kDefaultHours;
  std::string endText = "now";
  std::uint32_t seed = kDefaultSeed;
  // Zero means no camera is cut off; real camera numbers start at 1.
  int crashCamera = 0;    // none
  std::string truthPath;  // none: no motion scene

  // Checked before the option loop, so the child's own arguments, everything after the first,
  // never meet the parser.
  if (argc > 1 && std::string(argv[1]) == demorec::kCrashChildOption) {
    return demorec::runCrashChild(std::vector<std::string>(argv + 2, argv + argc));
  }
  // Options are read in order, and for a repeated option the last one wins. --help returns at once
  // wherever it appears, but an unknown argument before it ends the run with a usage error first.
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::fputs(kHelp, stdout);
      return kExitOk;
    }
    if (option != "--out" && option != "--cameras" && option != "--hours" && option != "--end" &&
        option != "--seed" && option != "--crash-camera" && option != "--motion-truth") {
      return usageError("unknown argument '" + option + "'");
    }
    // The next argument is always taken as the value, even if it looks like an option: "--out
    // --cameras" makes "--cameras" the folder.
    if (i + 1 >= argc) return usageError(option + " needs a value");
    const std::string value = argv[++i];
    if (option == "--out") {
      if (value.empty()) return usageError("--out needs a folder");
      out = value;
    } else if (option == "--cameras") {
      const std::optional<long> n = parseInteger(value);
      if (!n || *n < 1 || *n > kMaxCameras)
        return usageError("--cameras: a number 1..16: " + value);
      cameras = static_cast<int>(*n);
    } else if (option == "--hours") {
      const std::optional<double> h = parseNumber(value);
      if (!h || *h <= 0 || *h > kMaxHours) {
        return usageError("--hours: a number of hours above 0, at most 24: " + value);
      }
      hours = *h;
    } else if (option == "--end") {
      endText = value;
    } else if (option == "--motion-truth") {
      if (value.empty()) return usageError("--motion-truth needs a file");
      truthPath = value;
    } else if (option == "--crash-camera") {
      const std::optional<long> n = parseInteger(value);
      // Checked here only against 16; the test against --cameras waits until after the loop,
      // because --cameras may come later on the line.
      if (!n || *n < 1 || *n > kMaxCameras) {
        return usageError("--crash-camera: a camera 1..16: " + value);
      }
      crashCamera = static_cast<int>(*n);
    } else {
      // Only --seed reaches this branch; 0 is allowed and the upper bound is the largest 32-bit
      // unsigned value.
      const std::optional<long> n = parseInteger(value);
      if (!n || *n < 0 || *n > static_cast<long>(UINT32_MAX)) {
        return usageError("--seed: a number 0..4294967295: " + value);
      }
      seed = static_cast<std::uint32_t>(*n);
    }
  }

  std::int64_t spanEnd = 0;
  if (endText == "now") {
    // "now" is the current real time, in whole seconds.
    spanEnd = static_cast<std::int64_t>(std::time(nullptr));
  } else {
    const std::optional<platform::CalendarTime> end = platform::CalendarTime::parse(endText);
    if (!end) return usageError("--end: not a time \"YYYY-MM-DD HH:MM:SS\" or \"now\": " + endText);
    // The text is read as local time and turned into seconds since 1970 UTC, the unit used for
    // every span bound.
    spanEnd = end->toUnixSeconds();
  }
  // Hours are rounded to whole seconds: 1.5 gives 5400, while 0.0001 gives 0.36, which rounds to 0
  // and is refused on the next line.
  const auto spanSeconds = static_cast<std::int64_t>(std::llround(hours * 3600.0));
  if (spanSeconds < 1) return usageError("--hours: the span is shorter than a second");
  const std::int64_t spanBegin = spanEnd - spanSeconds;
  // Done after parsing, once both values are known, whatever order they came in.
  if (crashCamera > cameras) {
    return usageError("--crash-camera " + std::to_string(crashCamera) + ": there are only " +
                      std::to_string(cameras) + " cameras");
  }
  // The cut-off file is recorded now; a span reaching later would put files after it.
  if (crashCamera > 0 && spanEnd > static_cast<std::int64_t>(std::time(nullptr))) {
    return usageError("--crash-camera needs a span that ends by now (--end)");
  }

  std::optional<MotionSceneWindow> sceneWindow;
  if (!truthPath.empty()) {
    // The scene camera is numbered cameras + 1, and camera numbers stop at 16, so 16 regular
    // cameras leave it no number.
    if (cameras >= kMaxCameras) {
      return usageError("--motion-truth: the scene is one more camera, so --cameras is 15 at most");
    }
    // For a 3-hour span the later bound is spanEnd - 600, so the scene fills the last ten minutes.
    // For a 5-minute span the first bound wins and the scene covers the span after its first
    // kLeadSeconds; it is refused if that leaves less than 60 s.
    const std::int64_t windowBegin =
        std::max(spanBegin + demorec::kLeadSeconds, spanEnd - kSceneSeconds);
    if (spanEnd - windowBegin < kMinSceneSeconds) {
      return usageError(
          "--motion-truth: the span is too short for the scene (a minute after its first " +
          std::to_string(demorec::kLeadSeconds) + " s)");
    }
    sceneWindow = MotionSceneWindow{windowBegin, spanEnd};
  }

  const std::optional<std::string> dir = programDir();
  if (!dir) return failure("cannot tell where this program lies (/proc/self/exe)");
  std::error_code ec;
  // Without --out the folder is demo beside the program's folder: a program in /x/build/bin/
  // writes to /x/build/demo once lexically_normal has removed the "..".
  const fs::path outDir =
      fs::absolute(out.empty() ? fs::path(*dir) / ".." / "demo" : fs::path(out), ec)
          .lexically_normal();
  if (ec) return failure("cannot resolve --out " + out + ": " + ec.message());
  const std::string recordDir = (outDir / kRecordFolder).string() + "/";
  // Refused before anything is written, so a long --out fails here rather than inside the writer's
  // path buffer.
  if (recordDir.size() > kMaxRecordDirBytes) {
    return failure("the recording folder's path is longer than " +
                   std::to_string(kMaxRecordDirBytes) + " bytes: " + recordDir);
  }
  std::string error;
  // Every usage check has passed by now, so a usage error never clears or creates folders.
  if (!prepareOutput(outDir, error)) return failure(error);

  demorec::SessionOptions options;
  options.programDir = *dir;
  options.recordDir = recordDir;
  options.indexPath = (outDir / kIndexName).string();
  options.spanBegin = spanBegin;
  options.spanEnd = spanEnd;
  options.plan = demorec::makePlan(cameras, spanBegin, spanEnd, seed);
  // Declared outside the if so that the pointer stored in options.scene stays valid through
  // runSession and the truth written afterwards.
  demorec::MotionScene scene;
  if (sceneWindow) {
    scene = demorec::makeMotionScene(sceneWindow->begin, sceneWindow->end, seed);
    options.scene = &scene;
  }

  std::printf("demo-recorder: %d camera%s, %s to %s, into %s\n", cameras, cameras == 1 ? "" : "s",
              demorec::DiskInfoWriter::dateText(spanBegin).c_str(),
              demorec::DiskInfoWriter::dateText(spanEnd).c_str(), outDir.c_str());
  // stdout is flushed before progress starts on stderr, so the header comes first when both
  // streams go to one place.
  std::fflush(stdout);

  // On a terminal the progress line is redrawn in place; elsewhere it is written at every
  // tenth of the span so logs stay short.
  const bool terminal = ::isatty(STDERR_FILENO) != 0;
  // Starts below every real tenth, so the first progress report is always printed.
  int lastTenth = -1;
  const auto started = std::chrono::steady_clock::now();
  const auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  const auto onProgress = [&](const demorec::Progress& p) {
    // A fraction of 0.37 gives tenth 3; off a terminal the line is printed only when this changes,
    // and fraction 1.0 gives 10, which prints the last line. On a terminal "\r" redraws in place
    // and the trailing spaces cover what is left of a longer earlier line.
    const int tenth = static_cast<int>(p.fraction * 10);
    if (!terminal && tenth == lastTenth) return;
    lastTenth = tenth;
    std::fprintf(stderr, "%s%s  %3d%%  %d files  %s  %.0f s%s", terminal ? "\r" : "",
                 demorec::DiskInfoWriter::dateText(p.simulatedNow).c_str(),
                 static_cast<int>(p.fraction * 100), p.files, megabytes(p.bytes).c_str(), elapsed(),
                 terminal ? "   " : "\n");
  };

  demorec::SessionSummary summary;
  const bool done = demorec::runSession(options, onProgress, summary, error);
  // Ends the redrawn progress line, on failure too, so the summary or the error starts on a line
  // of its own.
  if (terminal) std::fputc('\n', stderr);
  if (!done) return failure(error);

  std::printf("demo-recorder: %d cameras, %d files, %s in %.1f s; index %s\n", summary.cameras,
              summary.files, megabytes(summary.bytes).c_str(), elapsed(),
              options.indexPath.c_str());
  if (summary.emptyFiles > 0) {
    std::printf("demo-recorder: %d recordings got no frame and left no file\n", summary.emptyFiles);
  }
  if (options.scene != nullptr) {
    // Written only after the session succeeds; close() sets the stream's failbit when writing
    // fails, which the check after it reads.
    std::ofstream truth(truthPath, std::ios::binary | std::ios::trunc);
    truth << demorec::sceneTruthJson(scene, cameras + 1);
    truth.close();
    if (!truth) return failure("cannot write the motion truth " + truthPath);
    std::printf(
        "demo-recorder: camera %d shows the motion scene, %zu events from %s to %s; truth in %s\n",
        cameras + 1, scene.events.size(),
        demorec::DiskInfoWriter::dateText(sceneWindow->begin).c_str(),
        demorec::DiskInfoWriter::dateText(sceneWindow->end).c_str(), truthPath.c_str());
  }
  // Done last, after the session and the truth, so the cut-off file follows all of the camera's
  // other files, which end by spanEnd, no later than now.
  if (crashCamera > 0 && !recordCrash(options, crashCamera, error)) return failure(error);
  return kExitOk;
}
