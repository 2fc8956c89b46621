// Motion search on clips with known events, in each codec the recorders write (H.264 with B
// pictures, MPEG-4 with B pictures, motion JPEG): every event of a second or more is found
// where it happened, with its begin within half a second, and nothing else is (noise, a slow
// brightness drift, a lamp switched on); a second search with another region comes from the
// cache and agrees with a cold one; a cut-off or changed recording is scanned again; a
// cancelled search keeps nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "motion/motion_search.h"
#include "platform/caltime.h"
#include "tests/support/temp_dir.h"

namespace norvik::motion {
namespace {

namespace fs = std::filesystem;

// 60 s of a still test picture at 352x288, 25 fps, with sensor noise (NOISE), a brightness drift of
// 0.002 a second and a lamp step of 0.12 at 40 s; a white 40x40 box crossing the top-left
// quarter at 8-9 s, a black 60x60 box in the bottom-right quarter at 20-26 s, a yellow 12x12
// box in the top-left quarter at 33-34 s.
constexpr const char* kScene =
    "testsrc2=size=352x288:rate=25,trim=end_frame=1,loop=loop=1500:size=1,setpts=N/25/TB,"
    "noise=alls=NOISE:allf=t[bg];color=c=white:s=40x40:r=25[b1];color=c=black:s=60x60:r=25[b2];"
    "color=c=yellow:s=12x12:r=25[b3];"
    "[bg][b1]overlay=x='20+100*(t-8)':y=40:enable='between(t,8,9)':shortest=1[v1];"
    "[v1][b2]overlay=x='200+15*(t-20)':y=200:enable='between(t,20,26)':shortest=1[v2];"
    "[v2][b3]overlay=x='80+20*(t-33)':y=100:enable='between(t,33,34)':shortest=1,"
    "eq=brightness='0.002*t+if(gte(t,40),0.12,0)':eval=frame";

struct Codec {
  const char* name;
  const char* options;
  const char* noise;
};
// The noisy H.264 is scanned group by group (its sizes are noise); the quiet one, as a
// camera sends it (no B pictures), by what its sample sizes and key frames tell.
const Codec kCodecs[] = {
    {"h264", "-c:v libx264 -preset veryfast -bf 3 -g 50 -pix_fmt yuv420p", "10"},
    {"h264quiet", "-c:v libx264 -preset ultrafast -bf 0 -g 50 -pix_fmt yuv420p", "3"},
    {"mpeg4", "-c:v mpeg4 -bf 2 -g 50 -q:v 4", "10"},
    {"mjpeg", "-c:v mjpeg -q:v 5 -pix_fmt yuvj420p", "10"},
};

const Rect kTopLeft{0, 0, 0.5, 0.5};
const Rect kBottomRight{0.5, 0.5, 0.5, 0.5};
const Rect kTopRight{0.5, 0, 0.5, 0.5};  // only the drift, the lamp and the noise

class MotionTest : public ::testing::TestWithParam<Codec> {
 protected:
  static void SetUpTestSuite() { dir_ = new norvik::test::TempDir("motion-test"); }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // The scene in this test's codec, made once.
  static std::string clip(const Codec& codec) {
    const fs::path path = dir_->path() / (std::string(codec.name) + ".avi");
    if (!fs::exists(path)) {
      std::string scene = kScene;
      scene.replace(scene.find("NOISE"), 5, codec.noise);
      const std::string command = std::string(MOTION_TEST_FFMPEG) +
                                  " -nostdin -loglevel error -y -filter_complex \"" + scene +
                                  "\" -t 60 " + codec.options + " " + path.string();
      EXPECT_EQ(std::system(command.c_str()), 0) << command;
      // A recording written a moment ago is not cached yet (it may still change within its
      // time stamp): these were written a while ago.
      fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    }
    return path.string();
  }

  static std::int64_t at(double seconds) {
    return platform::CalendarTime::parse("2024-05-01 10:00:00")->serial() * 1000 +
           std::llround(seconds * 1000);
  }

  Query query(const std::string& path, std::vector<Rect> rects) const {
    Query q;
    q.recordings = {Recording{path, at(0), at(60)}};
    q.fromMs = at(0);
    q.toMs = at(60);
    q.region.rects = std::move(rects);
    q.minArea = 0.003;
    return q;
  }

  // The spans' begins, in seconds from the clip's start.
  static std::vector<double> begins(const Result& r) {
    std::vector<double> out;
    for (const Span& s : r.spans) out.push_back(static_cast<double>(s.beginMs - at(0)) / 1000.0);
    return out;
  }

