// The report page of a real export (clips made by the ffmpeg tool): its facts, its escaping
// of outside text and its thumbnails, which must be JPEG pictures the page carries itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>  // before jpeglib.h, which uses FILE without including it
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "export/exporter.h"
#include "export/report_html.h"
#include "export/tests/export_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

using norvik::exporting::CalendarTime;
using norvik::exporting::Container;
using norvik::exporting::ExportRequest;
using norvik::exporting::ExportResult;
using norvik::exporting::ExportStatus;
using norvik::exporting::Recording;

// Outside text with every character that means something in HTML.
constexpr const char* kNasty = "<script>&\"'";
constexpr const char* kNastyEscaped = "&lt;script&gt;&amp;&quot;&#39;";

std::string unbase64(const std::string& text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    const std::size_t v = kAlphabet.find(c);
    if (v == std::string::npos) break;  // '=' padding
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// Width and height of the JPEG picture `bytes` once decoded in full; {0, 0} when it is none.
std::pair<int, int> decodedJpegSize(const std::string& bytes) {
  jpeg_decompress_struct info{};
  JpegFailure failure{};
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = [](j_common_ptr c) {
    std::longjmp(reinterpret_cast<JpegFailure*>(c->err)->jump, 1);
  };
  failure.manager.output_message = [](j_common_ptr) {};
  if (setjmp(failure.jump) != 0) {
    jpeg_destroy_decompress(&info);
    return {0, 0};
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  std::vector<unsigned char> line(static_cast<std::size_t>(info.output_width) *
                                  info.output_components);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = line.data();
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  const std::pair<int, int> size{static_cast<int>(info.output_width),
                                 static_cast<int>(info.output_height)};
  jpeg_destroy_decompress(&info);
  return size;
}

Recording listed(int camera, const std::string& path, const char* begin, const char* end) {
  Recording r;
  r.camera = camera;
  r.path = path;
  r.begin = *CalendarTime::parse(begin);
  if (end != nullptr) r.end = *CalendarTime::parse(end);
  r.beingWritten = end == nullptr;
  return r;
}

class ReportTest : public ::testing::Test {
 protected:
  // An 8-second 176x144 clip; `filter` tells clips apart.
  std::string makeClip(const std::string& name, const std::string& filter) {
    const std::string path = dir_.file(name);
    const std::string command =
        std::string(EXPORT_TEST_FFMPEG) +
        " -nostdin -v error -y -f lavfi -i testsrc2=size=176x144:rate=25:duration=8 -vf " + filter +
        " -c:v libx264 -g 12 -bf 2 -x264-params scenecut=0 -pix_fmt yuv420p " +
        "-preset fast -crf 20 '" + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
  }

  norvik::test::TempDir dir_{"norvik-report"};
};

// Camera 1: two recordings four seconds apart, the second still being written, and a third
// listed whose file is gone (its name full of markup). Camera 2: only a file that is gone.
// The range starts inside a group of pictures, so the first picture shown is not a key frame.
TEST_F(ReportTest, StatesGapsHolesAndThumbnailsOfARealExport) {
  const std::string first = makeClip("first.avi", "null");
  const std::string second = makeClip("second.avi", "hflip");
  const std::string gone = dir_.file(std::string("gone") + kNasty + ".avi");
  const std::vector<Recording> recordings = {
      listed(1, first, "2024-05-01 10:00:00", "2024-05-01 10:00:08"),
      listed(1, second, "2024-05-01 10:00:12", nullptr),
      listed(1, gone, "2024-05-01 10:00:20", "2024-05-01 10:00:28"),
      listed(2, dir_.file("cam2.avi"), "2024-05-01 10:00:00", "2024-05-01 10:00:30"),
  };
  for (const Container container : {Container::kMp4, Container::kMkv}) {
    SCOPED_TRACE(container == Container::kMp4 ? "mp4" : "mkv");
    ExportRequest r;
    r.select = norvik::exporting::listedRecordings(recordings);
    r.indexPath = std::string("/srv/index") + kNasty + ".db";
    r.from = *CalendarTime::parse("2024-05-01 10:00:01");
    r.to = *CalendarTime::parse("2024-05-01 10:00:27");
    r.cameras = {1, 2};
    r.outDir = dir_.file(container == Container::kMp4 ? "mp4" : "mkv");
    r.container = container;
    r.toolVersion = "9.8.7";
    const ExportResult result = norvik::exporting::exportRange(r, {});
    ASSERT_EQ(result.status, ExportStatus::kDoneWithHoles) << result.message;
    const std::string page = exporttest::readText(r.outDir + "/report.html");

    // Self-contained: no script, nothing fetched, outside text escaped wherever it shows.
    std::string lower = page;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    EXPECT_EQ(lower.find("<script"), std::string::npos);
    EXPECT_EQ(lower.find("http"), std::string::npos);
    EXPECT_EQ(page.find(kNasty), std::string::npos);
    EXPECT_NE(page.find(std::string("/srv/index") + kNastyEscaped + ".db"), std::string::npos);
    EXPECT_NE(page.find(dir_.str() + "/gone" + kNastyEscaped + ".avi"), std::string::npos);

    EXPECT_NE(page.find("9.8.7"), std::string::npos);
    EXPECT_TRUE(std::regex_search(page, std::regex("2024-05-01 10:00:01 [+-]\\d\\d:\\d\\d")));
    EXPECT_TRUE(std::regex_search(page, std::regex("Time zone</th><td>UTC[+-]\\d\\d:\\d\\d")));
    EXPECT_NE(page.find(container == Container::kMp4 ? ">MP4<" : ">Matroska (MKV)<"),
              std::string::npos);
    // The gap between the recordings, to the millisecond, with its length.
    EXPECT_TRUE(std::regex_search(
        page, std::regex("<td><span class=\"nowrap\">2024-05-01 10:00:08\\.000 [^<]*</span></td>"
                         "<td><span class=\"nowrap\">2024-05-01 10:00:12\\.000 [^<]*</span></td>"
                         "<td>4\\.000 s</td>")))
        << page.substr(0, 20000);
    EXPECT_NE(page.find("in progress"), std::string::npos);
    // Each camera's holes under it; camera 2 has no file but still shows.
    const std::size_t camera2 = page.find("<h2>Camera 2</h2>");
    ASSERT_NE(camera2, std::string::npos);
    EXPECT_LT(page.find("gone" + std::string(kNastyEscaped)), camera2);
    EXPECT_GT(page.find(dir_.file("cam2.avi")), camera2);
    EXPECT_NE(page.find("No file:", camera2), std::string::npos);

    // One thumbnail per source recording, each a whole 160-pixel JPEG taken where it says.
    // (Scanned by hand: std::regex recurses once a character and overflows on base64 text.)
    const std::string head = "<img src=\"data:image/jpeg;base64,";
    std::vector<std::string> times;
    for (std::size_t at = page.find(head); at != std::string::npos; at = page.find(head, at + 1)) {
      const std::size_t data = at + head.size();
      const std::size_t quote = page.find('"', data);
      ASSERT_NE(quote, std::string::npos);
      const std::string alt = " alt=\"";
      ASSERT_EQ(page.compare(quote + 1, alt.size(), alt), 0);
      const std::size_t altEnd = page.find('"', quote + 1 + alt.size());
      ASSERT_NE(altEnd, std::string::npos);
      const std::string jpeg = unbase64(page.substr(data, quote - data));
      ASSERT_GT(jpeg.size(), 3u);
      EXPECT_EQ(jpeg.substr(0, 3), "\xFF\xD8\xFF");
      EXPECT_EQ(decodedJpegSize(jpeg), (std::pair<int, int>{160, 130}));
      times.push_back(page.substr(quote + 1 + alt.size(), altEnd - quote - 1 - alt.size()).substr(11, 12));
    }
    EXPECT_EQ(times, (std::vector<std::string>{"10:00:01.000", "10:00:12.000"}));
    EXPECT_EQ(std::count(page.begin(), page.end(), '<') - std::count(page.begin(), page.end(), '>'),
              0);
  }
}

// A thumbnail that cannot be made costs only its picture; bytes that are not UTF-8 show as
// \xNN rather than vanish.
TEST(ReportPageTest, UnreadableFileStillGivesThePage) {
  norvik::exporting::ExportedCamera camera;
  camera.camera = 3;
  camera.fileName = "CAM03<b>\xFF.mp4";
  camera.size = 1234567;
  camera.outcome.path = "/nonexistent/CAM03.mp4";
  camera.outcome.beginSerial = CalendarTime::parse("2024-05-01 10:00:00")->serial();
  camera.outcome.endSerial = camera.outcome.beginSerial + 10 * 60;
  ExportRequest r;
  r.from = *CalendarTime::parse("2024-05-01 10:00:00");
  r.to = *CalendarTime::parse("2024-05-01 10:10:00");
  r.cameras = {3};
  const std::string page = norvik::exporting::reportHtml(r, {camera}, {}, "2024-05-01T08:30:00Z");
  EXPECT_EQ(page.find("<img"), std::string::npos);
  // One a minute over ten minutes, each saying why there is no picture.
  std::size_t missing = 0;
  for (std::size_t at = page.find("No picture:"); at != std::string::npos;
       at = page.find("No picture:", at + 1))
    ++missing;
  EXPECT_EQ(missing, 11u);
  EXPECT_NE(page.find("CAM03&lt;b&gt;\\xFF.mp4"), std::string::npos);
  EXPECT_NE(page.find("1 234 567 bytes"), std::string::npos);
  EXPECT_NE(page.find("</html>"), std::string::npos);
}

}  // namespace
