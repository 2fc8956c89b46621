// norvik-index: searches the recording index from the command line, listing what the
// viewer's event list or advanced search would list.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "norvik/resources/strings.h"
#include "norvik/search/index_search.h"
#include "norvik/settings/app_paths.h"

namespace {

// Exit statuses, as the help text lists them; kExitUsage also covers --from later than --to.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr int kExitIndex = 3;
constexpr int kExitTooMany = 4;

const char* const kHelp = R"(Usage:
  norvik-index [--db FILE] --from "YYYY-MM-DD HH:MM:SS" --to "YYYY-MM-DD HH:MM:SS"
               (--cameras 1,3,... --types 0,1,2 | --advanced --mask HEX)
               [--sql] [--cleanup] [--verbose]

Searches the recorder's index of recordings (table DiskInfo of an Access or SQLite file)
the way the viewer does, and lists each recording found, one a line, tab-separated:
  camid  begin  end  type  path          (dates as "YYYY-MM-DD HH:MM:SS")

Searches:
  --cameras LIST --types LIST   the event list: cameras 1..16 and recording types
                                (0 continuous, 1 motion detection, 2 I/O); rows with
                                camid or type -1 match every selection
  --advanced --mask HEX         the advanced search: the cameras whose bits are set in
                                the camera mask (bit n-1 = camera n); only files that
                                start with "RIFF" are listed

Options:
  --db FILE    the index; default: [playdb] path of Norvik.ini beside this program, or
               Karov.mdb beside this program when that is empty. Only a regular file is
               opened: a FIFO, folder or device is refused at once
  --sql        first print the query text exactly as the viewer builds it
  --cleanup    delete what the viewer deletes: files of 500 bytes or less, and files of
               rows without a begin or end time that hold no video frame. Only recording
               files are deleted: regular files with a single link, named as the writer
               names them (YYYYMMDDhhmmss, the channel in 2 or 3 digits, ".avi"), whose path
               has no ".." and no symbolic link in any part; never a file a writer holds.
               Each file kept for not being one is reported on standard error. Without
               --cleanup nothing is deleted; each file a search would delete is reported on
               standard error with the reason
  --verbose    also report on standard error each row passed over and why, and each index
               row whose values cannot be read as a date, a camera, a type or a path (such
               rows are passed over; the others are searched as usual)
  --help       this text

The range is inclusive; a recording is found when it overlaps it. A row without an end
time whose file holds video (a recording cut off by a crash) is listed with the end its
file measures; one without a begin time keeps its file but is not listed. File paths are
used as the index holds them (relative paths from the current folder).

Exit status: 0 success (also with no entries); 2 usage error or begin after end;
3 the index cannot be opened or read; 4 1000 or more matching rows (the index is read no
further once 1000 rows match).
)";

// Prints the message with a pointer to --help and returns kExitUsage, so a caller can end main
// with `return usageError(...)`.
int usageError(const std::string& message) {
  std::fprintf(stderr, "norvik-index: %s\nTry 'norvik-index --help'.\n", message.c_str());
  return kExitUsage;
}

// Splits `text` on commas and reads each piece as a base-10 whole number that must lie in [low,
// high]. An empty piece (as in "1,,3" or ",2"), trailing characters, a value out of range, or an
// empty list all give nullopt. Duplicates are kept. std::getline yields no empty piece after a
// final comma, so "1,2," reads as 1 and 2.
std::optional<std::vector<int>> parseList(const std::string& text, int low, int high) {
  std::vector<int> values;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ',')) {
    char* end = nullptr;
    const long v = std::strtol(item.c_str(), &end, 10);
    // strtol skips leading blanks, so " 3" is read as 3. A value too large for long comes back
    // clamped, and the range test rejects it.
    if (item.empty() || *end != '\0' || v < low || v > high) return std::nullopt;
    values.push_back(static_cast<int>(v));
  }
  if (values.empty()) return std::nullopt;
  return values;
}

// The same layout the help text promises for begin and end columns.
std::string dateText(const norvik::CalendarTime& t) { return t.format("%Y-%m-%d %H:%M:%S"); }

