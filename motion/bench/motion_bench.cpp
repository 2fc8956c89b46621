// Figures of the motion search, on one camera-hour of D1 H.264 (25 fps, a key frame every
// 2 s, no B pictures, as cameras send it) of a still scene with sensor noise, a slow
// brightness drift, a lamp on for a quarter of an hour, and an object crossing the picture
// every two minutes (large or small, for 1, 4, 7 or 10 s):
// - a cold search of the whole picture (no cache), and recall and false spans against the
//   truth;
// - the same hour by a baseline that decodes every frame with the FFmpeg libraries and
//   subtracts a running-average background at the same reduced size (32 x 24 cells);
// - a warm search of the same hour with another region, and the cache's bytes per hour;
// - four cameras searched at once against one.
// Every figure is checked before it is printed: nothing measured ends the bench with exit
// status 1.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "motion/detector.h"
#include "motion/motion_search.h"
#include "platform/av_ptr.h"
#include "platform/caltime.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using norvik::motion::Query;
using norvik::motion::Rect;
using norvik::motion::Result;
using norvik::motion::Span;

constexpr int kWidth = 720;
constexpr int kHeight = 576;
constexpr int kPeriod = 120;      // an event every two minutes,
constexpr int kEventStart = 30;   // this far into each period
constexpr int kBoxLarge = 96;
constexpr int kBoxSmall = 32;
constexpr double kMinArea = 0.002;  // the small box is 0.25% of the picture
constexpr int kSensitivity = 5;

bool g_failed = false;

bool check(bool ok, const char* what) {
  if (!ok) {
    std::printf("  BENCH ERROR: %s\n", what);
    g_failed = true;
  }
  return ok;
}

double seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

struct Event {
  double begin = 0;
  double end = 0;
  bool small = false;
};

// Event k of the scene below: every kPeriod s, large and small in turn, lasting 1, 4, 7 or
// 10 s in turn (each for a large and a small box).
std::vector<Event> truth(int length) {
  std::vector<Event> events;
  for (int k = 0;; ++k) {
    const double begin = k * kPeriod + kEventStart;
    const double duration = 1 + 3 * ((k / 2) % 4);
    if (begin + duration > length) break;
    events.push_back(Event{begin, begin + duration, k % 2 == 1});
  }
  return events;
}

// The scene as the ffmpeg tool's filter graph: the events of truth().
std::string sceneCommand(int length, const fs::path& out) {
  const std::string k = "floor(t/120)", p = "mod(t,120)";
  const std::string d = "(1+3*mod(floor(" + k + "/2),4))";
  const std::string x = "60+520*(" + p + "-30)/" + d;
  const std::string y = "80+180*mod(" + k + ",3)";
  const std::string on = "between(" + p + ",30,30+" + d + ")";
  return std::string(MOTION_BENCH_FFMPEG) + " -nostdin -loglevel error -y -filter_complex \"" +
         "testsrc2=size=720x576:rate=25,trim=end_frame=1,loop=loop=-1:size=1,setpts=N/25/TB,"
         "noise=alls=4:allf=t[bg];color=c=0xd8d8d8:s=96x96:r=25[b1];"
         "color=c=0x282828:s=32x32:r=25[b2];"
         "[bg][b1]overlay=x='" + x + "':y='" + y + "':enable='" + on + "*eq(mod(" + k +
         ",2),0)':shortest=1[v1];"
         "[v1][b2]overlay=x='" + x + "':y='" + y + "':enable='" + on + "*eq(mod(" + k +
         ",2),1)':shortest=1,"
         "eq=brightness='0.04*sin(2*PI*t/1800)+if(between(t,1800,2700),0.1,0)':eval=frame\" -t " +
         std::to_string(length) +
         " -c:v libx264 -preset ultrafast -g 50 -bf 0 -pix_fmt yuv420p " + out.string();
}

std::int64_t zeroMs() { return platform::CalendarTime::parse("2024-05-01 10:00:00")->serial() * 1000; }

Query queryOf(const std::string& path, int length, std::vector<Rect> region) {
  Query q;
  q.recordings = {norvik::motion::Recording{path, zeroMs(), zeroMs() + length * 1000LL}};
  q.fromMs = zeroMs();
  q.toMs = zeroMs() + length * 1000LL;
  q.region.rects = std::move(region);
  q.sensitivity = kSensitivity;
  q.minArea = kMinArea;
  return q;
}

struct Score {
  int found = 0;
  int events = 0;
  int falseSpans = 0;
  double worstBeginError = 0;
  int latePastHalfSecond = 0;  // found with a begin more than 0.5 s off
};

