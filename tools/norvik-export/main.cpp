// norvik-export: exports a time range of several cameras to MP4 or Matroska files anyone can
// play, with SHA256SUMS and manifest.json beside them.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "export/exporter.h"
#include "norvik/search/export_selection.h"
#include "norvik/search/recording_index.h"
#include "norvik/settings/app_paths.h"

namespace {

// Each exit status matches one entry in the help text's "Exit status" list, so changing a value
// here means changing kHelp too; every return in main uses exactly one of them.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitIndex = 3;
constexpr int kExitNothing = 4;
constexpr int kExitHoles = 5;
constexpr const char* kVersion = "1.0";

// Printed verbatim by --help, so its option list, defaults and exit statuses must stay in step
// with what main actually parses and returns.
const char* const kHelp = R"(Usage:
  norvik-export [--db FILE] --from "YYYY-MM-DD HH:MM:SS" --to "YYYY-MM-DD HH:MM:SS"
                --cameras 1,3,12 --out DIR [--format mp4|mkv] [--no-audio] [--strict]

Exports what the cameras recorded from --from to --to (both included) into DIR, one file per
camera, named CAMnn_YYYYMMDD-hhmmss_YYYYMMDD-hhmmss.mp4 (or .mkv) after the first and last
second it holds. The first picture is the one the viewer shows at --from, the last the one
it shows at --to. Video is copied as recorded, never encoded again; recordings that follow
each other are joined, and a gap between them stays a gap in time. A subtitle track shows
the date, time (with its offset from UTC) and camera once a second where there are
pictures. The sound goes with the pictures (see --no-audio).

The recordings are found as the viewer's advanced search finds them; nothing is deleted.
A recording still being written is exported as far as it is written. DIR (created when
missing) must not hold an export already; no file is ever replaced. DIR also gets
report.html (range, time zone, gaps, holes and thumbnails per camera, readable in any
browser), SHA256SUMS (check with `sha256sum -c SHA256SUMS` inside DIR) and manifest.json
(range, cameras, every source recording used with the SHA-256 of the bytes read, gaps and
holes).

A hole is a listed recording that is missing, unreadable, cut short of the end its index
row states, or that changed while it was exported. Holes are printed, stated in the
manifest and the report, and the rest is exported (exit status 5).

Options:
  --db FILE      the index; default: [playdb] path of Norvik.ini beside this program, or
                 Karov.mdb beside this program when that is empty
  --format F     mp4 (default) or mkv
  --no-audio     leave the sound out (else it is AAC in MP4; mu-law and PCM stay as
                 recorded in Matroska, other sound becomes AAC there too)
  --strict       any hole fails the export (exit status 1, nothing is left)
  --help         this text

Exit status: 0 done; 1 failed (nothing of the export is left); 2 usage error;
3 the index cannot be read; 4 nothing to export; 5 exported with holes.
)";

// Written only by onSignal and handed to exportRange as hooks.cancel; the handler only ever stores
// true, so a second signal changes nothing.
std::atomic<bool> gCancel{false};

void onSignal(int) { gCancel.store(true); }

// Returns kExitUsage so that every caller can end main with `return usageError(...)`; the message
// and the hint both go to stderr, leaving stdout for file names.
int usageError(const std::string& message) {
  std::fprintf(stderr, "norvik-export: %s\nTry 'norvik-export --help'.\n", message.c_str());
  return kExitUsage;
}

// Splits on commas and keeps each camera once, in first-seen order: "3,1,3" gives {3, 1}, while
// "1,,2", "0" or "17" give nullopt.
std::optional<std::vector<int>> parseCameras(const std::string& text) {
  std::vector<int> values;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ',')) {
    char* end = nullptr;
    // The end check rejects trailing text such as "2x" or "2 ", but strtol skips leading blanks,
    // so " 2" and "+2" are accepted.
    const long v = std::strtol(item.c_str(), &end, 10);
    if (item.empty() || *end != '\0' || v < 1 || v > 16) return std::nullopt;
    bool seen = false;
    // A linear scan is enough, since the list can hold at most 16 values.
    for (int x : values) seen = seen || x == v;
    if (!seen) values.push_back(static_cast<int>(v));
  }
  // Text made only of separators, such as ",", yields no camera and is refused here.
  if (values.empty()) return std::nullopt;
  return values;
}

}  // namespace

