// norvik-motion: finds when a part of one camera's picture changed over a time range, from the
// command line, through the same search and cache as the viewer's motion dialog.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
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

#include "motion/motion_search.h"
#include "norvik/search/export_selection.h"
#include "norvik/search/recording_index.h"
#include "norvik/settings/app_paths.h"
#include "platform/json_text.h"

namespace {

namespace motion = norvik::motion;

// Exit statuses, as the help text lists them; 0 and 1 tell whether any span was found.
constexpr int kExitFound = 0;
constexpr int kExitNothing = 1;
constexpr int kExitUsage = 2;
constexpr int kExitIndex = 3;
constexpr int kExitFailed = 4;
// Sums of fractions such as 0.7 + 0.3 may pass 1 by a rounding error.
constexpr double kFractionSlack = 1e-9;
// Used when --min-area is not given, as the help text's default of 2 percent.
constexpr double kDefaultMinAreaPercent = 2.0;

const char* const kHelp = R"(Usage:
  norvik-motion [--db FILE] --camera N --from "YYYY-MM-DD HH:MM:SS" --to "YYYY-MM-DD HH:MM:SS"
                [--region X,Y,W,H]... [--sensitivity 1-10] [--min-area PCT] [--json]

Finds the spans of time in which a part of camera N's picture changed, from --from to --to
(both seconds included), in the recordings the viewer's advanced search lists for the
camera. Nothing is deleted. Prints one span a line, tab-separated:
  begin  end  peak  file  frame
begin and end as local time "YYYY-MM-DD HH:MM:SS.mmm"; peak the share (0-1) of the region
that changed at the span's strongest picture; file and frame where that picture is (frame
numbers as the viewer counts them).

What a search learns of a recording is kept in a cache beside the index (the index's name
with ".motion.sqlite"), so searching the same hours again, with any region or setting, is
quick.

Options:
  --db FILE           the index; default: [playdb] path of Norvik.ini beside this program,
                      or Karov.mdb beside this program when that is empty
  --camera N          the camera, 1..16
  --region X,Y,W,H    a rectangle of the picture searched, in fractions 0-1 of its width and
                      height from its top-left corner (e.g. 0.5,0,0.5,0.5 the top-right
                      quarter); give it again for more (they are joined). None: the whole
                      picture
  --sensitivity S     1 (only strong change counts) .. 10 (faint change counts); default 5
  --min-area PCT      how much of the region, in percent 0-100, must change for a picture to
                      count; default 2
  --json              the query and the spans as one JSON object instead
  --help              this text

Progress goes to standard error when that is a terminal; Ctrl-C stops the search. A listed
recording that cannot be read is reported on standard error as
"norvik-motion: unreadable: PATH" and the rest is searched.

Exit status: 0 motion found; 1 none found (also when the camera has no recording in the
range); 2 usage error; 3 the index cannot be read; 4 the search failed or was stopped.
)";

// Set by the signal handler and read by the search through Hooks::cancel. It is atomic because the
// handler and the search touch it from different contexts.
std::atomic<bool> gCancel{false};

// Only raises the flag. The search is left to notice it and return kCancelled.
void onSignal(int) {
  gCancel.store(true);
}

int usageError(const std::string& message) {
  std::fprintf(stderr, "norvik-motion: %s\nTry 'norvik-motion --help'.\n", message.c_str());
  return kExitUsage;
}

// Accepts a whole string read by strtod. Empty text, trailing characters, ERANGE (overflow, or
// underflow such as "1e-400"), and infinity or NaN give nullopt. Leading blanks are skipped by
// strtod.
std::optional<double> parseNumber(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value)) return std::nullopt;
  return value;
}

