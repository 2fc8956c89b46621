// SHA256SUMS and manifest.json.
#include "export/export_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "export/partial_file.h"
#include "platform/json_text.h"

namespace norvik::exporting {
namespace {

using platform::jsonString;

// Gives the local wall-clock second in ISO form with its UTC offset, already quoted as a JSON
// string, so callers splice it straight into the JSON they build.
std::string timeText(std::int64_t serial) { return jsonString(localTimeText(serial, true)); }

// Writes one hole as a single-line JSON object; listed_end is written as null when the index row
// has no end time.
std::string holeText(const Hole& h) {
  std::string j = "{\"camera\": " + std::to_string(h.camera) + ", \"path\": " + jsonString(h.path) +
                  ", \"listed_begin\": " + timeText(h.beginSerial) + ", \"listed_end\": ";
  j += h.endSerial ? timeText(*h.endSerial) : "null";
  return j + ", \"reason\": " + jsonString(h.reason) + "}";
}

}  // namespace

// gmtime_r breaks the seconds down in UTC whatever the process's time zone is, so the manifest and
// metadata read the same on every machine.
std::string utcText(std::int64_t seconds, const char* pattern) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm tm {};
  gmtime_r(&t, &tm);
  char text[64] = {};
  std::strftime(text, sizeof text, pattern, &tm);
  return text;
}

std::string localTimeText(std::int64_t serial, bool isoForm) {
  const CalendarTime local = CalendarTime::fromSerial(serial);
  // The offset is the serial minus the Unix seconds of the same calendar time. For example, a
  // serial 7200 ahead of its UTC seconds gives +02:00, and -19800 gives 330 minutes, written
  // -05:30. The modulo by 6000 minutes keeps the hours to two digits.
  const std::int64_t offset = serial - local.toUnixSeconds();  // seconds east of UTC
  const int minutes = static_cast<int>(((offset < 0 ? -offset : offset) / 60) % (100 * 60));
  char zone[16];
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  // The plain form puts a space before the zone, while the ISO form joins the zone directly to the
  // time.
  return local.format(isoForm ? "%Y-%m-%dT%H:%M:%S" : "%Y-%m-%d %H:%M:%S") + (isoForm ? "" : " ") + zone;
}

std::string checksumText(const std::vector<ExportedCamera>& cameras) {
  std::string text;
  // Two spaces between digest and name is the text-mode line that sha256sum -c reads.
  for (const ExportedCamera& c : cameras) text += c.sha256 + "  " + c.fileName + "\n";
  return text;
}

// Builds the JSON by hand in a fixed key order. Strings pass through jsonString and numbers
// through to_string, so only those fields need escaping.
std::string manifestText(const ExportRequest& request, const std::vector<ExportedCamera>& cameras,
                         const std::vector<Hole>& holes, const std::string& exportedAt) {
  std::string j = "{\n";
  j += "  \"tool\": \"norvik-export\",\n";
  j += "  \"version\": " + jsonString(request.toolVersion) + ",\n";
  j += "  \"exported_at\": " + jsonString(exportedAt) + ",\n";
  j += "  \"from\": " + timeText(request.from.serial()) + ",\n";
  j += "  \"to\": " + timeText(request.to.serial()) + ",\n";
  j += "  \"format\": \"";
  // Any container other than kMp4 is written as mkv.
  j += request.container == Container::kMp4 ? "mp4" : "mkv";
  j += "\",\n  \"audio\": ";
  j += request.audio ? "true" : "false";
  j += ",\n  \"cameras\": [";
  // Lists the cameras as requested, including those that ended up with no file.
  for (std::size_t i = 0; i < request.cameras.size(); ++i) {
    j += (i ? ", " : "") + std::to_string(request.cameras[i]);
  }
  j += "],\n  \"files\": [";
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    const ExportedCamera& c = cameras[i];
    j += i ? ",\n" : "\n";
    j += "    {\n      \"camera\": " + std::to_string(c.camera) + ",\n";
    j += "      \"file\": " + jsonString(c.fileName) + ",\n";
    j += "      \"size\": " + std::to_string(c.size) + ",\n";
    j += "      \"sha256\": " + jsonString(c.sha256) + ",\n";
    j += "      \"begin\": " + timeText(c.outcome.beginSerial) + ",\n";
    j += "      \"end\": " + timeText(c.outcome.endSerial) + ",\n";
    j += "      \"gaps\": [";
    for (std::size_t g = 0; g < c.outcome.gaps.size(); ++g) {
      const Gap& gap = c.outcome.gaps[g];
      // Gap bounds are 100 ns units from the camera's time zero. Integer division truncates them
      // to whole seconds before they are added to beginSerial. For example, a begin of 125'000'000
      // becomes beginSerial + 12.
      j += (g ? ", " : "") + std::string("{\"from\": ") +
           timeText(c.outcome.beginSerial + gap.begin / 10'000'000) + ", \"to\": " +
           timeText(c.outcome.beginSerial + gap.end / 10'000'000) + ", \"seconds\": " +
           std::to_string((gap.end - gap.begin) / 10'000'000) + "}";
    }
    j += "],\n";
    j += "      \"sources\": [";
    for (std::size_t s = 0; s < c.outcome.sources.size(); ++s) {
      const SourceUse& u = c.outcome.sources[s];
      j += s ? ",\n" : "\n";
      j += "        {\"path\": " + jsonString(u.path) + ", \"size\": " + std::to_string(u.size) +
           ", \"sha256\": " + jsonString(u.sha256) + ", \"first_frame\": " +
           std::to_string(u.firstFrame) + ", \"last_frame\": " + std::to_string(u.lastFrame) +
           ", \"pictures\": " + std::to_string(u.pictures) +
           ", \"first_time\": " + timeText(u.firstSerial) + ", \"last_time\": " +
           timeText(u.lastSerial) + (u.inProgress ? ", \"state\": \"in progress\"" : "") + "}";
    }
    j += "\n      ]\n    }";
  }
  // With no holes the list closes right away as "[]"; otherwise it closes on its own indented
  // line.
  j += "\n  ],\n  \"holes\": [";
  for (std::size_t i = 0; i < holes.size(); ++i) j += (i ? ",\n    " : "\n    ") + holeText(holes[i]);
  j += holes.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return j;
}

// PartialFile refuses an existing target and creates a locked hidden temporary beside it. The text
// goes there first, and only a complete, synced file is renamed to `path`.
bool writeNewFile(const std::string& path, const std::string& text, std::string* error) {
  const std::size_t slash = path.rfind('/');
  PartialFile file;
  if (!file.create(path.substr(0, slash), path.substr(slash + 1), error)) return false;
  const int fd = ::open(file.path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  int failure = 0;
  std::size_t done = 0;
  // Short writes resume where they stopped and EINTR retries. A write of zero bytes is taken as
  // ENOSPC so that the loop cannot spin forever.
  while (done < text.size() && failure == 0) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) failure = n < 0 ? errno : ENOSPC;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  // fsync runs before the rename so that the published name never points at unwritten data. An
  // error from close also fails the write.
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  // Returning here lets the PartialFile destructor discard the temporary, so no file remains.
  if (failure != 0) {
    *error = path + ": " + std::strerror(failure);
    return false;
  }
  // The rename refuses to replace, so a file created under the same name in the meantime fails the
  // write.
  return file.publish(error);
}

}  // namespace norvik::exporting
