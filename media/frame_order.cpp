// Display order without a decoder, one group of pictures at a time. A decoder gives its
// pictures in the order of their picture order counts for H.264 (counted anew at each IDR
// picture), and for MPEG-4 Part 2 in the stored order with each I or P picture held back
// until the next one arrives (B pictures show at once). A group's pictures show together,
// after the group before and before the next, so each takes, in display order, the next
// sample position of its own group that holds a picture.
#include "media/frame_order.h"

#include <algorithm>
#include <climits>
#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

#include "media/bitstream.h"
#include "media/sample_index.h"

namespace media {
namespace {

// Slice headers sit at the start of a sample, after any parameter sets: a short look finds
// them in most samples, a longer one in samples that begin with long headers.
constexpr std::size_t kShortProbeBytes = 1024;
constexpr std::size_t kProbeBytes = 4096;
// A header that starts this close to the end of the short look may be cut off in it.
constexpr std::size_t kHeaderRoom = 256;

// The display position of a picture sample: a key per sample that sorts in display order.
struct OrderKey {
  std::int64_t period = 0;  // IDR period (H.264) or output position (others)
  std::int64_t count = 0;   // picture order count inside the period
  std::size_t sample = 0;
};

// True when a start code begins in the last kHeaderRoom bytes of `packet`.
bool startsNearTheEnd(const AVPacket& packet) {
  const auto size = static_cast<std::size_t>(packet.size);
  for (std::size_t i = size > kHeaderRoom ? size - kHeaderRoom : 0; i + 2 < size; ++i) {
    if (packet.data[i] == 0 && packet.data[i + 1] == 0 && packet.data[i + 2] == 1) return true;
  }
  return false;
}

// Reads the beginning of sample `i` into `packet` and classifies it: a short look first, the
// longer one when the short one shows no picture or may have cut a header off.
bool readProbe(const SampleIndex& index, std::size_t i, AVPacket* packet, SampleKind* kind) {
  const VideoSample& s = index.video()[i];
  const auto shortSize = static_cast<std::uint32_t>(std::min<std::size_t>(s.size, kShortProbeBytes));
  if (!index.readSample(s.offset, shortSize, packet)) return false;
  *kind = classifySample(index.family(), packet->data, static_cast<std::size_t>(packet->size));
  if (shortSize == s.size || (kind->picture && kind->known && !startsNearTheEnd(*packet))) return true;
  av_packet_unref(packet);
  const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(s.size, kProbeBytes));
  if (!index.readSample(s.offset, size, packet)) return false;
  *kind = classifySample(index.family(), packet->data, static_cast<std::size_t>(packet->size));
  return true;
}

bool zeroFilled(const std::vector<std::uint8_t>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

void FrameOrder::ParserClose::operator()(AVCodecParserContext* p) const { av_parser_close(p); }

FrameOrder::FrameOrder(const SampleIndex& index)
    : index_(index),
      state_(index.video().size(), kUnread),
      number_(index.video().size(), kNoPicture),
      reference_(index.video().size(), true),
      packet_(av_packet_alloc()) {}

FrameOrder::~FrameOrder() = default;

// The parser learns the parameter sets from the format's extra data, when it holds any, and
// from the samples up to the first picture (our writer stores them as samples of their own).
bool FrameOrder::startParser(std::string* error) {
  parser_.reset(av_parser_init(AV_CODEC_ID_H264));
  parserCodec_.reset(avcodec_alloc_context3(nullptr));
  if (!parser_ || !parserCodec_ || !packet_) {
    if (error != nullptr) *error = "out of memory";
    return false;
  }
  parser_->flags |= PARSER_FLAG_COMPLETE_FRAMES;
  parserCodec_->codec_id = AV_CODEC_ID_H264;
  const std::vector<std::uint8_t>& extra = index_.videoFormat().extradata;
  if (!extra.empty() && !zeroFilled(extra)) {
    parserCodec_->extradata = static_cast<std::uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (parserCodec_->extradata == nullptr) return false;
    std::copy(extra.begin(), extra.end(), parserCodec_->extradata);
    parserCodec_->extradata_size = static_cast<int>(extra.size());
  }
  for (std::size_t i = 0; i < index_.video().size(); ++i) {
    SampleKind kind;
    if (!readProbe(index_, i, packet_.get(), &kind)) {
      if (error != nullptr) *error = "cannot read video sample " + std::to_string(i);
      return false;
    }
    std::uint8_t* out = nullptr;
    int outSize = 0;
    av_parser_parse2(parser_.get(), parserCodec_.get(), &out, &outSize, packet_->data, packet_->size,
                     AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    av_packet_unref(packet_.get());
    if (kind.picture) break;
  }
  return true;
}

bool FrameOrder::prepare(std::size_t sample, std::string* error) {
  if (sample >= state_.size()) return false;
  if (state_[sample] != kUnread) return state_[sample] == kKnown;
  const std::vector<VideoSample>& video = index_.video();
  std::size_t from = sample;
  while (from > 0 && !video[from].key) --from;
  const std::size_t to = index_.keyFrom(sample + 1);
  const bool told = orderGroup(from, to, error);
  std::fill(state_.begin() + static_cast<std::ptrdiff_t>(from), state_.begin() + static_cast<std::ptrdiff_t>(to),
            told ? kKnown : kUnknown);
  return told;
}

bool FrameOrder::orderGroup(std::size_t from, std::size_t to, std::string* error) {
  const VideoFamily family = index_.family();
  if (family == VideoFamily::kOther) return false;
  if (family == VideoFamily::kH264 && !parser_ && !startParser(error)) return false;
  std::vector<OrderKey> keys;
  std::vector<std::size_t> pictures;  // the group's positions that hold a picture
  std::int64_t period = 0;
  std::int64_t position = 0;
  std::optional<std::size_t> held;  // MPEG-4: the I or P picture not shown yet
  for (std::size_t i = from; i < to; ++i) {
    SampleKind kind;
    if (family == VideoFamily::kIntraOnly) {
      kind.key = true;
      kind.reference = false;
    } else if (!readProbe(index_, i, packet_.get(), &kind)) {
      if (error != nullptr) *error = "cannot read video sample " + std::to_string(i);
      return false;
    }
    if (family == VideoFamily::kH264) {
      parser_->output_picture_number = INT_MIN;
      std::uint8_t* out = nullptr;
      int outSize = 0;
      av_parser_parse2(parser_.get(), parserCodec_.get(), &out, &outSize, packet_->data,
                       packet_->size, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    }
    av_packet_unref(packet_.get());
    reference_[i] = kind.reference;
    number_[i] = kNoPicture;
    if (!kind.picture) continue;
    pictures.push_back(i);
    switch (family) {
      case VideoFamily::kH264:
        // No count read: the slice header could not be parsed, the order is not known.
        if (parser_->output_picture_number == INT_MIN) return false;
        // A picture order count starts again at every IDR picture.
        if (parser_->key_frame == 1 && kind.key && i != from) ++period;
        keys.push_back({period, parser_->output_picture_number, i});
        break;
      case VideoFamily::kMpeg4:
        if (kind.bFrame) {
          keys.push_back({position++, 0, i});
        } else {
          if (held) keys.push_back({position++, 0, *held});
          held = i;
        }
        break;
      default:
        keys.push_back({position++, 0, i});
        break;
    }
  }
  if (held) keys.push_back({position++, 0, *held});
  std::stable_sort(keys.begin(), keys.end(), [](const OrderKey& a, const OrderKey& b) {
    return a.period != b.period ? a.period < b.period : a.count < b.count;
  });
  for (std::size_t k = 1; k < keys.size(); ++k) {
    // Two pictures with one count: the headers did not tell.
    if (keys[k].period == keys[k - 1].period && keys[k].count == keys[k - 1].count) return false;
  }
  // The k-th picture shown takes the k-th position of the group that holds a picture.
  for (std::size_t k = 0; k < keys.size(); ++k) {
    number_[keys[k].sample] = static_cast<std::int64_t>(pictures[k]);
  }
  return true;
}

}  // namespace media