// What `path` is when it is something other than a regular file; nothing otherwise.
const char* otherKind(const std::string& path) {
  struct stat st{};
  // A failed stat gives nullptr too, so a missing path gets no extra note. stat follows symbolic
  // links, so a link to a regular file counts as regular.
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return nullptr;
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

int main(int argc, char** argv) {
  std::string db, from, to, cameras, types, mask;
  bool advanced = false, printSql = false, cleanup = false, verbose = false;
  // Options may come in any order. A repeated option keeps its last value.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as the value even when it starts with "--", and moves `i` past it so
    // the loop does not read it as an option.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    // Help ends the run at once, but only if no earlier argument was already rejected.
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return kExitOk;
    }
    if (arg == "--advanced") { advanced = true; continue; }
    if (arg == "--sql") { printSql = true; continue; }
    if (arg == "--cleanup") { cleanup = true; continue; }
    if (arg == "--verbose") { verbose = true; continue; }
    // Maps each value-taking option to the string it fills. nullptr marks an unknown argument.
    std::string* target = arg == "--db"        ? &db
                          : arg == "--from"    ? &from
                          : arg == "--to"      ? &to
                          : arg == "--cameras" ? &cameras
                          : arg == "--types"   ? &types
                          : arg == "--mask"    ? &mask
                                               : nullptr;
    if (!target) return usageError("unknown argument '" + arg + "'");
    if (!value(*target)) return usageError(arg + " needs a value");
  }

  if (from.empty() || to.empty()) return usageError("--from and --to are required");
  const std::optional<norvik::CalendarTime> begin = norvik::CalendarTime::parse(from);
  const std::optional<norvik::CalendarTime> end = norvik::CalendarTime::parse(to);
  if (!begin) return usageError("--from: not a date \"YYYY-MM-DD HH:MM:SS\": " + from);
  if (!end) return usageError("--to: not a date \"YYYY-MM-DD HH:MM:SS\": " + to);
  // Equal times are allowed. Only a begin strictly after the end is refused, with the viewer's own
  // criteria message.
  if (*begin > *end) {
    std::fprintf(stderr, "norvik-index: %s\n", norvik::strings::kBadCriteria);
    return kExitUsage;
  }

  norvik::RowFilter filter;
  std::string queryText;
  // Advanced search takes only a mask. The event-list options are refused here, rather than
  // ignored.
  if (advanced) {
    if (!cameras.empty() || !types.empty()) {
      return usageError("--advanced takes --mask, not --cameras or --types");
    }
    if (mask.empty()) return usageError("--advanced needs --mask HEX");
    char* endp = nullptr;
    // strtoul reports overflow only by setting errno to ERANGE, so errno must be cleared first.
    errno = 0;
    const unsigned long bits = std::strtoul(mask.c_str(), &endp, 16);
    // The explicit 32-bit bound matters where unsigned long is wider than 32 bits. There, a mask
    // such as "100000000" would not overflow strtoul but still does not fit the mask type.
    if (*endp != '\0' || errno != 0 || bits > 0xFFFFFFFFul) {
      return usageError("--mask: not a hexadecimal 32-bit mask: " + mask);
    }
    norvik::AdvancedCriteria criteria{*begin, *end, static_cast<std::uint32_t>(bits)};
    std::optional<std::string> text = norvik::advancedQueryText(criteria);
    // The message takes an empty result to mean that no set bit names a camera 1..16. For example,
    // mask "30000" sets bits 16 and 17 only. The run then ends with success before the index is
    // opened.
    if (!text) {
      std::fprintf(stderr, "norvik-index: the mask names no camera 1..16: no query runs\n");
      return kExitOk;
    }
    queryText = *text;
    filter = norvik::rowFilterFor(criteria);
  } else {
    // --mask without --advanced is an error, not silently dropped.
    if (!mask.empty()) return usageError("--mask goes with --advanced");
    if (cameras.empty() || types.empty()) {
      return usageError("the event list needs --cameras and --types (or use --advanced --mask)");
    }
    const auto cameraList = parseList(cameras, 1, norvik::kCameraCount);
    if (!cameraList) return usageError("--cameras: a comma-separated list of 1..16: " + cameras);
    const auto typeList = parseList(types, 0, 2);
    if (!typeList) return usageError("--types: a comma-separated list of 0, 1, 2: " + types);
    norvik::EventListCriteria criteria;
    criteria.begin = *begin;
    criteria.end = *end;
    // Camera n sets slot n-1. For example, "--cameras 1,3" marks slots 0 and 2.
    for (int n : *cameraList) criteria.cameras[static_cast<std::size_t>(n - 1)] = true;
    // Type 0 selects continuous, 1 motion, and 2 I/O; parseList has already limited values to
    // 0..2.
    for (int t : *typeList) {
      (t == 0 ? criteria.continuous : t == 1 ? criteria.motion : criteria.io) = true;
    }
    queryText = norvik::eventListQueryText(criteria);
    filter = norvik::rowFilterFor(criteria);
  }

  // The default index path is resolved only after the criteria are checked.
  if (db.empty()) {
    const norvik::AppPaths paths = norvik::viewerPathsBesideThisProgram();
    db = norvik::RecordingIndex::defaultPath(paths.programIniPath, paths.programDir);
  }
  // The query text is printed before the index is opened, so it is shown even when opening fails.
  if (printSql) std::printf("%s\n", queryText.c_str());

  norvik::RecordingIndex index;
  // open returns an error only on failure. The hint from otherKind is added after the database
  // message when the path exists but is not a regular file.
  if (std::optional<norvik::DaoError> error = index.open(db)) {
    std::fprintf(stderr, "norvik-index: ");
    std::fprintf(stderr, norvik::strings::kDaoErrorFormat, error->code, error->source.c_str(),
                 error->description.c_str());
    std::fprintf(stderr, "\n");
    if (const char* kind = otherKind(db)) {
      std::fprintf(stderr, "norvik-index: %s is %s, not an index file\n", db.c_str(), kind);
    }
    return kExitIndex;
  }

  norvik::SearchOptions options;
  options.kind = advanced ? norvik::SearchKind::kAdvanced : norvik::SearchKind::kEventList;
  options.deleteFiles = cleanup;
  // With --cleanup, every deletion attempt is reported, whether or not it succeeded. Without it,
  // only calls with `deleted` set are printed, worded as "would delete".
  options.onDelete = [&](const std::string& path, norvik::DeleteReason reason, bool deleted) {
    if (cleanup) {
      std::fprintf(stderr, "%s %s: %s\n", deleted ? "deleted" : "not deleted (held or gone)",
                   path.c_str(), norvik::deleteReasonText(reason));
    } else if (deleted) {
      std::fprintf(stderr, "would delete %s: %s\n", path.c_str(), norvik::deleteReasonText(reason));
    }
  };
  // Skip reasons that keptFromDeletion flags are printed even without --verbose; all other skips
  // only with it.
  options.onSkip = [&](const std::string& path, norvik::SkipReason reason) {
    // What the index names but may be more than a recording is told always: a search left
    // it alone.
    if (norvik::keptFromDeletion(reason)) {
      std::fprintf(stderr, "not deleted %s: %s\n", path.c_str(), norvik::skipReasonText(reason));
    } else if (verbose) {
      std::fprintf(stderr, "skipped %s: %s\n", path.c_str(), norvik::skipReasonText(reason));
    }
  };
  // Unreadable index rows are printed only with --verbose, with their position and file name.
  options.onBadRow = [&](const norvik::BadRow& row) {
    if (verbose) {
      std::fprintf(stderr, "skipped index row %zu (%s): %s\n", row.position, row.filename.c_str(),
                   row.problem.c_str());
    }
  };
  const norvik::SearchResult result = norvik::runSearch(index, filter, options);
  // With --verbose, any bad rows beyond kNotedBadRows are reported as a single count line.
  if (verbose && result.badRows > norvik::kNotedBadRows) {
    std::fprintf(stderr, "skipped %zu more index rows whose values cannot be read\n",
                 result.badRows - norvik::kNotedBadRows);
  }
  // A cut-short read is reported whatever the outcome, and any entries found are still listed
  // below.
  if (result.readCutShort) {
    std::fprintf(stderr,
                 "norvik-index: DiskInfo gives more rows or longer values than its file holds "
                 "(a view that makes them up); the rest of it is not read\n");
  }
  // Only kListed goes on to print entries. Every other outcome returns here with its own exit
  // status.
  switch (result.outcome) {
    case norvik::SearchOutcome::kDatabaseError:
      std::fprintf(stderr, "norvik-index: ");
      std::fprintf(stderr, norvik::strings::kDaoErrorFormat, result.error.code,
                   result.error.source.c_str(), result.error.description.c_str());
      std::fprintf(stderr, "\n");
      return kExitIndex;
    case norvik::SearchOutcome::kTooMany:
      std::fprintf(stderr, "norvik-index: %s (%d or more rows)\n", norvik::strings::kTooManyFiles,
                   result.matchedRows);
      return kExitTooMany;
    // An empty advanced search prints the viewer's "nothing found" text. An empty event list is
    // silent. Both exit 0.
    case norvik::SearchOutcome::kEmpty:
      if (advanced) std::fprintf(stderr, "norvik-index: %s\n", norvik::strings::kNothingFound);
      return kExitOk;
    case norvik::SearchOutcome::kListed:
      break;
  }
  // One tab-separated line per recording: camera id, begin, end, type, path.
  for (const norvik::RecordingEntry& e : result.entries) {
    std::printf("%d\t%s\t%s\t%d\t%s\n", e.cameraId, dateText(e.begin).c_str(),
                dateText(e.end).c_str(), e.recordType, e.path.c_str());
  }
  return kExitOk;
}
