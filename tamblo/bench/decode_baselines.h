// What the engine's work costs without the engine, for the figures to stand beside:
//  - the ffmpeg tool decoding whole clips single-threaded (its CPU per frame decoded);
//  - libavcodec decoding, for a fly, only what each channel's target picture needs: from the
//    key frame before it, the reference pictures and then the target, one single-threaded
//    decoder per channel, the channels spread over both processors.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tamblo/bench/bench_common.h"

namespace enginebench {

struct ToolDecode {
  double cpuSeconds = 0;  // the tool processes' user plus system CPU
  long frames = 0;        // frames they reported decoded
  double cpuPerFrameMs() const { return frames > 0 ? 1000.0 * cpuSeconds / frames : 0.0; }
};

// `ffmpeg -threads 1 -i CLIP -f null -` for each clip `repeats` times, `atOnce` processes at
// a time; CPU from getrusage of the waited-for children. Nothing when a run failed.
std::optional<ToolDecode> decodeWithTool(const std::vector<std::string>& clips, int repeats,
                                         int atOnce);

// One channel's target: frame `frame` (display order from 0) of the clip `clip`.
struct DecodeTarget {
  std::string clip;
  std::int64_t frame = 0;
};

class ReferenceDecoder {
 public:
  ReferenceDecoder();
  ~ReferenceDecoder();
  ReferenceDecoder(const ReferenceDecoder&) = delete;
  ReferenceDecoder& operator=(const ReferenceDecoder&) = delete;

  // Reads the clip's packets into memory and finds each picture's place in decode order by
  // decoding it whole once; false (with a message) when the clip cannot be read that way.
  bool load(const std::string& clip);

  // Decodes every target, target k on decoder k, from `threads` threads; the wall time in ms
  // until all targets' pictures came out, or nothing when one never did.
  std::optional<double> decode(const std::vector<DecodeTarget>& targets, int threads);

  // Packets the last decode() sent to the decoders (those of skipped pictures included).
  long sentPackets() const { return sent_; }

 private:
  struct Clip;
  struct Decoder;
  // Decodes one target on `decoder`; false when its picture never came out.
  static bool decodeOne(Decoder& decoder, std::int64_t frame, long& sent);

  std::map<std::string, std::unique_ptr<Clip>> clips_;
  std::vector<std::unique_ptr<Decoder>> decoders_;
  long sent_ = 0;
};

}  // namespace enginebench