// An event is found by a span that overlaps it; a span that overlaps no event (give or take a
// second) is false.
Score score(const std::vector<std::pair<double, double>>& spans, const std::vector<Event>& events) {
  Score s;
  s.events = static_cast<int>(events.size());
  for (const Event& e : events) {
    for (const auto& [b, en] : spans) {
      if (b <= e.end + 0.5 && en >= e.begin - 0.5) {
        ++s.found;
        s.worstBeginError = std::max(s.worstBeginError, std::abs(b - e.begin));
        if (std::abs(b - e.begin) > 0.5) {
          ++s.latePastHalfSecond;
          std::printf("    event at %.0f s (%s, %.0f s) begins %.2f s off\n", e.begin,
                      e.small ? "small" : "large", e.end - e.begin, b - e.begin);
        }
        break;
      }
    }
  }
  for (const auto& [b, en] : spans) {
    const bool matches = std::any_of(events.begin(), events.end(), [&](const Event& e) {
      return b <= e.end + 1.0 && en >= e.begin - 1.0;
    });
    s.falseSpans += matches ? 0 : 1;
  }
  return s;
}

std::vector<std::pair<double, double>> secondsOf(const std::vector<Span>& spans) {
  std::vector<std::pair<double, double>> out;
  for (const Span& s : spans) {
    out.emplace_back(static_cast<double>(s.beginMs - zeroMs()) / 1000.0,
                     static_cast<double>(s.endMs - zeroMs()) / 1000.0);
  }
  return out;
}

void printScore(const char* what, const Score& s, int length) {
  const double hours = length / 3600.0;
  std::printf("  %s: recall %d of %d events (%.0f%%), worst begin error %.2f s (%d more than "
              "0.5 s off), false spans %d (%.1f an hour)\n",
              what, s.found, s.events, 100.0 * s.found / std::max(1, s.events), s.worstBeginError,
              s.latePastHalfSecond, s.falseSpans, s.falseSpans / hours);
}

// The baseline: every frame decoded (both cores), scaled to 32 x 24 luma by area, against a
// running-average background; a frame counts when as large a share of cells as the search
// asks for differs by more than the search's threshold at the same sensitivity.
std::vector<std::pair<double, double>> baseline(const std::string& path, double* wall) {
  const auto start = Clock::now();
  std::vector<std::pair<double, double>> spans;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return spans;
  platform::av::FormatPtr format(raw);
  avformat_find_stream_info(format.get(), nullptr);
  const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (stream < 0) return spans;
  const AVStream* video = format->streams[stream];
  const AVCodec* codec = avcodec_find_decoder(video->codecpar->codec_id);
  platform::av::CodecPtr context(avcodec_alloc_context3(codec));
  avcodec_parameters_to_context(context.get(), video->codecpar);
  context->thread_count = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return spans;
  constexpr int kColumns = 32, kRows = 24, kCellCount = kColumns * kRows;
  std::vector<double> background;
  std::uint8_t cells[kCellCount];
  platform::av::SwsPtr sws;
  const double threshold = norvik::motion::thresholdOf(kSensitivity);
  std::int64_t frame = 0;
  bool open = false;
  int openFrames = 0;
  double lastMotion = -1e9;
  const auto handle = [&](AVFrame* f) {
    sws.reset(sws_getCachedContext(sws.release(), f->width, f->height,
                                   static_cast<AVPixelFormat>(f->format), kColumns, kRows,
                                   AV_PIX_FMT_GRAY8, SWS_AREA, nullptr, nullptr, nullptr));
    std::uint8_t* dst[1] = {cells};
    const int stride[1] = {kColumns};
    sws_scale(sws.get(), f->data, f->linesize, 0, f->height, dst, stride);
    const double t = static_cast<double>(frame++) / 25.0;
    if (background.empty()) background.assign(cells, cells + kCellCount);
    int changed = 0;
    for (int i = 0; i < kCellCount; ++i) {
      changed += std::abs(cells[i] - background[static_cast<std::size_t>(i)]) > threshold ? 1 : 0;
      background[static_cast<std::size_t>(i)] += 0.02 * (cells[i] - background[static_cast<std::size_t>(i)]);
    }
    if (changed > 0 && static_cast<double>(changed) / kCellCount >= kMinArea) {
      if (open && t - lastMotion <= 1.2) {
        spans.back().second = t + 0.04;
        ++openFrames;
      } else {
        if (open && openFrames < 2) spans.pop_back();
        spans.emplace_back(t, t + 0.04);
        open = true;
        openFrames = 1;
      }
      lastMotion = t;
    }
  };
  platform::av::PacketPtr packet(av_packet_alloc());
  platform::av::FramePtr picture(av_frame_alloc());
  while (av_read_frame(format.get(), packet.get()) >= 0) {
    if (packet->stream_index == stream && avcodec_send_packet(context.get(), packet.get()) >= 0) {
      while (avcodec_receive_frame(context.get(), picture.get()) == 0) handle(picture.get());
    }
    av_packet_unref(packet.get());
  }
  avcodec_send_packet(context.get(), nullptr);
  while (avcodec_receive_frame(context.get(), picture.get()) == 0) handle(picture.get());
  if (open && openFrames < 2) spans.pop_back();
  *wall = seconds(start);
  return spans;
}

}  // namespace