// "X,Y,W,H": a rectangle that lies inside the picture and is not empty.
std::optional<motion::Rect> parseRegion(const std::string& text) {
  // Each part must be a number in 0..1, and there must be exactly four. For example,
  // "0.5,0,0.5,0.5" is the top-right quarter.
  std::vector<double> values;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ',')) {
    const std::optional<double> v = parseNumber(item);
    if (!v || *v < 0 || *v > 1) return std::nullopt;
    values.push_back(*v);
  }
  // The size test comes first, so text.back() is never reached on an empty string. The final-comma
  // test is needed because std::getline gives no empty piece after a trailing comma, so "0,0,1,1,"
  // would otherwise pass.
  if (values.size() != 4 || text.back() == ',') return std::nullopt;
  const motion::Rect r{values[0], values[1], values[2], values[3]};
  // Width and height must be above 0. The slack lets x + w land a rounding error past 1, as with
  // 0.7 + 0.3.
  if (r.w <= 0 || r.h <= 0 || r.x + r.w > 1 + kFractionSlack || r.y + r.h > 1 + kFractionSlack) {
    return std::nullopt;
  }
  return r;
}

// Formats one double into a 32-byte buffer; snprintf cuts anything longer.
std::string number(double value, const char* format) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Builds the whole JSON object in one string and writes it with a single fputs. `regions` is empty
// when the whole picture is searched, and `recordings` is only a count.
void printJson(int camera, const std::string& from, const std::string& to, const motion::Query& q,
               const motion::Result& result) {
  using platform::jsonString;
  std::string j = "{\n";
  j += "  \"camera\": " + std::to_string(camera) + ",\n";
  j += "  \"from\": " + jsonString(from) + ",\n";
  j += "  \"to\": " + jsonString(to) + ",\n";
  j += "  \"regions\": [";
  for (std::size_t i = 0; i < q.region.rects.size(); ++i) {
    const motion::Rect& r = q.region.rects[i];
    j += std::string(i > 0 ? ", " : "") + "{\"x\": " + number(r.x, "%.6g") +
         ", \"y\": " + number(r.y, "%.6g") + ", \"w\": " + number(r.w, "%.6g") +
         ", \"h\": " + number(r.h, "%.6g") + "}";
  }
  j += "],\n";
  j += "  \"sensitivity\": " + std::to_string(q.sensitivity) + ",\n";
  j += "  \"min_area\": " + number(q.minArea, "%.6g") + ",\n";
  j += "  \"recordings\": " + std::to_string(q.recordings.size()) + ",\n";
  j += "  \"spans\": [";
  for (std::size_t i = 0; i < result.spans.size(); ++i) {
    const motion::Span& s = result.spans[i];
    j += std::string(i > 0 ? "," : "") +
         "\n    {\"begin\": " + jsonString(motion::timeText(s.beginMs)) +
         ", \"end\": " + jsonString(motion::timeText(s.endMs)) +
         ", \"peak_strength\": " + number(s.peakStrength, "%.3f") +
         ", \"peak_time\": " + jsonString(motion::timeText(s.peakMs)) +
         ", \"path\": " + jsonString(s.path) + ", \"peak_frame\": " + std::to_string(s.peakFrame) +
         "}";
  }
  // An empty span list closes on the same line as "[]". Otherwise, the closing bracket goes on its
  // own indented line after the last span.
  j += result.spans.empty() ? "],\n" : "\n  ],\n";
  j += "  \"unreadable\": [";
  for (std::size_t i = 0; i < result.unreadable.size(); ++i) {
    j += std::string(i > 0 ? ", " : "") + jsonString(result.unreadable[i]);
  }
  j += "]\n}\n";
  std::fputs(j.c_str(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // The decoders' complaints about damaged pictures are no business of the user: a recording
  // that cannot be read is reported as such.
  av_log_set_level(AV_LOG_FATAL);
  // The sensitivity default is kept as text so it passes through the same check as a given value.
  std::string db, camera, from, to, sensitivity = "5";
  // Optional, so an absent --min-area can be told from a given one when the percentage is turned
  // into a fraction.
  std::optional<std::string> minArea;
  std::vector<std::string> regions;
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return kExitFound;
    }
    if (arg == "--json") {
      json = true;
      continue;
    }
    // Every option other than --json and --help takes a value. Anything outside this set is
    // refused before a value is looked for.
    if (arg != "--db" && arg != "--camera" && arg != "--from" && arg != "--to" &&
        arg != "--region" && arg != "--sensitivity" && arg != "--min-area") {
      return usageError("unknown argument '" + arg + "'");
    }
    // The next argument is taken as the value, even if it starts with "--".
    if (i + 1 >= argc) return usageError(arg + " needs a value");
    const std::string value = argv[++i];
    if (arg == "--db") db = value;
    if (arg == "--camera") camera = value;
    if (arg == "--from") from = value;
    if (arg == "--to") to = value;
    // --region accumulates; the other options keep their last value.
    if (arg == "--region") regions.push_back(value);
    if (arg == "--sensitivity") sensitivity = value;
    if (arg == "--min-area") minArea = value;
  }
  if (camera.empty()) return usageError("--camera is required");
  if (from.empty() || to.empty()) return usageError("--from and --to are required");
  // The camera is parsed as a double and must be whole, so "3.0" or "3e0" are accepted as camera
  // 3.
  const std::optional<double> cameraNumber = parseNumber(camera);
  if (!cameraNumber || *cameraNumber != std::floor(*cameraNumber) || *cameraNumber < 1 ||
      *cameraNumber > norvik::kCameraCount) {
    return usageError("--camera: a camera 1..16: " + camera);
  }
  const auto begin = norvik::CalendarTime::parse(from);
  const auto end = norvik::CalendarTime::parse(to);
  if (!begin) return usageError("--from: not a date \"YYYY-MM-DD HH:MM:SS\": " + from);
  if (!end) return usageError("--to: not a date \"YYYY-MM-DD HH:MM:SS\": " + to);
  // Equal times are allowed and search a single second.
  if (*begin > *end) return usageError("--from is after --to");

  motion::Query query;
  for (const std::string& text : regions) {
    const std::optional<motion::Rect> r = parseRegion(text);
    if (!r) {
      return usageError(
          "--region: X,Y,W,H, fractions 0-1 of the picture, W and H above 0, inside it: " + text);
    }
    query.region.rects.push_back(*r);
  }
  const std::optional<double> s = parseNumber(sensitivity);
  if (!s || *s != std::floor(*s) || *s < 1 || *s > 10) {
    return usageError("--sensitivity: a whole number 1..10: " + sensitivity);
  }
  query.sensitivity = static_cast<int>(*s);
  // A given text is checked. When --min-area is absent, "2" is checked instead, and the constant
  // is used below.
  const std::optional<double> percent = parseNumber(minArea.value_or("2"));
  if (!percent || *percent < 0 || *percent > 100) {
    return usageError("--min-area: a percentage 0..100: " + minArea.value_or(""));
  }
  // Percent becomes a fraction: 2 becomes 0.02.
  query.minArea = (minArea ? *percent : kDefaultMinAreaPercent) / 100.0;
  // serial() is scaled by 1000 to milliseconds. Adding 999 to the end keeps the whole last second.
  // For example, serial 100 gives 100000 to 100999.
  query.fromMs = begin->serial() * 1000;
  query.toMs = end->serial() * 1000 + 999;

  if (db.empty()) {
    const norvik::AppPaths paths = norvik::viewerPathsBesideThisProgram();
    db = norvik::RecordingIndex::defaultPath(paths.programIniPath, paths.programDir);
  }
  const int cameraId = static_cast<int>(*cameraNumber);
  norvik::exporting::ExportRequest request;
  request.from = *begin;
  request.to = *end;
  request.cameras = {cameraId};
  // indexSelection(db) returns a callable, applied at once to the one-camera request, to list that
  // camera's recordings in the range.
  const norvik::exporting::Selection selection = norvik::indexSelection(db)(request);
  // Only kDone and kDoneWithHoles go on. An unreadable index exits 3; every other status exits 4
  // with the selection's message.
  switch (selection.status) {
    case norvik::exporting::ExportStatus::kIndexUnreadable:
      std::fprintf(stderr, "norvik-motion: the index cannot be read: %s\n",
                   selection.message.c_str());
      return kExitIndex;
    case norvik::exporting::ExportStatus::kDone:
    case norvik::exporting::ExportStatus::kDoneWithHoles:
      break;
    case norvik::exporting::ExportStatus::kFailed:
    case norvik::exporting::ExportStatus::kNothingToExport:
    case norvik::exporting::ExportStatus::kCancelled:
      std::fprintf(stderr, "norvik-motion: %s\n", selection.message.c_str());
      return kExitFailed;
  }
  // Recordings the selection could not read are reported before the motion search starts.
  for (const norvik::exporting::Hole& h : selection.holes) {
    std::fprintf(stderr, "norvik-motion: unreadable: %s (%s)\n", h.path.c_str(), h.reason.c_str());
  }
  for (const norvik::exporting::Recording& r : selection.recordings) {
    motion::Recording m;
    m.path = r.path;
    m.beginMs = r.begin.serial() * 1000;
    // endMs is set only when the index gives an end time.
    if (r.end) m.endMs = r.end->serial() * 1000;
    query.recordings.push_back(std::move(m));
  }
  if (query.recordings.empty()) {
    std::fprintf(stderr, "norvik-motion: camera %d has no recording from %s to %s\n", cameraId,
                 from.c_str(), to.c_str());
    // With --json, a JSON object is still printed, with the query and no spans, before exiting 1.
    if (json) printJson(cameraId, from, to, query, motion::Result{});
    return kExitNothing;
  }

  // Handlers are installed only just before the search, so an interrupt before this point ends the
  // program in the default way.
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  motion::Hooks hooks;
  hooks.cancel = &gCancel;
  const bool terminal = ::isatty(STDERR_FILENO) != 0;
  int shownPercent = -1;
  if (terminal) {
    // shownPercent starts at -1 so the first call prints. Later calls print only when the whole
    // percentage changes. "\r" rewrites the same terminal line.
    hooks.onProgress = [&shownPercent](double fraction) {
      const int percent = static_cast<int>(fraction * 100);
      if (percent == shownPercent) return;
      shownPercent = percent;
      std::fprintf(stderr, "\rsearching: %3d%%", percent);
    };
  }
  const motion::Result result = motion::search(query, motion::cachePathFor(db), hooks);
  // Ends the progress line only if at least one percentage was printed.
  if (terminal && shownPercent >= 0) std::fputc('\n', stderr);
  // Unreadable recordings are reported before the status is checked, so they appear even when the
  // search was stopped or failed.
  for (const std::string& path : result.unreadable) {
    std::fprintf(stderr, "norvik-motion: unreadable: %s\n", path.c_str());
  }
  switch (result.status) {
    case motion::Status::kDone:
      break;
    case motion::Status::kCancelled:
      std::fprintf(stderr, "norvik-motion: stopped\n");
      return kExitFailed;
    case motion::Status::kFailed:
      std::fprintf(stderr, "norvik-motion: the search failed: %s\n", result.message.c_str());
      return kExitFailed;
  }
  // The scan summary, like the progress display, appears only when standard error is a terminal.
  if (terminal) {
    std::fprintf(stderr, "norvik-motion: %d recording(s) scanned, %d from the cache\n",
                 result.scanned, result.fromCache);
  }
  if (json) {
    printJson(cameraId, from, to, query, result);
  } else {
    // peakFrame is cast to long long to match %lld.
    for (const motion::Span& span : result.spans) {
      std::printf("%s\t%s\t%.3f\t%s\t%lld\n", motion::timeText(span.beginMs).c_str(),
                  motion::timeText(span.endMs).c_str(), span.peakStrength, span.path.c_str(),
                  static_cast<long long>(span.peakFrame));
    }
  }
  // A completed search with no spans exits 1, the same as having no recordings.
  return result.spans.empty() ? kExitNothing : kExitFound;
}
