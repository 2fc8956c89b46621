// The frame numbers of a recording's samples, found without decoding: each picture takes, in
// display order, the next sample position that holds a picture, as a decoder gives them. Read
// from the picture order counts the H.264 parser finds in the slice headers, from the VOP
// types of MPEG-4 Part 2, and as stored for intra-only video; with them, which pictures no
// other picture refers to. Read one group of pictures at a time, when it is first needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/av_ptr.h"

struct AVCodecParserContext;

namespace media {

class SampleIndex;

/// Marks a sample that holds no picture (parameter sets alone).
constexpr std::int64_t kNoPicture = -1;

/// One thread uses it (a graph's worker, or an export).
class FrameOrder {
 public:
  /// `index` must outlive it.
  explicit FrameOrder(const SampleIndex& index);
  ~FrameOrder();
  FrameOrder(const FrameOrder&) = delete;
  FrameOrder& operator=(const FrameOrder&) = delete;

  /// Reads the headers of the group of pictures holding `sample` (from its key frame to the
  /// next), unless read already. False when a sample of it cannot be read (`error` says
  /// which) or the headers do not tell the order; the group's order is unknown then.
  bool prepare(std::size_t sample, std::string* error = nullptr);
  /// Whether the order of `sample`'s group is known (it was prepared and told).
  bool known(std::size_t sample) const { return sample < state_.size() && state_[sample] == kKnown; }
  /// The frame number `sample`'s picture shows at; kNoPicture. Known samples only.
  std::int64_t number(std::size_t sample) const { return number_[sample]; }
  /// Whether a later picture may refer to `sample`'s picture (false: B pictures no other
  /// picture uses, and every intra-only picture). Known samples only.
  bool reference(std::size_t sample) const { return reference_[sample]; }

 private:
  enum State : std::uint8_t { kUnread = 0, kKnown, kUnknown };
  struct ParserClose {
    void operator()(AVCodecParserContext* p) const;
  };
  bool orderGroup(std::size_t from, std::size_t to, std::string* error);
  bool startParser(std::string* error);

  const SampleIndex& index_;
  std::vector<State> state_;
  std::vector<std::int64_t> number_;
  std::vector<bool> reference_;
  // H.264: one parser for the file; it keeps the parameter sets it has seen.
  std::unique_ptr<AVCodecParserContext, ParserClose> parser_;
  platform::av::CodecPtr parserCodec_;
  platform::av::PacketPtr packet_;
};

}  // namespace media