int main(int argc, char** argv) {
  int length = 3600;
  bool coldOnly = false;  // the cold search alone, for profiling it
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) length = std::max(300, std::atoi(argv[++i]));
    if (std::strcmp(argv[i], "--cold-only") == 0) coldOnly = true;
  }
  const fs::path home = fs::read_symlink("/proc/self/exe").parent_path() / "motion-data";
  fs::create_directories(home);
  const fs::path clip = home / ("cam-" + std::to_string(length) + "s.avi");
  if (!fs::exists(clip)) {
    std::printf("making the recording (once): %s\n", clip.c_str());
    const fs::path partial = home / ("making-" + std::to_string(length) + "s.avi");
    if (std::system(sceneCommand(length, partial).c_str()) != 0) {
      check(false, "the ffmpeg tool could not make the recording");
      return 1;
    }
    fs::rename(partial, clip);
  }
  const std::vector<Event> events = truth(length);
  const double hours = length / 3600.0;
  std::printf("%d s of D1 H.264, 25 fps, key frame every 2 s, %zu events (large and small, 1-10 "
              "s), noise, drift and a lamp:\n",
              length, events.size());

  const fs::path cache = home / "bench-cache.sqlite";
  fs::remove(cache);
  auto start = Clock::now();
  const Result cold = norvik::motion::search(queryOf(clip.string(), length, {}), cache.string());
  const double coldWall = seconds(start);
  if (!check(cold.status == norvik::motion::Status::kDone && coldWall > 0, "the cold search failed")) return 1;
  const Score coldScore = score(secondsOf(cold.spans), events);
  std::printf("  cold search, whole picture: %.2f s (%.0fx real time; goal <= %.0f s)\n", coldWall,
              length / coldWall, 10 * hours);
  printScore("cold search", coldScore, length);
  if (coldOnly) return g_failed ? 1 : 0;
  const auto cacheBytes = static_cast<double>(fs::file_size(cache));
  std::printf("  cache: %.2f MB an hour (goal < 2)\n", cacheBytes / 1e6 / hours);

  start = Clock::now();
  const Result warm = norvik::motion::search(queryOf(clip.string(), length, {Rect{0, 0, 0.5, 1}}),
                                             cache.string());
  const double warmWall = seconds(start);
  check(warm.status == norvik::motion::Status::kDone && warm.scanned == 0 && warm.fromCache == 1,
        "the warm search did not come from the cache");
  std::printf("  warm search, left half: %.3f s (goal < 1), %zu spans\n", warmWall, warm.spans.size());

  double baseWall = 0;
  const std::vector<std::pair<double, double>> baseSpans = baseline(clip.string(), &baseWall);
  if (!check(baseWall > 0, "the baseline decoded nothing")) return 1;
  const Score baseScore = score(baseSpans, events);
  std::printf("  baseline, every frame decoded: %.2f s; the search is %.1fx faster (goal >= 10)\n",
              baseWall, baseWall / coldWall);
  printScore("baseline", baseScore, length);
  check(coldScore.found >= baseScore.found, "the search found fewer events than the baseline");

  // Four cameras: four names for the recording, each scanned cold, searched at once.
  std::vector<fs::path> cameras;
  for (int c = 0; c < 4; ++c) {
    cameras.push_back(home / ("camera" + std::to_string(c) + ".avi"));
    fs::remove(cameras.back());
    fs::create_hard_link(clip, cameras.back());
  }
  fs::remove(cache);
  start = Clock::now();
  std::vector<std::thread> threads;
  std::atomic<int> done{0};
  for (const fs::path& camera : cameras) {
    threads.emplace_back([&, camera] {
      const Result r = norvik::motion::search(queryOf(camera.string(), length, {}), "");
      if (r.status == norvik::motion::Status::kDone && r.scanned == 1) done.fetch_add(1);
    });
  }
  for (std::thread& t : threads) t.join();
  const double fourWall = seconds(start);
  check(done.load() == 4, "a camera's search failed");
  std::printf("  four cameras at once: %.2f s against %.2f s for one (%.2fx)\n", fourWall, coldWall,
              fourWall / coldWall);
  for (const fs::path& camera : cameras) fs::remove(camera);
  fs::remove(cache);
  return g_failed ? 1 : 0;
}
