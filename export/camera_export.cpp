// Writing one camera's file: libavformat's mp4 or matroska muxer fed with the planned samples,
// the wall-clock subtitle cues in step with them, and the sound when asked for. The file is
// written under a hidden temporary name and renamed when complete.
#include "export/camera_export.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

extern "C" {
#include <libavcodec/bsf.h>
#include <libavutil/opt.h>
}

#include "export/camera_plan.h"
#include "export/export_report.h"
#include "export/mp4_edit.h"
#include "export/partial_file.h"
#include "export/sound_track.h"
#include "platform/av_ptr.h"

namespace norvik::exporting {
namespace {

using platform::av::PacketPtr;

constexpr std::int64_t kUnits = media::kUnitsPerSecond;
constexpr AVRational kUnitBase{1, static_cast<int>(kUnits)};
// Progress is told after this many pictures.
constexpr std::int64_t kProgressPictures = 25;

std::string calendarText(std::int64_t serial, const char* pattern) {
  return CalendarTime::fromSerial(serial).format(pattern);
}

// The muxer's context with its output file; the file is closed (not removed) on destruction.
struct OutputClose {
  void operator()(AVFormatContext* c) const {
    if (c->pb != nullptr) avio_closep(&c->pb);
    avformat_free_context(c);
  }
};
using OutputPtr = std::unique_ptr<AVFormatContext, OutputClose>;

struct BsfFree {
  void operator()(AVBSFContext* b) const { av_bsf_free(&b); }
};

// The parameter sets of a stream that keeps them in its key frames (H.264 byte stream,
// MPEG-4 Part 2), as the containers want them in the track header.
std::vector<std::uint8_t> extradataFrom(AVCodecID codec, const AVPacket& keyPacket) {
  const AVBitStreamFilter* filter = av_bsf_get_by_name("extract_extradata");
  AVBSFContext* raw = nullptr;
  if (filter == nullptr || av_bsf_alloc(filter, &raw) < 0) return {};
  std::unique_ptr<AVBSFContext, BsfFree> bsf(raw);
  bsf->par_in->codec_id = codec;
  bsf->par_in->codec_type = AVMEDIA_TYPE_VIDEO;
  if (av_bsf_init(bsf.get()) < 0) return {};
  PacketPtr packet(av_packet_clone(&keyPacket));
  if (!packet || av_bsf_send_packet(bsf.get(), packet.get()) < 0) return {};
  if (av_bsf_receive_packet(bsf.get(), packet.get()) < 0) return {};
  std::size_t size = 0;
  const std::uint8_t* data = av_packet_get_side_data(packet.get(), AV_PKT_DATA_NEW_EXTRADATA, &size);
  if (data == nullptr) return {};
  return {data, data + size};
}

bool setExtradata(AVCodecParameters* par, const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return true;
  par->extradata = static_cast<std::uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (par->extradata == nullptr) return false;
  std::memcpy(par->extradata, bytes.data(), bytes.size());
  par->extradata_size = static_cast<int>(bytes.size());
  return true;
}

// Reads a planned sample (with its parameter-set prefix) into `packet`.
bool readPlanned(const CameraPlan& plan, const PlannedPacket& p, AVPacket* packet) {
  const PlannedSource& source = plan.sources[p.source];
  const media::VideoSample& s = source.index->video()[p.sample];
  if (p.prefix < 0) return source.reader->read(s.offset, s.size, packet);
  const media::VideoSample& pre = source.index->video()[static_cast<std::size_t>(p.prefix)];
  PacketPtr head(av_packet_alloc());
  if (!head || !source.reader->read(pre.offset, pre.size, head.get())) return false;
  if (!source.reader->read(s.offset, s.size, packet)) return false;
  const int body = packet->size;
  if (av_grow_packet(packet, head->size) < 0) return false;
  std::memmove(packet->data + head->size, packet->data, static_cast<std::size_t>(body));
  std::memcpy(packet->data, head->data, static_cast<std::size_t>(head->size));
  return true;
}

class CameraWriter {
 public:
  CameraWriter(const CameraJob& job, CameraPlan& plan, const ExportHooks& hooks)
      : job_(job), plan_(plan), hooks_(hooks) {}
  /// Sources that changed while they were read, or whose bytes could not all be hashed.
  std::vector<Hole> holes;

