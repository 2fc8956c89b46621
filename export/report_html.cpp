// The report page. Every text that comes from the index or the file system goes through
// html(); times and numbers are made here. Thumbnails are decoded from the exported files
// themselves, so the page shows what the receiver will see.
#include "export/report_html.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <string_view>

#include "export/thumbnails.h"

namespace norvik::exporting {
namespace {

constexpr std::int64_t kUnitsPerSecond = 10'000'000;  // the export's time: 100 ns units
constexpr std::int64_t kThumbnailEverySeconds = 60;
// Below this length a thumbnail a minute shows too little: one per source recording instead.
constexpr std::int64_t kShortExportSeconds = 3 * 60;
constexpr std::size_t kMaxThumbnailsPerCamera = 60;

// One stylesheet embedded in the page so it needs no other file; under print, each camera's h2
// starts a new page and no thumbnail figure is split across pages.
constexpr const char* kStyle = R"(
body { font: 14px/1.4 "DejaVu Sans", Arial, sans-serif; color: #111; margin: 24px; max-width: 1100px; }
h1 { font-size: 22px; margin: 0 0 12px; }
h2 { font-size: 18px; margin: 28px 0 8px; padding-top: 12px; border-top: 2px solid #333; }
h3 { font-size: 15px; margin: 16px 0 6px; }
table { border-collapse: collapse; margin: 4px 0 8px; }
th, td { border: 1px solid #bbb; padding: 3px 8px; text-align: left; vertical-align: top; }
th { background: #eee; font-weight: 600; }
table.facts th { width: 11em; }
td.num { text-align: right; white-space: nowrap; }
.mono { font-family: "DejaVu Sans Mono", monospace; font-size: 12px; word-break: break-all; }
.nowrap { white-space: nowrap; }
.warn { background: #fff3cd; border: 1px solid #d9a400; padding: 6px 10px; margin: 8px 0; }
.none { color: #555; font-style: italic; margin: 4px 0 8px; }
.state { color: #8a4b00; font-weight: 600; }
.strip { display: flex; flex-wrap: wrap; gap: 8px; margin: 6px 0; }
figure { margin: 0; width: 160px; text-align: center; font-size: 11px; }
figure img { display: block; width: 160px; border: 1px solid #888; }
.nopicture { width: 158px; height: 118px; border: 1px dashed #888; display: flex; align-items: center;
  justify-content: center; font-size: 11px; color: #555; padding: 2px; box-sizing: border-box; }
@media print { h2 { break-before: page; } figure { break-inside: avoid; } }
)";

// `text` fit for HTML text and attribute values: markup characters as references, bytes that
// are not UTF-8 and control characters shown as \xNN so that no name is silently altered.
std::string html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // Taken as unsigned so that bytes from 0x80 up compare correctly against the ranges below.
    const auto c = static_cast<unsigned char>(text[i]);
    // The five markup characters become references, so the result can go into element text and
    // into quoted attribute values alike.
    switch (c) {
      case '&':
        out += "&amp;";
        ++i;
        continue;
      case '<':
        out += "&lt;";
        ++i;
        continue;
      case '>':
        out += "&gt;";
        ++i;
        continue;
      case '"':
        out += "&quot;";
        ++i;
        continue;
      case '\'':
        out += "&#39;";
        ++i;
        continue;
      default:
        break;
    }
    // Length of a well-formed UTF-8 sequence starting here; 0 when there is none.
    std::size_t length = 0;
    // Printable ASCII passes as one byte; control characters below 0x20 and DEL (0x7F) keep length
    // 0 and are escaped.
    if (c >= 0x20 && c < 0x7F) {
      length = 1;
    } else if (c >= 0xC2 && c <= 0xF4) {
      // The lead byte gives the length: 0xC3 needs 2 bytes, 0xE2 needs 3, 0xF0 needs 4.
      const std::size_t want = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      // A sequence cut off by the end of the text fails here, and its lead byte is escaped.
      bool ok = i + want <= text.size();
      // Each following byte must be a continuation byte of the form 10xxxxxx.
      for (std::size_t k = 1; ok && k < want; ++k)
        ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
      // Rejects overlong 3- and 4-byte forms (E0 below A0, F0 below 90), UTF-16 surrogates (ED
      // from A0) and code points past U+10FFFF (F4 from 90).
      if (ok && want >= 3) {
        const auto second = static_cast<unsigned char>(text[i + 1]);
        ok = !(c == 0xE0 && second < 0xA0) && !(c == 0xED && second >= 0xA0) &&
             !(c == 0xF0 && second < 0x90) && !(c == 0xF4 && second >= 0x90);
      }
      if (ok) length = want;
    }
    // Only the one offending byte is escaped and scanning resumes at the next byte, so the valid
    // text after a bad byte survives; a byte 0xFF becomes the four characters \xFF.
    if (length == 0) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
      ++i;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

// Standard base64 with '=' padding, used for the inline JPEG data URIs.
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Exact output length: every started group of 3 bytes gives 4 characters, so 5 bytes give 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Packs up to three bytes into 24 bits, first byte highest; missing bytes stay zero.
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size())
      group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    // A last group of one byte yields two characters and "==", and a group of two bytes yields
    // three characters and "=".
    out += i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
  }
  return out;
}

// Division rounding toward negative infinity, where C++ truncates toward zero: floorDiv(-7, 2) is
// -3 - 1 = -4.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// The local time `units` (100 ns) after the wall-clock second `zeroSerial`, to the millisecond:
// "2024-05-01 10:00:05.040 +02:00".
std::string preciseTime(std::int64_t zeroSerial, std::int64_t units) {
  // Flooring keeps the milliseconds non-negative before time zero: units -5'000'000 give seconds
  // -1 and millis 500.
  const std::int64_t seconds = floorDiv(units, kUnitsPerSecond);
  // The remainder lies in [0, 10'000'000) and is divided by 10'000 units per millisecond, dropping
  // anything under a millisecond.
  const std::int64_t millis = (units - seconds * kUnitsPerSecond) / (kUnitsPerSecond / 1000);
  std::string text = localTimeText(zeroSerial + seconds);
  char fraction[24];
  std::snprintf(fraction, sizeof fraction, ".%03" PRId64, millis);
  // In "YYYY-MM-DD HH:MM:SS +HH:MM" position 10 is the space after the date, so searching from 11
  // finds the space before the offset.
  return text.insert(text.find(' ', 11), fraction);  // after the clock, before the offset
}

std::string zoneOf(std::int64_t serial) {
  const std::string text = localTimeText(serial);
  // Everything after the last space is the offset: "+02:00" becomes "UTC+02:00".
  return "UTC" + text.substr(text.rfind(' ') + 1);
}

// "2.960 s", "4 min 05.000 s", "1 h 02 min 03 s".
std::string lengthText(std::int64_t units) {
  // Truncates to whole milliseconds.
  const std::int64_t millis = units / (kUnitsPerSecond / 1000);
  const std::int64_t seconds = millis / 1000;
  char text[64];
  // From an hour up the milliseconds are left out: 3723 s gives "1 h 02 min 03 s".
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%" PRId64 " h %02" PRId64 " min %02" PRId64 " s",
                  seconds / 3600, seconds / 60 % 60, seconds % 60);
  } else if (seconds >= 60) {
    std::snprintf(text, sizeof text, "%" PRId64 " min %02" PRId64 ".%03" PRId64 " s", seconds / 60,
                  seconds % 60, millis % 1000);
  } else {
    std::snprintf(text, sizeof text, "%" PRId64 ".%03" PRId64 " s", seconds, millis % 1000);
  }
  return text;
}

std::string sizeText(std::int64_t bytes) {
  // Digits are grouped in threes from the right with spaces: 1234567 becomes "1 234 567".
  std::string digits = std::to_string(bytes);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<std::size_t>(at), " ");
  char scaled[32];
  std::snprintf(scaled, sizeof scaled, " (%.1f MB)", static_cast<double>(bytes) / 1e6);
  // Decimal megabytes are added only from 100 000 bytes: 2500000 gives "2 500 000 bytes (2.5 MB)".
  return digits + " bytes" + (bytes >= 100'000 ? scaled : "");
}

// Where the thumbnails are taken, from the file's time zero: one a minute, or one per source
// recording in a short export; a time inside a gap moves to the gap's end. At most
// kMaxThumbnailsPerCamera, spread evenly.
std::vector<std::int64_t> thumbnailTimes(const CameraOutcome& outcome) {
  // Whole seconds between the first and last picture; the gap and thumbnail times below are in 100
  // ns units from the file's time zero.
  const std::int64_t lengthSeconds = outcome.endSerial - outcome.beginSerial;
  std::vector<std::int64_t> times;
  if (lengthSeconds < kShortExportSeconds) {
    for (const SourceUse& s : outcome.sources) {
      // A recording that began before the file is clamped to time zero.
      times.push_back(std::max<std::int64_t>(0, s.firstSerial - outcome.beginSerial) *
                      kUnitsPerSecond);
    }
  } else {
    // Both ends are included: 300 s give 0, 60, 120, 180, 240 and 300, six times.
    for (std::int64_t s = 0; s <= lengthSeconds; s += kThumbnailEverySeconds)
      times.push_back(s * kUnitsPerSecond);
  }
  // A short export with no sources listed still gets one thumbnail, at time zero.
  if (times.empty()) times.push_back(0);
  for (std::int64_t& t : times) {
    // Gaps are visited in list order, so a time moved to one gap's end is still checked against
    // the gaps after it.
    for (const Gap& gap : outcome.gaps) {
      if (t >= gap.begin && t < gap.end) t = gap.end;
    }
  }
  // Moving times to gap ends can make them collide, so duplicates are removed after sorting.
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  if (times.size() <= kMaxThumbnailsPerCamera) return times;
  std::vector<std::int64_t> spread;
  for (std::size_t i = 0; i < kMaxThumbnailsPerCamera; ++i) {
    // Keeps the first and last time and spaces the rest by integer steps: with 121 times this
    // picks indices 0, 2, 4 and so on up to 120.
    spread.push_back(times[i * (times.size() - 1) / (kMaxThumbnailsPerCamera - 1)]);
  }
  return spread;
}

// Cells are inserted as given; callers must escape them first.
std::string row(std::initializer_list<std::string> cells) {
  std::string r = "<tr>";
  for (const std::string& c : cells) r += "<td>" + c + "</td>";
  return r + "</tr>\n";
}

std::string fact(const std::string& name, const std::string& value) {
  // Only the name is escaped here; the value is HTML that the caller has built and escaped.
  return "<tr><th>" + html(name) + "</th><td>" + value + "</td></tr>\n";
}

std::string holesSection(const std::vector<Hole>& holes) {
  if (holes.empty())
    return "<h3>Holes</h3>\n<p class=\"none\">None: every listed recording was used whole.</p>\n";
  std::string s = "<h3>Holes: listed recordings not exported whole</h3>\n";
  s +=
      "<table><tr><th>Recording</th><th>Listed begin</th><th>Listed end</th><th>Reason</th></tr>\n";
  for (const Hole& h : holes) {
    s += row({"<span class=\"mono\">" + html(h.path) + "</span>",
              "<span class=\"nowrap\">" + html(localTimeText(h.beginSerial)) + "</span>",
              "<span class=\"nowrap\">" +
                  html(h.endSerial ? localTimeText(*h.endSerial) : "none listed") + "</span>",
              html(h.reason)});
  }
  return s + "</table>\n";
}

std::string sourcesSection(const CameraOutcome& outcome) {
  std::string s = "<h3>Source recordings</h3>\n";
  s += "<table><tr><th>Recording</th><th>First picture</th><th>Last picture</th><th>Frames "
       "used</th></tr>\n";
  for (const SourceUse& u : outcome.sources) {
    std::string path = "<span class=\"mono\">" + html(u.path) + "</span>";
    if (u.inProgress) path += " <span class=\"state\">in progress</span>";
    s += row({path, "<span class=\"nowrap\">" + html(localTimeText(u.firstSerial)) + "</span>",
              "<span class=\"nowrap\">" + html(localTimeText(u.lastSerial)) + "</span>",
              html(std::to_string(u.firstFrame) + " to " + std::to_string(u.lastFrame))});
  }
  return s + "</table>\n";
}

std::string gapsSection(const CameraOutcome& outcome) {
  if (outcome.gaps.empty())
    return "<h3>Gaps</h3>\n<p class=\"none\">None: pictures follow each other throughout.</p>\n";
  std::string s =
      "<h3>Gaps: no pictures</h3>\n<table><tr><th>From</th><th>To</th><th>Length</th></tr>\n";
  for (const Gap& g : outcome.gaps) {
    s += row(
        {"<span class=\"nowrap\">" + html(preciseTime(outcome.beginSerial, g.begin)) + "</span>",
         "<span class=\"nowrap\">" + html(preciseTime(outcome.beginSerial, g.end)) + "</span>",
         html(lengthText(g.end - g.begin))});
  }
  return s + "</table>\n";
}

std::string thumbnailStrip(const ExportedCamera& camera) {
  const CameraOutcome& outcome = camera.outcome;
  const std::vector<std::int64_t> times = thumbnailTimes(outcome);
  // Frames are decoded from the exported file itself at the chosen times.
  const std::vector<Thumbnail> thumbs = makeThumbnails(outcome.path, times);
  // Repeats the threshold test of thumbnailTimes so that the heading matches how the times were
  // chosen; both must change together.
  const bool perMinute = outcome.endSerial - outcome.beginSerial >= kShortExportSeconds;
  std::string s = "<h3>Pictures (" +
                  std::string(perMinute ? "one a minute" : "one per source recording") +
                  ", decoded from the exported file)</h3>\n<div class=\"strip\">\n";
  for (const Thumbnail& t : thumbs) {
    // The caption uses the time the thumbnail reports in shownAt, not the time that was asked for.
    const std::string when = html(preciseTime(outcome.beginSerial, t.shownAt));
    s += "<figure>";
    // An empty JPEG means decoding failed, and a placeholder shows the thumbnail's error text
    // instead.
    if (t.jpeg.empty()) {
      s += "<div class=\"nopicture\">No picture: " + html(t.error) + "</div>";
    } else {
      // `when` is already escaped, so it goes into the alt and title attributes as is.
      s += "<img src=\"data:image/jpeg;base64," + base64(t.jpeg) + "\" alt=\"" + when +
           "\" title=\"" + when + "\">";
    }
    // The date goes on the first caption line, and the clock with its offset on the second.
    const std::size_t clock = when.find(' ');  // the date above the clock
    s += "<figcaption>" + when.substr(0, clock) + "<br>" + when.substr(clock + 1) +
         "</figcaption></figure>\n";
  }
  return s + "</div>\n";
}

std::string cameraSection(int camera, const ExportedCamera* exported,
                          const std::vector<Hole>& holes) {
  std::string s = "<h2>Camera " + html(std::to_string(camera)) + "</h2>\n";
  // Without a file, the text tells an empty range apart from one whose recordings all failed; the
  // holes are listed in either case.
  if (exported == nullptr) {
    s += holes.empty() ? "<p class=\"none\">No recording of this camera in the range.</p>\n"
                       : "<p class=\"warn\">No file: none of this camera's listed recordings in "
                         "the range could "
                         "be exported.</p>\n";
    return holes.empty() ? s : s + holesSection(holes);
  }
  const CameraOutcome& o = exported->outcome;
  s += "<table class=\"facts\">\n";
  s += fact("File", "<span class=\"mono\">" + html(exported->fileName) + "</span>");
  s += fact("First picture", html(localTimeText(o.beginSerial)));
  s += fact("Last picture", html(localTimeText(o.endSerial)));
  s += fact("Size", html(sizeText(exported->size)));
  s += fact("SHA-256", "<span class=\"mono\">" + html(exported->sha256) + "</span>");
  s += "</table>\n";
  // Fixed order: sources, gaps, holes, then thumbnails.
  s += sourcesSection(o) + gapsSection(o) + holesSection(holes) + thumbnailStrip(*exported);
  return s;
}

}  // namespace

std::string reportHtml(const ExportRequest& request, const std::vector<ExportedCamera>& cameras,
                       const std::vector<Hole>& holes, const std::string& exportedAt) {
  const std::int64_t from = request.from.serial();
  const std::int64_t to = request.to.serial();
  std::string cameraList;
  // Comma-separated, in the request's order.
  for (const int c : request.cameras)
    cameraList += (cameraList.empty() ? "" : ", ") + std::to_string(c);

  std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  page += "<title>Export " + html(localTimeText(from)) + " to " + html(localTimeText(to)) +
          "</title>\n";
  page += "<style>" + std::string(kStyle) + "</style>\n</head>\n<body>\n";
  page += "<h1>Recording export</h1>\n";
  // The banner counts the holes of all cameras together.
  if (!holes.empty()) {
    page +=
        "<p class=\"warn\">" + html(std::to_string(holes.size())) +
        " listed recording(s) could not be exported whole; each is named under its camera.</p>\n";
  }
  page += "<table class=\"facts\">\n";
  page += fact("From", html(localTimeText(from)));
  page += fact("To", html(localTimeText(to)));
  // The offsets at the two ends differ when the range crosses a clock change, for example
  // "UTC+01:00 at the begin, UTC+02:00 at the end".
  const std::string zone = zoneOf(from);
  page += fact(
      "Time zone",
      html(zoneOf(to) == zone ? zone : zone + " at the begin, " + zoneOf(to) + " at the end") +
          " (all times on this page are local times with this offset; the export time is UTC)");
  page += fact("Cameras", html(cameraList));
  page += fact("Index", request.indexPath.empty()
                            ? "<span class=\"none\">not named</span>"
                            : "<span class=\"mono\">" + html(request.indexPath) + "</span>");
  page += fact("Container", request.container == Container::kMp4 ? "MP4" : "Matroska (MKV)");
  page += fact("Sound", request.audio ? "included" : "left out");
  page += fact("Exported at", html(exportedAt) + " (UTC)");
  page +=
      fact("Tool version", html(request.toolVersion.empty() ? "not stated" : request.toolVersion));
  page += fact("Verification",
               "<span class=\"mono\">sha256sum -c SHA256SUMS</span> in this folder checks every "
               "file; manifest.json lists the same facts for programs");
  page += "</table>\n";

  // One section per requested camera, in request order, including cameras that have no file;
  // find_if takes the first file with that camera number.
  for (const int camera : request.cameras) {
    const auto exported = std::find_if(cameras.begin(), cameras.end(),
                                       [&](const ExportedCamera& c) { return c.camera == camera; });
    std::vector<Hole> own;
    // The holes are split per camera, keeping their order.
    std::copy_if(holes.begin(), holes.end(), std::back_inserter(own),
                 [&](const Hole& h) { return h.camera == camera; });
    page += cameraSection(camera, exported == cameras.end() ? nullptr : &*exported, own);
  }
  page += "</body>\n</html>\n";
  return page;
}

}  // namespace norvik::exporting
