// SHA256SUMS and manifest.json.
#include "export/export_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>


namespace norvik::exporting {
namespace {

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", u);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string timeText(std::int64_t serial) {
  return jsonString(CalendarTime::fromSerial(serial).format("%Y-%m-%d %H:%M:%S"));
}

}  // namespace

std::string utcText(std::int64_t seconds, const char* pattern) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm tm {};
  gmtime_r(&t, &tm);
  char text[64] = {};
  std::strftime(text, sizeof text, pattern, &tm);
  return text;
}

std::string checksumText(const std::vector<ExportedCamera>& cameras) {
  std::string text;
  for (const ExportedCamera& c : cameras) text += c.sha256 + "  " + c.fileName + "\n";
  return text;
}

std::string manifestText(const ExportRequest& request, const std::vector<ExportedCamera>& cameras,
                         const std::string& exportedAt) {
  std::string j = "{\n";
  j += "  \"tool\": \"norvik-export\",\n";
  j += "  \"version\": " + jsonString(request.toolVersion) + ",\n";
  j += "  \"exported_at\": " + jsonString(exportedAt) + ",\n";
  j += "  \"from\": " + timeText(request.from.serial()) + ",\n";
  j += "  \"to\": " + timeText(request.to.serial()) + ",\n";
  j += "  \"format\": \"";
  j += request.container == Container::kMp4 ? "mp4" : "mkv";
  j += "\",\n  \"audio\": ";
  j += request.audio ? "true" : "false";
  j += ",\n  \"cameras\": [";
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
    j += "      \"sources\": [";
    for (std::size_t s = 0; s < c.outcome.sources.size(); ++s) {
      const SourceUse& u = c.outcome.sources[s];
      j += s ? ",\n" : "\n";
      j += "        {\"path\": " + jsonString(u.path) + ", \"size\": " + std::to_string(u.size) +
           ", \"sha256\": " + jsonString(u.sha256) + ", \"first_frame\": " +
           std::to_string(u.firstFrame) + ", \"last_frame\": " + std::to_string(u.lastFrame) +
           ", \"first_time\": " + timeText(u.firstSerial) + ", \"last_time\": " +
           timeText(u.lastSerial) + "}";
    }
    j += "\n      ]\n    }";
  }
  j += "\n  ]\n}\n";
  return j;
}

bool writeFileAtomically(const std::string& path, const std::string& text, std::string* error) {
  const std::size_t slash = path.rfind('/');
  const std::string temporary = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".partial";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  int failure = 0;
  std::size_t done = 0;
  while (done < text.size() && failure == 0) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) failure = n < 0 ? errno : ENOSPC;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) failure = errno;
  if (failure == 0) return true;
  *error = path + ": " + std::strerror(failure);
  ::unlink(temporary.c_str());
  return false;
}

}  // namespace norvik::exporting