// Parses the arguments, validates them, fills one ExportRequest, runs exportRange once and turns
// its status into the exit status.
int main(int argc, char** argv) {
  // The codecs' statistics, notes and complaints are no business of the user (the parser
  // numbering pictures complains of parameter sets stored as samples of their own); the
  // export says itself what failed.
  av_log_set_level(AV_LOG_FATAL);
  std::string db, from, to, cameras, out, format = "mp4";
  bool audio = true;
  bool strict = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Arguments are handled in order, so "--help --bogus" prints help, while "--bogus --help" is a
    // usage error.
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return kExitOk;
    }
    if (arg == "--no-audio") {
      audio = false;
      continue;
    }
    if (arg == "--strict") {
      strict = true;
      continue;
    }
    // Each option that takes a value maps to the string it fills; given twice, the last value
    // wins.
    std::string* target = arg == "--db"        ? &db
                          : arg == "--from"    ? &from
                          : arg == "--to"      ? &to
                          : arg == "--cameras" ? &cameras
                          : arg == "--out"     ? &out
                          : arg == "--format"  ? &format
                                               : nullptr;
    if (target == nullptr) return usageError("unknown argument '" + arg + "'");
    // The next argument is taken as it is, even when it begins with "--": "--out --strict" makes
    // the output directory "--strict".
    if (i + 1 >= argc) return usageError(arg + " needs a value");
    *target = argv[++i];
  }
  // Presence is checked before anything is parsed, so a missing --to is reported even when --from
  // is malformed.
  if (from.empty() || to.empty()) return usageError("--from and --to are required");
  if (cameras.empty()) return usageError("--cameras is required");
  if (out.empty()) return usageError("--out is required");
  norvik::exporting::ExportRequest request;
  const auto begin = norvik::CalendarTime::parse(from);
  const auto end = norvik::CalendarTime::parse(to);
  if (!begin) return usageError("--from: not a date \"YYYY-MM-DD HH:MM:SS\": " + from);
  if (!end) return usageError("--to: not a date \"YYYY-MM-DD HH:MM:SS\": " + to);
  // Equal ends are allowed, since the help text says both ends are included.
  if (*begin > *end) return usageError("--from is after --to");
  const auto cameraList = parseCameras(cameras);
  if (!cameraList) return usageError("--cameras: a comma-separated list of 1..16: " + cameras);
  if (format != "mp4" && format != "mkv") return usageError("--format: mp4 or mkv: " + format);

  // The default index is located from the program's own directory, not the working directory, and
  // only when --db was not given.
  if (db.empty()) {
    const norvik::AppPaths paths = norvik::viewerPathsBesideThisProgram();
    db = norvik::RecordingIndex::defaultPath(paths.programIniPath, paths.programDir);
  }
  request.indexPath = db;
  request.select = norvik::indexSelection(db);
  request.from = *begin;
  request.to = *end;
  request.cameras = *cameraList;
  request.outDir = out;
  request.container = format == "mkv" ? norvik::exporting::Container::kMkv
                                      : norvik::exporting::Container::kMp4;
  request.audio = audio;
  request.strict = strict;
  request.toolVersion = kVersion;

  // The handlers are installed only after validation, so an interrupt during parsing still ends
  // the program the default way.
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  norvik::exporting::ExportHooks hooks;
  hooks.cancel = &gCancel;
  // Progress is shown only on a terminal, because each line overwrites itself with \r; redirected
  // stderr gets holes and errors only.
  const bool terminal = ::isatty(STDERR_FILENO) != 0;
  if (terminal) {
    hooks.onProgress = [](const norvik::exporting::Progress& p) {
      std::fprintf(stderr, "\rcamera %d: %lld of %lld pictures", p.camera,
                   static_cast<long long>(p.done), static_cast<long long>(p.total));
      // The last count of a camera ends its line so that the next camera starts on a fresh one;
      // with total 0, this happens on the first report.
      if (p.done == p.total) std::fputc('\n', stderr);
    };
  }
  const norvik::exporting::ExportResult result = norvik::exporting::exportRange(request, hooks);
  // Holes are printed whatever the status, before it is reported.
  for (const norvik::exporting::Hole& h : result.holes) {
    std::fprintf(stderr, "norvik-export: hole: camera %d, %s (listed from %s): %s\n", h.camera, h.path.c_str(),
                 norvik::CalendarTime::fromSerial(h.beginSerial).format("%Y-%m-%d %H:%M:%S").c_str(),
                 h.reason.c_str());
  }
  // Both done states list the written files on stdout, one per line; only the exit status and the
  // hole count message tell them apart.
  switch (result.status) {
    case norvik::exporting::ExportStatus::kDone:
    case norvik::exporting::ExportStatus::kDoneWithHoles:
      for (const std::string& f : result.files) std::printf("%s\n", f.c_str());
      if (result.status == norvik::exporting::ExportStatus::kDone) return kExitOk;
      std::fprintf(stderr, "norvik-export: exported with %zu hole(s)\n", result.holes.size());
      return kExitHoles;
    case norvik::exporting::ExportStatus::kIndexUnreadable:
      std::fprintf(stderr, "norvik-export: the index cannot be read: %s\n", result.message.c_str());
      return kExitIndex;
    case norvik::exporting::ExportStatus::kNothingToExport:
      std::fprintf(stderr, "norvik-export: nothing to export: %s\n", result.message.c_str());
      return kExitNothing;
    case norvik::exporting::ExportStatus::kCancelled:
      // The leading newline ends a progress line that \r may have left open.
      std::fprintf(stderr, "\nnorvik-export: cancelled; nothing was left in %s\n", out.c_str());
      return kExitFailed;
    case norvik::exporting::ExportStatus::kFailed:
      // kFailed, like any status not listed above, ends with the exporter's own message and status
      // 1.
      break;
  }
  std::fprintf(stderr, "norvik-export: %s\n", result.message.c_str());
  return kExitFailed;
}
