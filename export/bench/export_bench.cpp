// Export figures: one hour of eight cameras (six 10-minute recordings each, 704x576 H.264 main
// profile with B pictures at 25 pictures a second) exported to MP4, against the ffmpeg tool
// joining the same files with its concat demuxer and copying them into MP4, one run per camera
// as the export writes one file per camera.
//
// Figures: speed as a multiple of real time (recorded seconds written / wall seconds) and
// process CPU time (getrusage: the export in this process, children excluded; the tool as the
// children waited for around its runs). Goal: the export's CPU time at most 1.3 times the
// tool's. The run fails (exit status 1) when a figure cannot be measured: nothing written,
// no time taken, a failed export or tool run.
//
// The recordings are one made clip linked under 48 names, kept in a cache folder between runs
// (NORVIK_EXPORT_BENCH_CACHE overrides it). Two runs: recordings without sound, and with the
// recorder's mu-law sound, which MP4 cannot hold as it is: the export converts it to AAC, and
// so does the tool (-c:v copy -c:a aac), the same work.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "export/exporter.h"

namespace {

namespace fs = std::filesystem;
using norvik::exporting::CalendarTime;

constexpr int kCameras = 8;
constexpr int kFilesPerCamera = 6;
constexpr int kFileSeconds = 600;
constexpr int kRate = 25;
constexpr double kGoal = 1.3;

double cpuSeconds(int who) {
  rusage u {};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool run(const std::string& command) {
  if (std::system(command.c_str()) == 0) return true;
  std::fprintf(stderr, "failed: %s\n", command.c_str());
  return false;
}

// The 10-minute clip, made once (a few minutes of x264 work) and kept.
std::string makeClip(const std::string& cache, bool sound) {
  const std::string clip = cache + (sound ? "/clip-sound.avi" : "/clip.avi");
  if (fs::exists(clip)) return clip;
  const std::string partial = cache + "/clip.partial.avi";
  if (sound) {  // the same pictures, copied, with a tone as the recorder's mu-law sound
    const std::string silent = makeClip(cache, false);
    if (silent.empty()) return {};
    if (!run(std::string(EXPORT_BENCH_FFMPEG) + " -nostdin -v error -y -i '" + silent +
             "' -f lavfi -i sine=frequency=440:sample_rate=8000:duration=" + std::to_string(kFileSeconds) +
             " -map 0:v -map 1:a -c:v copy -c:a pcm_mulaw '" + partial + "'")) {
      return {};
    }
    fs::rename(partial, clip);
    return clip;
  }
  std::printf("making the 10-minute clip in %s (once)\n", cache.c_str());
  std::fflush(stdout);
  const std::string command =
      std::string(EXPORT_BENCH_FFMPEG) + " -nostdin -v error -y -f lavfi -i testsrc2=size=704x576:rate=25:duration=" +
      std::to_string(kFileSeconds) +
      " -c:v libx264 -profile:v main -preset veryfast -bf 2 -g 50 -x264-params scenecut=0 -pix_fmt yuv420p '" +
      partial + "'";
  if (!run(command)) return {};
  fs::rename(partial, clip);
  return clip;
}

std::string fileName(int camera, int file) {
  return "cam" + std::to_string(camera) + "_" + std::to_string(file) + ".avi";
}

std::string beginOf(int file) {
  return CalendarTime::fromSerial(CalendarTime::parse("2024-05-01 10:00:00")->serial() + file * kFileSeconds)
      .format("%Y-%m-%d %H:%M:%S");
}

// The recordings as an index would list them.
std::vector<norvik::exporting::Recording> listOf(const std::string& folder) {
  std::vector<norvik::exporting::Recording> list;
  for (int c = 1; c <= kCameras; ++c) {
    for (int f = 0; f < kFilesPerCamera; ++f) {
      norvik::exporting::Recording r;
      r.camera = c;
      r.path = folder + "/" + fileName(c, f);
      r.begin = *CalendarTime::parse(beginOf(f));
      r.end = *CalendarTime::parse(beginOf(f + 1));
      list.push_back(std::move(r));
    }
  }
  return list;
}

std::uintmax_t bytesIn(const std::string& folder, const std::string& extension) {
  std::uintmax_t bytes = 0;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().extension() == extension) bytes += e.file_size();
  }
  return bytes;
}

struct Figures {
  double wall = 0;
  double cpu = 0;
  double seconds = 0;  // recorded seconds written
  std::uintmax_t bytes = 0;
};

bool measurable(const char* what, const Figures& f) {
  if (f.wall > 0 && f.cpu > 0 && f.seconds > 0 && f.bytes > 0) return true;
  std::fprintf(stderr, "%s: nothing measured (wall %.3f s, CPU %.3f s, %.0f s written, %ju bytes)\n", what, f.wall,
               f.cpu, f.seconds, f.bytes);
  return false;
}