  static void expectEvents(const Result& r, const std::vector<double>& truth) {
    ASSERT_EQ(r.status, Status::kDone) << r.message;
    const std::vector<double> found = begins(r);
    ASSERT_EQ(found.size(), truth.size()) << ::testing::PrintToString(found);
    for (std::size_t i = 0; i < truth.size(); ++i) {
      EXPECT_NEAR(found[i], truth[i], 0.5) << "event " << i;
      EXPECT_GT(r.spans[i].endMs, r.spans[i].beginMs);
      EXPECT_GT(r.spans[i].peakStrength, 0);
    }
  }

  fs::path cacheFile(const char* name) const {
    return dir_->path() / (std::string(GetParam().name) + "-" + name + ".sqlite");
  }

  static norvik::test::TempDir* dir_;
};

norvik::test::TempDir* MotionTest::dir_ = nullptr;

TEST_P(MotionTest, FindsEveryEventAndNothingElse) {
  const std::string path = clip(GetParam());
  expectEvents(search(query(path, {kTopLeft}), ""), {8, 33});
  expectEvents(search(query(path, {kBottomRight}), ""), {20});
  expectEvents(search(query(path, {kTopRight}), ""), {});
  expectEvents(search(query(path, {kTopRight, kBottomRight}), ""), {20});
  // Over the whole picture the small box is less than the least area asked for, until a
  // smaller one is asked for.
  Query whole = query(path, {});
  expectEvents(search(whole, ""), {8, 20});
  whole.minArea = 0.001;
  expectEvents(search(whole, ""), {8, 20, 33});
}

TEST_P(MotionTest, ASecondSearchComesFromTheCacheAndAgrees) {
  const std::string path = clip(GetParam());
  const fs::path cache = cacheFile("second");
  const Result cold = search(query(path, {kTopLeft}), cache.string());
  EXPECT_EQ(cold.scanned, 1);
  expectEvents(cold, {8, 33});
  const Result warm = search(query(path, {kBottomRight}), cache.string());
  EXPECT_EQ(warm.scanned, 0);
  EXPECT_EQ(warm.fromCache, 1);
  const Result reference = search(query(path, {kBottomRight}), "");
  ASSERT_EQ(warm.spans.size(), reference.spans.size());
  for (std::size_t i = 0; i < warm.spans.size(); ++i) {
    EXPECT_EQ(warm.spans[i].beginMs, reference.spans[i].beginMs);
    EXPECT_EQ(warm.spans[i].endMs, reference.spans[i].endMs);
    EXPECT_EQ(warm.spans[i].peakFrame, reference.spans[i].peakFrame);
    EXPECT_DOUBLE_EQ(warm.spans[i].peakStrength, reference.spans[i].peakStrength);
  }
  // A recording cut off after 30 s (its index gone) is scanned again, as far as it goes.
  const fs::path cut = dir_->path() / (std::string(GetParam().name) + "-cut.avi");
  fs::copy_file(path, cut, fs::copy_options::overwrite_existing);
  fs::resize_file(cut, fs::file_size(cut) / 2);
  Query q = query(cut.string(), {kTopLeft});
  const Result first = search(q, cache.string());
  EXPECT_EQ(first.scanned, 1);
  ASSERT_EQ(first.status, Status::kDone);
  ASSERT_FALSE(first.spans.empty());
  EXPECT_NEAR(static_cast<double>(first.spans.front().beginMs - at(0)) / 1000.0, 8, 0.5);
  // It grows back whole: its stamp changed, so the cache is not believed.
  fs::copy_file(path, cut, fs::copy_options::overwrite_existing);
  const Result grown = search(q, cache.string());
  EXPECT_EQ(grown.scanned, 1);
  expectEvents(grown, {8, 33});
}

TEST_P(MotionTest, ACancelledSearchKeepsNothing) {
  const std::string path = clip(GetParam());
  const fs::path cache = cacheFile("cancel");
  std::atomic<bool> cancel{false};
  Hooks hooks;
  hooks.cancel = &cancel;
  hooks.onProgress = [&](double) { cancel.store(true); };
  EXPECT_EQ(search(query(path, {kTopLeft}), cache.string(), hooks).status, Status::kCancelled);
  const Result after = search(query(path, {kTopLeft}), cache.string());
  EXPECT_EQ(after.fromCache, 0);
  EXPECT_EQ(after.scanned, 1);
}

INSTANTIATE_TEST_SUITE_P(Codecs, MotionTest, ::testing::ValuesIn(kCodecs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norvik::motion
