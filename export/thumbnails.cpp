// Thumbnails of an exported file: libavformat/libavcodec decode, libswscale scales to RGB,
// libjpeg encodes in memory.
#include "export/thumbnails.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>  // before jpeglib.h, which uses FILE without including it
#include <cstdlib>

#include <jpeglib.h>

#include "platform/av_ptr.h"
#include "platform/jpeg_error.h"

namespace norvik::exporting {
namespace {

using platform::av::CodecPtr;
using platform::av::FormatPtr;
using platform::av::FramePtr;
using platform::av::PacketPtr;
using platform::av::SwsPtr;

// Time conversions in both directions go through this base with av_rescale_q: 2 s is 20,000,000
// units, which on a 1/90000 stream clock becomes 180,000 ticks.
constexpr AVRational kUnitBase{1, 10'000'000};  // 100 ns units, as the export counts time
constexpr int kJpegQuality = 80;                // small pictures for a page, not evidence

// The full-range ("J") YUV formats are deprecated in libswscale: their plain twin with the
// range stated instead.
AVPixelFormat plainFormat(AVPixelFormat format, bool* fullRange) {
  // Each of the five full-range formats maps to its plain twin and sets *fullRange. Any other
  // format comes back unchanged and leaves *fullRange as it was, so the caller must seed it first,
  // as scaleAndEncode does.
  switch (format) {
    case AV_PIX_FMT_YUVJ420P:
      *fullRange = true;
      return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
      *fullRange = true;
      return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
      *fullRange = true;
      return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
      *fullRange = true;
      return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
      *fullRange = true;
      return AV_PIX_FMT_YUV411P;
    default:
      return format;
  }
}

using platform::JpegError;
using platform::jpegErrorExit;

// The memory libjpeg writes into (malloc'ed by it; freed by the caller).
struct JpegOut {
  // Handed by address to jpeg_mem_dest, which allocates and grows the buffer; size holds the final
  // length once jpeg_finish_compress returns.
  unsigned char* data = nullptr;
  unsigned long size = 0;
};

// Returns false when control comes back to the setjmp through jerr->jump. The compressor is then
// destroyed, and any buffer already in out is left for encodeJpeg to free.
bool compress(const std::uint8_t* pixels, int width, int height, int stride, JpegOut* out,
              JpegError* jerr) {
  jpeg_compress_struct info{};
  info.err = jpeg_std_error(&jerr->manager);
  jerr->manager.error_exit = jpegErrorExit;
  // The jump point is set before jpeg_create_compress so that an error during creation is caught
  // as well.
  if (setjmp(jerr->jump) != 0) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &out->data, &out->size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // Must follow in_color_space and input_components, because jpeg_set_defaults picks the output
  // colour space from them.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, kJpegQuality, TRUE);
  jpeg_start_compress(&info, TRUE);
  // Each call writes one row, found by stride: with a width of 160 and a stride of 480, row 2
  // starts at byte 960.
  while (info.next_scanline < info.image_height) {
    JSAMPROW row =
        const_cast<JSAMPROW>(pixels + static_cast<std::ptrdiff_t>(info.next_scanline) * stride);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

// One exported file open for decoding its video track.
class PictureReader {
 public:
  bool open(const std::string& path, std::string* error);
  Thumbnail at(std::int64_t time);

 private:
  // The first picture at or after `time` (the last one when the file ends before it).
  FramePtr decodeAt(std::int64_t time, std::string* error);
  std::string scaleAndEncode(const AVFrame& frame, std::string* error);

  FormatPtr format_;
  CodecPtr codec_;
  SwsPtr sws_;
  PacketPtr packet_{av_packet_alloc()};
  int stream_ = -1;
  AVRational timeBase_{1, 1};
  std::int64_t zero_ = 0;  // the file's time zero on the demuxer's clock, 100 ns
};

bool PictureReader::open(const std::string& path, std::string* error) {
  AVFormatContext* raw = nullptr;
  const int opened = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (opened < 0) {
    *error = platform::av::errorText(opened);
    return false;
  }
  format_.reset(raw);
  const int info = avformat_find_stream_info(format_.get(), nullptr);
  if (info < 0) {
    *error = platform::av::errorText(info);
    return false;
  }
  const AVCodec* decoder = nullptr;
  stream_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (stream_ < 0 || decoder == nullptr) {
    *error = "no video track that can be decoded";
    return false;
  }
  const AVStream* stream = format_->streams[stream_];
  timeBase_ = stream->time_base;
  // Matroska has no edit list: there everything moves later by the pictures kept before time
  // zero. The wall-clock cue track starts at time zero in either container.
  const int cues = av_find_best_stream(format_.get(), AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0);
  // Without a subtitle track, or without a start time on it, zero_ stays 0. Otherwise a start of
  // 1001 ticks on a 1/1000 clock gives 10,010,000 units.
  if (cues >= 0 && format_->streams[cues]->start_time != AV_NOPTS_VALUE) {
    zero_ = av_rescale_q(format_->streams[cues]->start_time, format_->streams[cues]->time_base,
                         kUnitBase);
  }
  codec_.reset(avcodec_alloc_context3(decoder));
  if (!codec_ || !packet_) {
    *error = "out of memory";
    return false;
  }
  const int copied = avcodec_parameters_to_context(codec_.get(), stream->codecpar);
  const int started = copied < 0 ? copied : avcodec_open2(codec_.get(), decoder, nullptr);
  if (started < 0) {
    *error = "video decoder: " + platform::av::errorText(started);
    return false;
  }
  return true;
}

FramePtr PictureReader::decodeAt(std::int64_t time, std::string* error) {
  // With time 20,000,000, zero_ 0 and a 1/90000 stream, target is 180,000. Target is the upper
  // bound of the seek, so it lands at or before it and decoding walks forward.
  const std::int64_t target = av_rescale_q(zero_ + time, kUnitBase, timeBase_);
  const int sought = avformat_seek_file(format_.get(), stream_, INT64_MIN, target, target, 0);
  if (sought < 0) {
    *error = "seek: " + platform::av::errorText(sought);
    return nullptr;
  }
  // Drops pictures left from the previous call or position, so the first output belongs to the new
  // seek point.
  avcodec_flush_buffers(codec_.get());
  FramePtr frame(av_frame_alloc());
  FramePtr last(av_frame_alloc());
  if (!frame || !last) {
    *error = "out of memory";
    return nullptr;
  }
  bool haveLast = false;
  bool draining = false;
  while (true) {
    // Output is drained before input is read. A picture before target replaces last, a picture at
    // or after it ends the search, and EAGAIN means another packet is needed.
    const int got = avcodec_receive_frame(codec_.get(), frame.get());
    if (got == 0) {
      std::int64_t pts = frame->best_effort_timestamp;
      if (pts == AV_NOPTS_VALUE) pts = frame->pts;
      // A picture with no timestamp at all never reaches target; it can only become last.
      if (pts != AV_NOPTS_VALUE && pts >= target) return frame;
      av_frame_unref(last.get());
      av_frame_move_ref(last.get(), frame.get());
      haveLast = true;
      continue;
    }
    if (got == AVERROR_EOF) break;
    if (got != AVERROR(EAGAIN)) {
      *error = "decoding: " + platform::av::errorText(got);
      return nullptr;
    }
    // After the null packet no input remains, so a further EAGAIN ends the loop instead of reading
    // again.
    if (draining) break;
    const int read = av_read_frame(format_.get(), packet_.get());
    // End of file and read errors both switch to draining; the null packet makes the decoder give
    // up the pictures it still holds.
    if (read < 0) {
      draining = true;
      avcodec_send_packet(codec_.get(), nullptr);
      continue;
    }
    if (packet_->stream_index == stream_) {
      const int sent = avcodec_send_packet(codec_.get(), packet_.get());
      // A damaged packet costs its picture, not the thumbnail.
      if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) {
        av_packet_unref(packet_.get());
        *error = "decoding: " + platform::av::errorText(sent);
        return nullptr;
      }
    }
    av_packet_unref(packet_.get());
  }
  if (haveLast) return last;
  *error = "no picture at this time";
  return nullptr;
}

std::string PictureReader::scaleAndEncode(const AVFrame& frame, std::string* error) {
  if (frame.width <= 0 || frame.height <= 0) {
    *error = "a picture without size";
    return {};
  }
  double aspect = static_cast<double>(frame.width) / frame.height;
  if (frame.sample_aspect_ratio.num > 0 && frame.sample_aspect_ratio.den > 0)
    aspect *= av_q2d(frame.sample_aspect_ratio);
  const int width = kThumbnailWidthPx;
  // A 700x400 picture with square pixels gives 160 / 1.75 = 91.43. Adding 0.5 truncates to 91, and
  // clearing the low bit gives 90. The height is never below 2.
  const int height = std::max(2, static_cast<int>(width / aspect + 0.5) & ~1);
  bool fullRange = frame.color_range == AVCOL_RANGE_JPEG;
  const AVPixelFormat source = plainFormat(static_cast<AVPixelFormat>(frame.format), &fullRange);
  // release hands the old scaler over; sws_getCachedContext reuses it when sizes and formats match
  // and builds a new one otherwise. SWS_AREA averages source pixels for the downscale.
  sws_.reset(sws_getCachedContext(sws_.release(), frame.width, frame.height, source, width, height,
                                  AV_PIX_FMT_RGB24, SWS_AREA, nullptr, nullptr, nullptr));
  if (!sws_) {
    *error = "no conversion from the picture's format";
    return {};
  }
  const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
  // The source range follows fullRange and the RGB output is full range. Brightness 0 and contrast
  // and saturation of 1 << 16 (1.0 in 16.16 fixed point) leave the picture unchanged.
  sws_setColorspaceDetails(sws_.get(), coefficients, fullRange ? 1 : 0, coefficients, 1, 0, 1 << 16,
                           1 << 16);
  const int stride = width * 3;
  std::string rgb(static_cast<std::size_t>(stride) * height, '\0');
  std::uint8_t* planes[4] = {reinterpret_cast<std::uint8_t*>(rgb.data()), nullptr, nullptr,
                             nullptr};
  const int strides[4] = {stride, 0, 0, 0};
  if (sws_scale(sws_.get(), frame.data, frame.linesize, 0, frame.height, planes, strides) !=
      height) {
    *error = "scaling failed";
    return {};
  }
  return encodeJpeg(planes[0], width, height, stride, error);
}

Thumbnail PictureReader::at(std::int64_t time) {
  Thumbnail thumb;
  thumb.shownAt = time;
  FramePtr frame = decodeAt(time, &thumb.error);
  if (!frame) return thumb;
  std::int64_t pts = frame->best_effort_timestamp;
  if (pts == AV_NOPTS_VALUE) pts = frame->pts;
  // pts 1,801,800 on a 1/90000 clock becomes 200,200,000 units, minus zero_.
  if (pts != AV_NOPTS_VALUE) thumb.shownAt = av_rescale_q(pts, timeBase_, kUnitBase) - zero_;
  thumb.jpeg = scaleAndEncode(*frame, &thumb.error);
  return thumb;
}

}  // namespace

// out.data is freed on every path, also after a failed compress. Bytes are copied only from a
// finished one; on failure error carries the text jerr holds.
std::string encodeJpeg(const std::uint8_t* pixels, int width, int height, int stride,
                       std::string* error) {
  JpegOut out;
  JpegError jerr{};
  const bool done = compress(pixels, width, height, stride, &out, &jerr);
  std::string bytes;
  if (done && out.data != nullptr) bytes.assign(reinterpret_cast<const char*>(out.data), out.size);
  std::free(out.data);
  if (!done) *error = std::string("JPEG encoder: ") + jerr.message;
  return bytes;
}

// The file is opened once for all times. If opening fails, each time still gets an entry with its
// requested time and the open error, so there is always one entry per time, in order.
std::vector<Thumbnail> makeThumbnails(const std::string& path,
                                      const std::vector<std::int64_t>& times) {
  std::vector<Thumbnail> thumbs;
  PictureReader reader;
  std::string error;
  const bool opened = reader.open(path, &error);
  for (const std::int64_t time : times) {
    if (opened) {
      thumbs.push_back(reader.at(time));
      continue;
    }
    Thumbnail failed;
    failed.shownAt = time;
    failed.error = error;
    thumbs.push_back(std::move(failed));
  }
  return thumbs;
}

}  // namespace norvik::exporting