void print(const char* what, const Figures& f) {
  std::printf("%-28s %8.2f s wall %8.2f s CPU %8.1fx real time %10.1f MB\n", what, f.wall, f.cpu, f.seconds / f.wall,
              static_cast<double>(f.bytes) / 1e6);
}

// One run over the recordings with or without sound; false when a figure cannot be measured.
bool measure(const std::string& cache, bool sound) {
  const std::string recordings = cache + (sound ? "/recordings-sound" : "/recordings");
  fs::create_directories(recordings);
  const std::string clip = makeClip(cache, sound);
  if (clip.empty()) return false;
  for (int c = 1; c <= kCameras; ++c) {
    for (int f = 0; f < kFilesPerCamera; ++f) {
      const std::string name = recordings + "/" + fileName(c, f);
      if (!fs::exists(name)) fs::create_hard_link(clip, name);
    }
  }
  char scratchName[] = "/tmp/norvik-export-bench-XXXXXX";
  if (::mkdtemp(scratchName) == nullptr) return false;
  const std::string scratch = scratchName;
  const std::string exportDir = scratch + "/export";
  const std::string toolDir = scratch + "/tool";
  fs::create_directories(exportDir);
  fs::create_directories(toolDir);

  // The files once through, so that neither run pays for the first read from disk.
  for (const auto& e : fs::directory_iterator(recordings)) {
    std::ifstream in(e.path(), std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
    }
  }

  norvik::exporting::ExportRequest request;
  request.select = norvik::exporting::listedRecordings(listOf(recordings));
  request.from = *CalendarTime::parse(beginOf(0));
  request.to = *CalendarTime::parse("2024-05-01 10:59:59");
  for (int c = 1; c <= kCameras; ++c) request.cameras.push_back(c);
  request.outDir = exportDir;
  request.toolVersion = "bench";
  std::int64_t pictures = 0;  // written, as the progress of each camera's end tells
  norvik::exporting::ExportHooks hooks;
  hooks.onProgress = [&](const norvik::exporting::Progress& p) {
    if (p.done == p.total) pictures += p.total;
  };

  Figures exported;
  double cpu = cpuSeconds(RUSAGE_SELF);
  double wall = wallSeconds();
  const norvik::exporting::ExportResult result = norvik::exporting::exportRange(request, hooks);
  exported.wall = wallSeconds() - wall;
  exported.cpu = cpuSeconds(RUSAGE_SELF) - cpu;
  exported.seconds = static_cast<double>(pictures) / kRate;
  exported.bytes = bytesIn(exportDir, ".mp4");
  if (result.status != norvik::exporting::ExportStatus::kDone) {
    std::fprintf(stderr, "export failed: %s\n", result.message.c_str());
    return false;
  }

  Figures tool;
  cpu = cpuSeconds(RUSAGE_CHILDREN);
  wall = wallSeconds();
  for (int c = 1; c <= kCameras; ++c) {
    const std::string list = toolDir + "/list" + std::to_string(c) + ".txt";
    {
      std::ofstream out(list);
      for (int f = 0; f < kFilesPerCamera; ++f) out << "file '" << recordings << "/" << fileName(c, f) << "'\n";
    }
    if (!run(std::string(EXPORT_BENCH_FFMPEG) + " -nostdin -v error -y -f concat -safe 0 -i '" + list +
             "' " + (sound ? "-c:v copy -c:a aac" : "-c copy") + " '" + toolDir + "/cam" + std::to_string(c) +
             ".mp4'")) {
      return false;
    }
  }
  tool.wall = wallSeconds() - wall;
  tool.cpu = cpuSeconds(RUSAGE_CHILDREN) - cpu;
  tool.seconds = static_cast<double>(kCameras) * kFilesPerCamera * kFileSeconds;
  tool.bytes = bytesIn(toolDir, ".mp4");
  fs::remove_all(scratch);

  double load[3] = {};
  getloadavg(load, 3);
  std::printf("\n1 hour of %d cameras, %d x %d s recordings each, 704x576 H.264 (B pictures)%s to MP4\n",
              kCameras, kFilesPerCamera, kFileSeconds, sound ? " with mu-law sound (to AAC)" : ", no sound");
  std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  if (!measurable("export", exported) || !measurable("ffmpeg concat copy", tool)) return false;
  print("export (exportRange)", exported);
  print(sound ? "ffmpeg concat -c:a aac" : "ffmpeg -f concat -c copy", tool);
  const double ratio = exported.cpu / tool.cpu;
  std::printf("export CPU / ffmpeg CPU: %.2f (goal at most %.1f): %s\n", ratio, kGoal,
              ratio <= kGoal ? "met" : "MISSED");
  return true;
}

}  // namespace

int main() {
  const char* override = std::getenv("NORVIK_EXPORT_BENCH_CACHE");
  const std::string cache = override != nullptr ? override : EXPORT_BENCH_CACHE;
  fs::create_directories(cache);
  return measure(cache, false) && measure(cache, true) ? 0 : 1;
}
