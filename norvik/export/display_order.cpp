// Display order without a decoder. The viewer numbers pictures in the order its decoder gives
// them: that is the order of the picture order counts for H.264 (counted anew at each IDR
// picture), and for MPEG-4 Part 2 the stored order with each I or P picture held back until
// the next one arrives (B pictures show at once).
#include "norvik/export/display_order.h"

#include <algorithm>
#include <memory>
#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "media/bitstream.h"
#include "media/sample_index.h"
#include "platform/av_ptr.h"

namespace norvik::exporting {
namespace {

// Slice headers sit at the start of a sample, after any parameter sets: a short look finds
// them in most samples, a longer one in samples that begin with long headers.
constexpr std::size_t kShortProbeBytes = 1024;
constexpr std::size_t kProbeBytes = 4096;
// A header that starts this close to the end of the short look may be cut off in it.
constexpr std::size_t kHeaderRoom = 256;

struct ParserClose {
  void operator()(AVCodecParserContext* p) const { av_parser_close(p); }
};

// The display position of every picture sample: a key per sample that sorts in display order.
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
bool readProbe(const media::SampleIndex& index, media::VideoFamily family, std::size_t i, AVPacket* packet,
               media::SampleKind* kind) {
  const media::VideoSample& s = index.video()[i];
  const auto shortSize = static_cast<std::uint32_t>(std::min<std::size_t>(s.size, kShortProbeBytes));
  if (!index.readSample(s.offset, shortSize, packet)) return false;
  *kind = media::classifySample(family, packet->data, static_cast<std::size_t>(packet->size));
  if (shortSize == s.size || (kind->picture && kind->known && !startsNearTheEnd(*packet))) return true;
  av_packet_unref(packet);
  const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(s.size, kProbeBytes));
  if (!index.readSample(s.offset, size, packet)) return false;
  *kind = media::classifySample(family, packet->data, static_cast<std::size_t>(packet->size));
  return true;
}

// H.264: the parser tracks the picture order count across samples as a decoder would.
bool orderH264(const media::SampleIndex& index, std::vector<OrderKey>* keys,
               std::vector<bool>* picture, std::string* error) {
  std::unique_ptr<AVCodecParserContext, ParserClose> parser(av_parser_init(AV_CODEC_ID_H264));
  platform::av::CodecPtr codec(avcodec_alloc_context3(nullptr));
  platform::av::PacketPtr packet(av_packet_alloc());
  if (!parser || !codec || !packet) {
    *error = "out of memory";
    return false;
  }
  parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
  codec->codec_id = AV_CODEC_ID_H264;
  const std::vector<std::uint8_t>& extra = index.videoFormat().extradata;
  if (!extra.empty()) {
    codec->extradata = static_cast<std::uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (codec->extradata == nullptr) {
      *error = "out of memory";
      return false;
    }
    std::copy(extra.begin(), extra.end(), codec->extradata);
    codec->extradata_size = static_cast<int>(extra.size());
  }
  std::int64_t period = -1;
  for (std::size_t i = 0; i < index.video().size(); ++i) {
    media::SampleKind kind;
    if (!readProbe(index, media::VideoFamily::kH264, i, packet.get(), &kind)) {
      *error = "cannot read video sample " + std::to_string(i);
      return false;
    }
    std::uint8_t* out = nullptr;
    int outSize = 0;
    av_parser_parse2(parser.get(), codec.get(), &out, &outSize, packet->data, packet->size,
                     AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    av_packet_unref(packet.get());
    (*picture)[i] = kind.picture;
    if (!kind.picture) continue;
    // A picture order count starts again at every IDR picture.
    if (parser->key_frame == 1 && kind.key) ++period;
    keys->push_back({std::max<std::int64_t>(period, 0), parser->output_picture_number, i});
  }
  return true;
}

// MPEG-4 Part 2: an I or P picture shows when the next I or P picture is stored.
bool orderMpeg4(const media::SampleIndex& index, std::vector<OrderKey>* keys,
                std::vector<bool>* picture, std::vector<bool>* disposable, std::string* error) {
  platform::av::PacketPtr packet(av_packet_alloc());
  if (!packet) return false;
  std::int64_t position = 0;
  std::optional<std::size_t> held;
  for (std::size_t i = 0; i < index.video().size(); ++i) {
    media::SampleKind kind;
    if (!readProbe(index, media::VideoFamily::kMpeg4, i, packet.get(), &kind)) {
      *error = "cannot read video sample " + std::to_string(i);
      return false;
    }
    av_packet_unref(packet.get());
    (*picture)[i] = kind.picture;
    if (!kind.picture) continue;
    if (kind.bFrame) {
      (*disposable)[i] = true;
      keys->push_back({position++, 0, i});
      continue;
    }
    if (held) keys->push_back({position++, 0, *held});
    held = i;
  }
  if (held) keys->push_back({position++, 0, *held});
  return true;
}

}  // namespace

FrameOrder frameOrder(const media::SampleIndex& index, std::string* error) {
  const std::size_t count = index.video().size();
  std::vector<OrderKey> keys;
  std::vector<bool> picture(count, true);
  FrameOrder order;
  order.disposable.assign(count, false);
  keys.reserve(count);
  bool ok = true;
  switch (index.family()) {
    case media::VideoFamily::kH264:
      ok = orderH264(index, &keys, &picture, error);
      break;
    case media::VideoFamily::kMpeg4:
      ok = orderMpeg4(index, &keys, &picture, &order.disposable, error);
      break;
    default:
      for (std::size_t i = 0; i < count; ++i) keys.push_back({static_cast<std::int64_t>(i), 0, i});
      break;
  }
  if (!ok) return {};
  std::stable_sort(keys.begin(), keys.end(), [](const OrderKey& a, const OrderKey& b) {
    return a.period != b.period ? a.period < b.period : a.count < b.count;
  });
  // The k-th picture shown takes the k-th sample position that holds a picture.
  order.number.assign(count, kNoPicture);
  std::size_t position = 0;
  for (const OrderKey& k : keys) {
    while (position < count && !picture[position]) ++position;
    order.number[k.sample] = static_cast<std::int64_t>(position++);
  }
  return order;
}

}  // namespace norvik::exporting
