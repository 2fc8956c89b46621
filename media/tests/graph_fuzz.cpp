// Fuzz entry point of the media graph: any bytes as a file, built, cued, stepped and played
// a little, then built again for a positioning. Built as a libFuzzer target only with
// -DNORVIK_FUZZERS=ON (clang); media_graph_test runs it on mutated clips.
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "media/media_graph.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = (std::filesystem::temp_directory_path() /
                                   ("media_graph_fuzz_" + std::to_string(::getpid()) + ".avi"))
                                      .string();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  const bool written = std::fwrite(data, 1, size, file) == size;
  std::fclose(file);
  if (written) {
    std::int32_t result = 0;
    std::unique_ptr<media::MediaGraph> graph = media::MediaGraph::build(path, &result);
    if (!graph && result >= 0) __builtin_trap();  // a failed build always gives a code
    if (graph) {
      media::GraphState state = media::GraphState::kStopped;
      std::int64_t length = 0;
      graph->duration(&length);
      graph->pause();
      graph->state(std::chrono::milliseconds(-1), &state);
      graph->setCurrentPosition(length);
      graph->state(std::chrono::milliseconds(-1), &state);
      graph->setCurrentPosition(length / 2);
      graph->run();
      graph->state(std::chrono::milliseconds(-1), &state);
      std::size_t bytes = 0;
      void* image = graph->currentImage(&bytes);
      ::operator delete(image);
      graph->stop();
    }
    // Built for a positioning as a fly builds it: the opening decodes towards the frame, or
    // the last one, and the first seek goes there.
    const std::int64_t at = size > 0 && (data[0] & 1) != 0 ? -1 : static_cast<std::int64_t>(size % 61);
    graph = media::MediaGraph::build(path, &result, {}, media::WallClock::system(), at);
    if (!graph && result >= 0) __builtin_trap();
    if (graph) {
      media::GraphState state = media::GraphState::kStopped;
      std::int64_t length = 0;
      graph->duration(&length);
      graph->pause();
      graph->setCurrentPosition(at < 0 ? length - 1 : at);
      graph->state(std::chrono::milliseconds(-1), &state);
      graph->run();
      graph->state(std::chrono::milliseconds(-1), &state);
      graph->stop();
    }
  }
  std::remove(path.c_str());
  return 0;
}