  // Writes the whole file at `path`; false with `error_` set on failure.
  bool write(const std::string& path);
  const std::string& error() const { return error_; }
  bool cancelled() const { return cancelled_; }

 private:
  bool open(const std::string& path);
  bool addVideo();
  bool streamConfiguration(std::vector<std::uint8_t>* extra);
  bool addSubtitles();
  bool writePacket(AVPacket* packet, AVStream* stream);
  bool writeSound(AVPacket* packet);
  bool writeCuesUpTo(std::int64_t time);
  bool finishSource(std::uint32_t source);
  bool fail(const std::string& message) {
    if (error_.empty()) error_ = message;
    return false;
  }

  const CameraJob& job_;
  CameraPlan& plan_;
  const ExportHooks& hooks_;
  OutputPtr out_;
  AVStream* video_ = nullptr;
  AVStream* subtitles_ = nullptr;
  std::unique_ptr<SoundTrack> sound_;
  const SoundTrack::Write writeSound_ = [this](AVPacket* packet) { return writeSound(packet); };
  std::int64_t nextCue_ = 0;  // seconds from time zero
  std::size_t cueSource_ = 0;  // the first source not shown before the next cue
  // Ticks per second of the video and cue tracks: milliseconds, or coarser where a gap would
  // not fit a sample's 31-bit duration.
  int timeScale_ = 1000;
  std::int64_t lastDts_ = INT64_MIN;  // the last video decoding time written, in ticks
  // Matroska keeps no time before zero and has no edit list: there the file starts at the key
  // frame before the first picture, and everything moves by the pictures before it. There is
  // no sound way to hide those pictures in libavformat's matroska muxer: a block time below
  // the cluster's zero is written, but its demuxer reads it back without a time (and decoders
  // then show it); AV_PKT_FLAG_DISCARD is not stored (no invisible flag is written); and
  // CodecDelay is written for Opus sound only. So a player shows the pictures from the key
  // frame on, the first one of the range at its place `shift_` later, with the sound and the
  // wall-clock cues starting there.
  std::int64_t shift_ = 0;
  std::string error_;
  bool cancelled_ = false;
};

bool CameraWriter::open(const std::string& path) {
  std::int64_t longest = 0;  // the longest time between two decoding times, 100 ns
  for (std::size_t i = 1; i < plan_.packets.size(); ++i) {
    longest = std::max(longest, plan_.packets[i].dts - plan_.packets[i - 1].dts);
  }
  longest = std::max(longest, plan_.visibleEnd);  // a cue or the track's own length
  while (timeScale_ > 1 && longest / (kUnits / timeScale_) >= INT32_MAX) timeScale_ /= 10;
  AVFormatContext* raw = nullptr;
  const char* format = job_.container == Container::kMp4 ? "mp4" : "matroska";
  if (avformat_alloc_output_context2(&raw, nullptr, format, path.c_str()) < 0 || raw == nullptr) {
    return fail(std::string("no ") + format + " muxer");
  }
  out_.reset(raw);
  if (!addVideo() || !addSubtitles()) return false;
  if (job_.audio) {
    sound_ = std::make_unique<SoundTrack>();
    std::string soundError;
    if (!sound_->open(plan_, job_.container, out_.get(), &soundError)) {
      if (!soundError.empty()) return fail(soundError);
      sound_.reset();  // no source of this camera has sound
    }
  }
  if (job_.container == Container::kMkv) {
    for (const PlannedPacket& p : plan_.packets) shift_ = std::max(shift_, -p.pts);
    // The encoder's first packet (AAC priming) starts before time zero as well.
    if (sound_) shift_ = std::max(shift_, sound_->leadTime());
  }
  const std::string begin = calendarText(plan_.zeroSerial, "%Y-%m-%d %H:%M:%S");
  const std::string end = calendarText(plan_.zeroSerial + plan_.lastShownPts / kUnits, "%Y-%m-%d %H:%M:%S");
  const std::string title = "CAM " + std::to_string(job_.camera) + " " + begin + " - " + end;
  av_dict_set(&out_->metadata, "title", title.c_str(), 0);
  // creation_time is UTC; the zero's wall clock is local.
  const std::string created = utcText(CalendarTime::fromSerial(plan_.zeroSerial).toUnixSeconds(),
                                      "%Y-%m-%dT%H:%M:%S.000000Z");
  av_dict_set(&out_->metadata, "creation_time", created.c_str(), 0);
  const int opened = avio_open(&out_->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (opened < 0) return fail(path + ": " + platform::av::errorText(opened));
  AVDictionary* options = nullptr;
  // Pictures before time zero are kept for decoding and hidden by the container (an edit list
  // in MP4), never shifted to zero.
  av_dict_set(&options, "avoid_negative_ts", "disabled", 0);
  // The track counts in the ticks chosen, not in a multiple the muxer would pick.
  if (job_.container == Container::kMp4) av_dict_set_int(&options, "video_track_timescale", timeScale_, 0);
  const int header = avformat_write_header(out_.get(), &options);
  av_dict_free(&options);
  if (header < 0) return fail(path + ": " + platform::av::errorText(header));
  return true;
}

bool CameraWriter::addVideo() {
  const media::SampleIndex& first = *plan_.sources.front().index;
  const media::VideoFormat& format = first.videoFormat();
  video_ = avformat_new_stream(out_.get(), nullptr);
  if (video_ == nullptr) return fail("out of memory");
  AVCodecParameters* par = video_->codecpar;
  par->codec_type = AVMEDIA_TYPE_VIDEO;
  par->codec_id = format.codec;
  par->width = format.width;
  par->height = std::abs(format.height);
  video_->time_base = kUnitBase;
  video_->time_base = {1, timeScale_};
  std::vector<std::uint8_t> extra = format.extradata;
  if (extra.empty() && (format.codec == AV_CODEC_ID_H264 || format.codec == AV_CODEC_ID_MPEG4)) {
    if (!streamConfiguration(&extra)) return false;
    if (extra.empty()) return fail(plan_.sources.front().file.path + ": the stream carries no parameter sets");
  }
  if (!setExtradata(par, extra)) return fail("out of memory");
  return true;
}

// The parameter sets of a stream that carries them in its samples: everything from the
// first sample to the first key picture, taken as one piece (a recorder may write each
// parameter set as a sample of its own). Read through the source's reader, so that they are
// part of the bytes hashed.
bool CameraWriter::streamConfiguration(std::vector<std::uint8_t>* extra) {
  const PlannedSource& source = plan_.sources.front();
  const std::vector<media::VideoSample>& samples = source.index->video();
  std::vector<std::uint8_t> head;
  PacketPtr packet(av_packet_alloc());
  if (!packet) return fail("out of memory");
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (!source.reader->read(samples[i].offset, samples[i].size, packet.get())) {
      return fail(source.file.path + ": cannot read video sample " + std::to_string(i));
    }
    head.insert(head.end(), packet->data, packet->data + packet->size);
    av_packet_unref(packet.get());
    if (samples[i].key && i + 1 < samples.size() && !samples[i + 1].key) break;
    if (head.size() > (1u << 22)) break;  // no configuration in the first megabytes
  }
  if (av_new_packet(packet.get(), static_cast<int>(head.size())) < 0) return fail("out of memory");
  std::memcpy(packet->data, head.data(), head.size());
  packet->flags |= AV_PKT_FLAG_KEY;
  *extra = extradataFrom(source.index->videoFormat().codec, *packet);
  return true;
}

bool CameraWriter::addSubtitles() {
  subtitles_ = avformat_new_stream(out_.get(), nullptr);
  if (subtitles_ == nullptr) return fail("out of memory");
  subtitles_->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
  subtitles_->codecpar->codec_id =
      job_.container == Container::kMp4 ? AV_CODEC_ID_MOV_TEXT : AV_CODEC_ID_SUBRIP;
  subtitles_->time_base = {1, timeScale_};
  av_dict_set(&subtitles_->metadata, "title", "wall clock", 0);
  return true;
}

// Packets come in 100 ns units and go out in the stream's own time base, rounded up so that
// a picture never shows before its time.
bool CameraWriter::writePacket(AVPacket* packet, AVStream* stream) {
  packet->pts += shift_;
  packet->dts += shift_;
  const auto up = static_cast<AVRounding>(AV_ROUND_UP | AV_ROUND_PASS_MINMAX);
  packet->pts = av_rescale_q_rnd(packet->pts, kUnitBase, stream->time_base, up);
  packet->dts = av_rescale_q_rnd(packet->dts, kUnitBase, stream->time_base, up);
  packet->duration = av_rescale_q_rnd(packet->duration, kUnitBase, stream->time_base, up);
  if (stream == video_) {  // rounding never makes two decoding times one
    if (packet->dts <= lastDts_) packet->dts = lastDts_ + 1;
    packet->pts = std::max(packet->pts, packet->dts);
    lastDts_ = packet->dts;
  }
  packet->stream_index = stream->index;
  const int written = av_interleaved_write_frame(out_.get(), packet);
  if (written < 0) return fail("writing the export: " + platform::av::errorText(written));
  return true;
}

// Sound packets come counted in samples.
bool CameraWriter::writeSound(AVPacket* packet) {
  const AVRational base = sound_->timeBase();
  const std::int64_t shift = av_rescale_q(shift_, kUnitBase, base);
  if (packet->pts != AV_NOPTS_VALUE) packet->pts += shift;
  if (packet->dts != AV_NOPTS_VALUE) packet->dts += shift;
  av_packet_rescale_ts(packet, base, sound_->stream()->time_base);
  packet->stream_index = sound_->stream()->index;
  const int written = av_interleaved_write_frame(out_.get(), packet);
  if (written < 0) return fail("writing the export: " + platform::av::errorText(written));
  return true;
}

// One cue a second where pictures show; none inside a gap.
bool CameraWriter::writeCuesUpTo(std::int64_t time) {
  while (nextCue_ * kUnits <= time && nextCue_ * kUnits < plan_.visibleEnd) {
    const std::int64_t at = nextCue_ * kUnits;
    // Cues go forward: the source they fall in only moves on.
    while (cueSource_ < plan_.sources.size() && plan_.sources[cueSource_].shownUntil <= at) ++cueSource_;
    if (cueSource_ == plan_.sources.size()) break;
    const PlannedSource* shown = &plan_.sources[cueSource_];
    if (shown->shownFrom > at) {  // in a gap: on to the second the next picture shows in
      nextCue_ = std::max(nextCue_ + 1, shown->shownFrom / kUnits);
      continue;
    }
    const std::string text = localTimeText(plan_.zeroSerial + nextCue_) + " CAM " + std::to_string(job_.camera);
    PacketPtr packet(av_packet_alloc());
    const bool movText = job_.container == Container::kMp4;
    const int size = static_cast<int>(text.size()) + (movText ? 2 : 0);
    if (!packet || av_new_packet(packet.get(), size) < 0) return fail("out of memory");
    std::uint8_t* data = packet->data;
    if (movText) {  // a 16-bit big-endian length before the text
      *data++ = static_cast<std::uint8_t>(text.size() >> 8);
      *data++ = static_cast<std::uint8_t>(text.size() & 0xFF);
    }
    std::memcpy(data, text.data(), text.size());
    packet->pts = packet->dts = nextCue_ * kUnits;
    packet->duration = std::min(kUnits, shown->shownUntil - at);
    packet->flags |= AV_PKT_FLAG_KEY;
    if (!writePacket(packet.get(), subtitles_)) return false;
    ++nextCue_;
  }
  return true;
}

// The digest of the bytes a source gave. A recording that changed while it was read (other
// than one still being written, which only grows) is stated: its digest describes the
// bytes used, which the file no longer holds.
bool CameraWriter::finishSource(std::uint32_t source) {
  PlannedSource& s = plan_.sources[source];
  if (!s.use.sha256.empty()) return true;
  std::string error;
  std::optional<std::string> digest = s.reader->finish(&error);
  if (!digest) return fail(error);
  s.use.sha256 = *digest;
  const std::optional<Fingerprint> now = fingerprintOf(s.file.path);
  std::string reason;
  if (!now) reason = "removed during the export";
  else if (!s.file.beingWritten && !(*now == s.before)) reason = "changed during the export";
  if (!reason.empty()) holes.push_back(holeOf(job_.camera, s.file, std::move(reason)));
  return true;
}

bool CameraWriter::write(const std::string& path) {
  if (!open(path)) return false;
  const auto total = static_cast<std::int64_t>(plan_.packets.size());
  std::int64_t done = 0;
  std::uint32_t finished = 0;  // sources before this one are hashed
  PacketPtr packet(av_packet_alloc());
  if (!packet) return fail("out of memory");
  for (std::size_t i = 0; i < plan_.packets.size(); ++i) {
    if (hooks_.cancel != nullptr && hooks_.cancel->load(std::memory_order_relaxed)) {
      cancelled_ = true;
      return fail("cancelled");
    }
    const PlannedPacket& p = plan_.packets[i];
    if (!writeCuesUpTo(p.dts)) return false;
    if (sound_ && !sound_->writeUpTo(p.dts, writeSound_)) return fail(sound_->error());
    // A source whose pictures and sound are all written is read to its end and hashed.
    while (finished < p.source && plan_.sources[finished].shownUntil <= p.dts) {
      if (!finishSource(finished++)) return false;
    }
    if (!readPlanned(plan_, p, packet.get())) {
      return fail(plan_.sources[p.source].file.path + ": cannot read video sample " + std::to_string(p.sample));
    }
    packet->pts = p.pts;
    packet->dts = p.dts;
    packet->duration = p.duration;
    if (p.key) packet->flags |= AV_PKT_FLAG_KEY;
    if (!writePacket(packet.get(), video_)) return false;
    av_packet_unref(packet.get());
    ++done;
    if (hooks_.onProgress && (done % kProgressPictures == 0 || done == total)) {
      hooks_.onProgress({job_.camera, done, total});
    }
  }
  if (!writeCuesUpTo(plan_.visibleEnd)) return false;
  if (sound_ && !sound_->finish(writeSound_)) return fail(sound_->error());
  for (; finished < plan_.sources.size(); ++finished) {
    if (!finishSource(finished)) return false;
  }
  const int trailer = av_write_trailer(out_.get());
  if (trailer < 0) return fail("writing the export: " + platform::av::errorText(trailer));
  if (out_->pb->error < 0) return fail("writing the export: " + platform::av::errorText(out_->pb->error));
  const int closed = avio_closep(&out_->pb);
  if (closed < 0) return fail("writing the export: " + platform::av::errorText(closed));
  // Pictures stored after the last one shown, kept for the pictures that refer to them, are
  // cut off by the edit list.
  std::string editError;
  if (job_.container == Container::kMp4 && !endFirstTrackAt(path, plan_.visibleEnd, &editError)) {
    return fail(editError);
  }
  return true;
}

}  // namespace

std::string exportFileName(int camera, std::int64_t beginSerial, std::int64_t endSerial,
                           Container container) {
  char cam[16];
  std::snprintf(cam, sizeof cam, "CAM%02d_", camera);
  return cam + calendarText(beginSerial, "%Y%m%d-%H%M%S") + "_" +
         calendarText(endSerial, "%Y%m%d-%H%M%S") + (container == Container::kMp4 ? ".mp4" : ".mkv");
}

CameraOutcome exportCamera(const CameraJob& job, const ExportHooks& hooks) {
  CameraOutcome outcome;
  CameraPlan plan;
  planCamera(job, &plan, &outcome.holes);
  if (plan.sources.empty() || plan.packets.empty()) {
    outcome.status = ExportStatus::kNothingToExport;
    return outcome;
  }
  outcome.beginSerial = plan.zeroSerial;
  outcome.endSerial = plan.zeroSerial + plan.lastShownPts / kUnits;
  outcome.gaps = gapsOf(plan);
  const std::string name = exportFileName(job.camera, outcome.beginSerial, outcome.endSerial, job.container);
  outcome.path = job.outDir + "/" + name;
  PartialFile file;
  if (!file.create(job.outDir, name, &outcome.message)) return outcome;
  bool written = false;
  bool cancelled = false;
  {
    CameraWriter writer(job, plan, hooks);
    written = writer.write(file.path());
    cancelled = writer.cancelled();
    outcome.message = writer.error();
    outcome.holes.insert(outcome.holes.end(), writer.holes.begin(), writer.holes.end());
  }  // the file is closed here
  if (written && file.publish(&outcome.message)) {
    outcome.status = ExportStatus::kDone;
    for (const PlannedSource& s : plan.sources) outcome.sources.push_back(s.use);
    return outcome;
  }
  file.discard();
  outcome.status = cancelled ? ExportStatus::kCancelled : ExportStatus::kFailed;
  return outcome;
}

}  // namespace norvik::exporting
