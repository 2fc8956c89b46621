// The recording file layout: headers and formats, configuration headers, parameter sets,
// audio conversion, and the measured frame rate written at close.
#include "quenda/recording_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "avi/le_bytes.h"
#include "platform/debug.h"
#include "quenda/frame_compressor.h"
#include "quenda/gsm_encoder.h"

namespace quenda {
namespace {

// Compared with options_.fourcc when frames are prepared: an MJPG stream never gets a
// configuration header in front of its first frame, and an H264 stream gets its parameter sets
// written there instead.
constexpr std::uint32_t kFourccMjpg = avi::fourcc("MJPG");
constexpr std::uint32_t kFourccH264 = avi::fourcc("H264");
constexpr std::uint32_t kStreamQuality = 10000;
// Compared with options_.audioType in openAudio. kAudioPcm matters only in choosing the GSM byte
// rate for source types '3' and '6'.
constexpr int kAudioMuLaw = 1025;
constexpr int kAudioAdpcm = 69;
constexpr int kAudioPcm = 1024;

// MPEG-4 Visual configuration headers put in front of the first frame of some cameras.
const std::vector<std::uint8_t> kHeaderS640 = {
    0x00, 0x00, 0x01, 0xB0, 0x08, 0x00, 0x00, 0x01, 0xB5, 0x09, 0x00, 0x00, 0x01, 0x00, 0x00,
    0x00, 0x01, 0x20, 0x00, 0xC4, 0x88, 0xBA, 0x98, 0x51, 0x40, 0x43, 0xC1, 0x44, 0x3F};
const std::vector<std::uint8_t> kHeaderS320 = {
    0x00, 0x00, 0x01, 0xB0, 0x08, 0x00, 0x00, 0x01, 0xB5, 0x09, 0x00, 0x00, 0x01, 0x00, 0x00,
    0x00, 0x01, 0x20, 0x00, 0xC4, 0x88, 0xBA, 0x98, 0x50, 0xA0, 0x41, 0xE1, 0x44, 0x3F, 0x00};
const std::vector<std::uint8_t> kHeaderOther = {
    0x00, 0x00, 0x01, 0xB0, 0x08, 0x00, 0x00, 0x01, 0xB5, 0x09, 0x00, 0x00, 0x01, 0x00, 0x00,
    0x00, 0x01, 0x20, 0x00, 0xC4, 0x88, 0xBA, 0x98, 0x50, 0x50, 0x40, 0xF1, 0x44, 0x3F, 0x00};
const std::vector<std::uint8_t> kHeaderH640 = {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
                                               0x20, 0x00, 0xC8, 0x88, 0x80, 0x3C, 0x51,
                                               0x40, 0x43, 0xC1, 0x44, 0x61};
const std::vector<std::uint8_t> kHeaderH320 = {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
                                               0x20, 0x00, 0xC8, 0x88, 0x80, 0x3C, 0x50,
                                               0xA0, 0x41, 0xE1, 0x44, 0x61};
const std::vector<std::uint8_t> kHeader8640 = {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
                                               0x20, 0x00, 0xC8, 0x88, 0x80, 0x3C, 0x51,
                                               0x40, 0x43, 0xC1, 0x41, 0x87};
const std::vector<std::uint8_t> kHeader8320 = {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
                                               0x20, 0x00, 0xC8, 0x88, 0x80, 0x3C, 0x50,
                                               0xA0, 0x41, 0xE1, 0x41, 0x87};

// Chosen by width alone (a 640x240 stream gets the 640x480 header).
const std::vector<std::uint8_t>& configurationHeader(int width, char sourceType) {
  // Only 'S', 'H' and '8' reach this, through addsConfigurationHeader. For example, 'H' at width
  // 640 gets kHeaderH640, '8' at width 320 gets kHeader8320, and any source at width 176 gets
  // kHeaderOther.
  if (sourceType == 'S') {
    if (width == 640) return kHeaderS640;
    if (width == 320) return kHeaderS320;
    return kHeaderOther;
  }
  if (width == 640) return sourceType == 'H' ? kHeaderH640 : kHeader8640;
  if (width == 320) return sourceType == 'H' ? kHeaderH320 : kHeader8320;
  return kHeaderOther;
}

bool addsConfigurationHeader(char sourceType) {
  return sourceType == 'S' || sourceType == 'H' || sourceType == '8';
}

// Lays out the stream's audio format block in little-endian order. It is 18 bytes, or 20 for GSM,
// which adds a 2-byte tail holding the samples per block. The count at offset 16 tells a reader
// that tail is there.
std::vector<std::uint8_t> waveFormat(std::uint16_t tag, std::uint32_t samplesPerSec,
                                     std::uint32_t avgBytesPerSec, std::uint16_t blockAlign,
                                     std::uint16_t bits, bool gsm) {
  std::vector<std::uint8_t> f(gsm ? 20 : 18, 0);
  avi::store16(&f[0], tag);
  avi::store16(&f[2], 1);  // mono
  avi::store32(&f[4], samplesPerSec);
  avi::store32(&f[8], avgBytesPerSec);
  avi::store16(&f[12], blockAlign);
  avi::store16(&f[14], bits);
  avi::store16(&f[16], gsm ? 2 : 0);  // extra bytes
  if (gsm) avi::store16(&f[18], static_cast<std::uint16_t>(GsmEncoder::kSamplesPerBlock));
  return f;
}

}  // namespace

// parameterSets is called only when an H264 file prepares its first video sample, so it yields the
// sets current at that moment rather than at construction.
RecordingFile::RecordingFile(const FrameFormatTable& table,
                             std::function<ParameterSets()> parameterSets)
    : table_(table), parameterSets_(std::move(parameterSets)) {}

RecordingFile::~RecordingFile() = default;

// Builds the video stream, then the audio stream if audio is enabled, then writes the headers.
// Every failure after the writer exists goes through abandon, so no partial file is left behind.
int RecordingFile::open(const Options& options) {
  std::lock_guard lock(mutex_);
  options_ = options;
  writer_ = avi::Writer::create(options.path);
  if (!writer_) return kFileNotCreated;

  avi::StreamHeader video;
  video.type = avi::fourcc("vids");
  video.handler = options.fourcc;
  video.scale = kVideoScale;
  // At 30 frames a second or fewer the stream says framesPerSecond frames over kVideoScale. Above
  // that, a fixed rate is written. Either way, refreshHeader and close later replace it with a
  // measured rate.
  video.rate = options.framesPerSecond <= 30
                   ? static_cast<std::uint32_t>(options.framesPerSecond) * kVideoScale
                   : 100000;
  video.quality = kStreamQuality;
  video.frame[2] = static_cast<std::int16_t>(options.width);
  video.frame[3] = static_cast<std::int16_t>(options.height);

  const VideoFormat* entry = table_.lookup(options.width, options.height);
  std::vector<std::uint8_t> format;
  // A 'C' source supplies raw pictures for the compressor. The stream's format and stored fourcc
  // therefore come from the compressor, not from the table entry.
  if (options.sourceType == 'C') {
    if (entry) {
      const FrameSize size = FrameFormatTable::sizeOf(*entry);
      compressor_ = FrameCompressor::create(options.fourcc, size.width, size.height,
                                            options.framesPerSecond);
      if (!compressor_) return abandon(kCompressorFailed);
      format = compressor_->format();
      video.handler = compressor_->storedFourcc();
      // Rows of 3 bytes a pixel, each rounded up to a multiple of 4. For example, width 318 gives
      // 954 bytes, rounded to 956; at 240 rows that is 229440 bytes, the least a frame must hold.
      rawFrameBytes_ = static_cast<std::size_t>((size.width * 3 + 3) / 4 * 4) *
                       static_cast<std::size_t>(size.height);
    }
    // Without a table entry the stream has no input format: frames cannot be compressed,
    // nothing is written, and the empty file is removed at close.
  } else {
    // Other sources need a table entry. Its format bytes are copied, and the compression field at
    // offset 16 is overwritten with the requested fourcc.
    if (!entry) return abandon(kVideoFormatRejected);
    format.assign(entry->begin(), entry->end());
    avi::store32(&format[16], options.fourcc);  // compression
  }
  videoStream_ = writer_->addStream(video, std::move(format));
  nextVideoSample_ = 0;

  int result = kOpened;
  // A failed audio stream does not abandon the file. Video is still recorded, and the caller gets
  // kAudioStreamFailed once the headers are written.
  if (options.audioEnabled) result = openAudio();
  // With awaitingKey_ set, prepareVideo drops frames until the first key frame. That frame also
  // starts the clock that refreshHeader and close fall back on.
  started_ = false;
  awaitingKey_ = true;
  if (!writer_->writeHeaders()) return abandon(kFileNotCreated);
  return result;
}

int RecordingFile::abandon(int result) {
  writer_.reset();
  ::unlink(options_.path.c_str());
  return result;
}

int RecordingFile::openAudio() {
  const char st = options_.sourceType;
  const auto rate = static_cast<std::uint32_t>(options_.sampleRate);
  avi::StreamHeader audio;
  audio.type = avi::fourcc("auds");
  audio.quality = kStreamQuality;
  std::vector<std::uint8_t> format;
  // Mu-law and ADPCM are written at a fixed 8000 Hz whatever options_.sampleRate says. Only the
  // PCM and GSM branches use the configured rate.
  if (options_.audioType == kAudioMuLaw) {
    audioKind_ = AudioKind::kMuLaw;
    format = waveFormat(7, 8000, 8000, 1, 8, false);
    audio.scale = 1;
    audio.rate = 8000;
    audio.sampleSize = 1;
  } else if (options_.audioType == kAudioAdpcm) {
    audioKind_ = AudioKind::kAdpcm;
    format = waveFormat(69, 8000, 4000, 1, 4, false);
    audio.scale = 1;
    audio.rate = 4000;
    audio.sampleSize = 1;
  } else if (st == '8') {
    audioKind_ = AudioKind::kPcm;
    // 16-bit mono, so there are twice as many bytes a second as samples. With scale 2 the stream
    // counts samples: at rate 8000 the header says 16000 over 2.
    format = waveFormat(1, rate, 2 * rate, 2, 16, false);
    audio.scale = 2;
    audio.rate = 2 * rate;
    audio.sampleSize = 2;
  } else {
    audioKind_ = AudioKind::kGsm;
    // Only these source types scale the GSM byte rate with the sample rate. For example, 16000 Hz
    // gives 16000*1625/8000 = 3250 bytes a second; every other type keeps 1625.
    const bool rateDerived =
        st == '7' || st == 'S' || ((st == '3' || st == '6') && options_.audioType != kAudioPcm);
    const std::uint32_t avgBytes = rateDerived ? rate * 1625 / 8000 : 1625;
    format = waveFormat(49, rate, avgBytes, GsmEncoder::kBlockBytes, 0, true);
    audio.scale = GsmEncoder::kBlockBytes;
    audio.rate = avgBytes;
    audio.sampleSize = GsmEncoder::kBlockBytes;
    gsm_ = std::make_unique<GsmEncoder>();
    // One second of 16-bit PCM, whole samples.
    gsmPieceBytes_ = static_cast<std::size_t>(rate) * 2;
    // The stream is still added. With gsm_ reset, prepareAudio then reports each packet as
    // accepted but queues nothing.
    if (!gsm_->valid() || gsmPieceBytes_ == 0) {
      platform::debugOut("Error in AcmCovertBegin");
      gsm_.reset();
    }
  }
  audioStream_ = writer_->addStream(audio, std::move(format));
  return audioStream_ < 0 ? kAudioStreamFailed : kOpened;
}

// One writeChunks call's worth of chunks. Each Span tells flush which chunks belong to which pair,
// so after a failed batch write it can retry pair by pair and put each answer at the caller's
// index.
struct RecordingFile::Batch {
  std::vector<avi::Writer::ChunkData> chunks;
  // Each pair's chunks: its video chunks first, then its audio chunk, if any.
  struct Span {
    std::size_t first = 0;
    std::size_t videoChunks = 0;
    std::size_t count = 0;
    std::size_t result = 0;  // its answer's place in the caller's results
  };
  std::vector<Span> pairs;
  // The batch's video chunks in total. They are added to nextVideoSample_ only when the whole
  // batch is written; a per-chunk retry counts them itself.
  std::size_t videoChunks = 0;
  // Bytes made for the chunks: a first frame behind its configuration header, a compressed
  // frame, the parameter sets, converted audio. A vector moved in keeps its buffer.
  std::vector<std::vector<std::uint8_t>> made;

  // The chunk pointers point into the inner buffers. Those survive a reallocation of `made` itself
  // and stay valid until clear().
  const std::vector<std::uint8_t>& keep(std::vector<std::uint8_t> bytes) {
    made.push_back(std::move(bytes));
    return made.back();
  }
  void add(int stream, const std::uint8_t* data, std::size_t size, bool key,
           std::uint32_t samples) {
    chunks.push_back(avi::Writer::ChunkData{stream, data, size, key, samples});
  }
  void clear() {
    chunks.clear();
    pairs.clear();
    videoChunks = 0;
    made.clear();
  }
};

// Counts each video chunk written on its own into nextVideoSample_, the same counter a successful
// batch adds to.
bool RecordingFile::writeVideoSample(const std::uint8_t* data, std::size_t size, bool key) {
  if (!writer_->writeChunk(videoStream_, data, size, key, 1)) return false;
  ++nextVideoSample_;
  return true;
}

// Returns -2 when the file is closed or a frame can't be compressed, and 0 for a frame dropped
// while waiting for a key frame. It returns 1 once chunks are queued, and flush may still change
// that answer.
int RecordingFile::prepareVideo(const std::uint8_t* frame, std::size_t length, bool keyFrame,
                                Batch& batch) {
  if (closed_ || !writer_) return -2;
  if (awaitingKey_ && !keyFrame) {
    // The message appears only while a file waits for its first key frame, never while it waits
    // again after a refused write.
    if (!resuming_) platform::debugPrintf("*********frameType:%d***********\n", 0);
    return 0;
  }
  awaitingKey_ = false;
  resuming_ = false;
  if (!started_) {
    startTick_ = std::chrono::steady_clock::now();
    started_ = true;
  }
  // A batch holds no video chunk while the file has no video sample (writePairs): the
  // count written is the count so far.
  const char st = options_.sourceType;
  // Until the first video sample is written, the frame is copied behind the configuration header
  // into one key chunk. writePairs flushes that pair at once, so the next frame sees a nonzero
  // count.
  if (addsConfigurationHeader(st) && options_.fourcc != kFourccMjpg && nextVideoSample_ == 0) {
    std::vector<std::uint8_t> sample = configurationHeader(options_.width, st);
    sample.insert(sample.end(), frame, frame + length);
    const std::vector<std::uint8_t>& kept = batch.keep(std::move(sample));
    batch.add(videoStream_, kept.data(), kept.size(), true, 1);
  } else if (st == 'C') {
    // A frame shorter than one picture of the stream's size is refused, never read past.
    if (!compressor_ || length < rawFrameBytes_) return -2;
    std::optional<FrameCompressor::Packet> packet = compressor_->encode(frame, keyFrame);
    if (!packet) return -2;
    const std::vector<std::uint8_t>& kept = batch.keep(std::move(packet->data));
    batch.add(videoStream_, kept.data(), kept.size(), packet->keyFrame, 1);
  } else {
    // An H264 file's first pair queues three video chunks (SPS, PPS, then the frame), so a
    // successful write raises nextVideoSample_ by three.
    if (options_.fourcc == kFourccH264 && nextVideoSample_ == 0) {
      ParameterSets sets = parameterSets_();
      const std::vector<std::uint8_t>& sps = batch.keep(std::move(sets.sps));
      batch.add(videoStream_, sps.data(), sps.size(), true, 1);
      const std::vector<std::uint8_t>& pps = batch.keep(std::move(sets.pps));
      batch.add(videoStream_, pps.data(), pps.size(), true, 1);
    }
    batch.add(videoStream_, frame, length, keyFrame, 1);
  }
  return 1;
}

// Returns 0 when audio can't go to the file, including while video is resuming after a refused
// write. Otherwise it returns 1, even when conversion leaves nothing to queue.
int RecordingFile::prepareAudio(const std::uint8_t* packet, std::size_t length, Batch& batch) {
  if (closed_ || !writer_ || audioStream_ < 0 || resuming_) return 0;
  const std::uint8_t* data = packet;
  std::size_t bytes = length;
  std::uint32_t samples = 0;
  switch (audioKind_) {
    case AudioKind::kMuLaw:
    case AudioKind::kAdpcm:
      // Samples per chunk: one a byte for mu-law and ADPCM, one per two bytes for PCM (320 bytes
      // give 160), and one per block for GSM.
      samples = static_cast<std::uint32_t>(length);
      break;
    case AudioKind::kPcm:
      samples = static_cast<std::uint32_t>(length / 2);
      break;
    case AudioKind::kGsm:
      if (!gsm_) return 1;  // no working conversion: nothing to write
      const std::vector<std::uint8_t>& converted =
          batch.keep(gsm_->convertPacket(packet, length, gsmPieceBytes_));
      data = converted.data();
      bytes = converted.size();
      samples = static_cast<std::uint32_t>(bytes / GsmEncoder::kBlockBytes);
      break;
  }
  if (bytes == 0) return 1;
  batch.add(audioStream_, data, bytes, true, samples);
  return 1;
}

// A one-pair wrapper: it goes through the same locking, batching and per-chunk fallback as a batch
// of pairs.
int RecordingFile::writeVideo(const std::uint8_t* frame, std::size_t length, bool keyFrame) {
  return writePair(frame, length, keyFrame, nullptr, 0).video;
}

int RecordingFile::writeAudio(const std::uint8_t* packet, std::size_t length) {
  return writePair(nullptr, 0, false, packet, length).audio;
}

RecordingFile::PairResult RecordingFile::writePair(const std::uint8_t* frame,
                                                   std::size_t frameLength, bool keyFrame,
                                                   const std::uint8_t* audio,
                                                   std::size_t audioLength) {
  const Pair pair{frame, frameLength, keyFrame, audio, audioLength};
  PairResult result;
  writePairs(&pair, 1, &result);
  return result;
}

// Prepares every pair into one batch under mutex_ and writes it with as few writeChunks calls as
// it can. Each results[i] is filled as its pair is prepared and may be overwritten by flush if the
// batch write fails.
void RecordingFile::writePairs(const Pair* pairs, std::size_t count, PairResult* results) {
  std::lock_guard lock(mutex_);
  Batch batch;
  batch.chunks.reserve(count * 2);
  batch.pairs.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Pair& p = pairs[i];
    PairResult result;
    const bool hasVideo = p.frame != nullptr && p.frameLength > 0;
    const bool hasAudio = p.audio != nullptr && p.audioLength > 0;
    if (!hasVideo && !hasAudio) {
      if (results) results[i] = result;
      continue;
    }
    Batch::Span span;
    span.first = batch.chunks.size();
    span.result = i;
    if (hasVideo) result.video = prepareVideo(p.frame, p.frameLength, p.keyFrame, batch);
    span.videoChunks = batch.chunks.size() - span.first;
    if (hasAudio) result.audio = prepareAudio(p.audio, p.audioLength, batch);
    span.count = batch.chunks.size() - span.first;
    if (results) results[i] = result;
    // A pair that queued nothing, such as a frame dropped before a key frame, gets no span, so
    // flush has nothing of it to retry.
    if (span.count == 0) continue;
    batch.pairs.push_back(span);
    batch.videoChunks += span.videoChunks;
    // The file's first video sample decides what the next frame is preceded by: that pair is
    // written before another is prepared.
    if (span.videoChunks > 0 && nextVideoSample_ == 0) flush(batch, results);
  }
  flush(batch, results);
}

// On success every chunk is written and counted together. On failure, the loop below writes each
// span's chunks one at a time.
void RecordingFile::flush(Batch& batch, PairResult* results) {
  if (batch.chunks.empty()) return;
  if (writer_->writeChunks(batch.chunks.data(), batch.chunks.size())) {
    nextVideoSample_ += static_cast<std::uint32_t>(batch.videoChunks);
    batch.clear();
    return;
  }
  // Not as one (a write error, or the 4 GiB limit): each chunk on its own, as it would have
  // gone alone, so what still fits is written. A refused video write makes the file wait for
  // the next key frame, here as well as in the pairs to come.
  lastWriteError_ = writer_->lastError();
  for (const Batch::Span& span : batch.pairs) {
    PairResult ignored;
    PairResult& result = results ? results[span.result] : ignored;
    for (std::size_t i = 0; i < span.videoChunks; ++i) {
      const avi::Writer::ChunkData& c = batch.chunks[span.first + i];
      // Once a refused write has set resuming_, each non-key chunk is reported as 0 (passed over)
      // until a key chunk is written again.
      if (resuming_ && !c.keyFrame) {
        result.video = 0;
        break;
      }
      if (!writeVideoSample(static_cast<const std::uint8_t*>(c.data), c.size, c.keyFrame)) {
        lastWriteError_ = writer_->lastError();
        result.video = kWriteRefused;
        awaitingKey_ = resuming_ = true;
        break;
      }
      // A written chunk clears both flags, so writing goes on normally from there, in this batch
      // and in later calls.
      awaitingKey_ = resuming_ = false;
    }
    if (span.count > span.videoChunks) {
      const avi::Writer::ChunkData& c = batch.chunks[span.first + span.videoChunks];
      // While video is resuming, the pair's audio is dropped as well, so no audio is written for
      // the stretch whose video is lost.
      if (resuming_) {
        result.audio = 0;
      } else if (!writer_->writeChunk(c.stream, c.data, c.size, c.keyFrame, c.samples)) {
        platform::debugOut("Error in _WriteAudioStream");
        result.audio = 0;
      }
    }
  }
  batch.clear();
}

int RecordingFile::lastWriteError() {
  std::lock_guard lock(mutex_);
  return lastWriteError_;
}

// Frames per 10000 seconds, truncated: 1500 frames over 60 s give 250000. Zero, negative or NaN
// seconds, zero frames, or a result over 32 bits all give kOpeningRate.
std::uint32_t RecordingFile::measuredRate(std::uint32_t videoLength, double seconds) {
  if (!(seconds > 0)) return kOpeningRate;
  const double rate = std::trunc(static_cast<double>(videoLength) * 10000.0 / seconds);
  if (rate <= 0 || rate > 4294967295.0) return kOpeningRate;
  return static_cast<std::uint32_t>(rate);
}

std::uint32_t RecordingFile::computeRate(const std::vector<avi::StreamHeader>& streams,
                                         std::int64_t totalSeconds, double tickSeconds) const {
  // The stream headers as the closed file holds them (taken from the writer rather than by
  // reading the file back: the same values without a second pass over it).
  std::uint64_t audioSeconds = 0;
  const avi::StreamHeader* video = nullptr;
  // Audio duration in whole seconds, as length divided by whole samples a second. A PCM stream at
  // 16000 over 2 with length 480000 gives 60. If more than one audio header qualifies, the last
  // one decides.
  for (const avi::StreamHeader& h : streams) {
    if (h.type == avi::fourcc("auds") && h.scale > 0 && h.rate > 0 && h.length > 0 &&
        h.rate / h.scale > 0) {
      audioSeconds = h.length / (h.rate / h.scale);
    }
    if (h.type == avi::fourcc("vids") && !video) video = &h;
  }
  if (video) {
    // The seconds chosen: the audio's duration if there is one, else the writer's recorded
    // seconds, else the time since the first key frame.
    double seconds = totalSeconds != 0 ? static_cast<double>(totalSeconds) : tickSeconds;
    if (audioSeconds != 0) seconds = static_cast<double>(audioSeconds);
    return measuredRate(video->length, seconds);
  }
  const std::int64_t seconds =
      totalSeconds != 0 ? totalSeconds : static_cast<std::int64_t>(tickSeconds);
  // Without a video header, the rate counts the intervals between samples. For example, 61 samples
  // over 6 s give (610000 - 10000) / 6 = 100000.
  return seconds > 0 && nextVideoSample_ > 0
             ? static_cast<std::uint32_t>(
                   (static_cast<std::int64_t>(nextVideoSample_) * 10000 - 10000) / seconds)
             : kOpeningRate;
}

// Reopens the closed file and overwrites the stored video rate in place. If the open or the write
// fails, the file keeps the rate it was written with. For example, 250000 is stored as 0x90, 0xD0,
// 0x03.
void RecordingFile::patchRate(const std::string& path, std::uint32_t rate) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  // The low 24 bits, least significant byte first; the fourth byte stays as written.
  const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(rate), static_cast<std::uint8_t>(rate >> 8),
                                 static_cast<std::uint8_t>(rate >> 16)};
  ssize_t ignored = ::pwrite(fd, bytes, sizeof bytes, static_cast<off_t>(kVideoRateOffset));
  (void)ignored;
  ::close(fd);
}

std::vector<avi::StreamHeader> RecordingFile::streamHeaders() {
  std::vector<avi::StreamHeader> streams;
  // Takes the writer's header 0, and header 1 too when an audio stream was added.
  for (int i = 0; i < (audioStream_ >= 0 ? 2 : 1); ++i) streams.push_back(writer_->header(i));
  return streams;
}

void RecordingFile::refreshHeader(std::int64_t recordedSeconds) {
  std::lock_guard lock(mutex_);
  // Skipped until a video sample exists, so the header keeps its opening rate until the first
  // frame is written.
  if (closed_ || !writer_ || nextVideoSample_ == 0) return;
  const double tickSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - startTick_).count();
  const std::uint32_t rate = computeRate(streamHeaders(), recordedSeconds, tickSeconds);
  // A failed rewrite leaves the previous header, which still describes a prefix of the file;
  // the next refresh or the close tries again.
  writer_->updateRunningHeaders(rate);
}

int RecordingFile::close(std::int64_t totalSeconds) {
  std::lock_guard lock(mutex_);
  if (closed_) return 1;
  closed_ = true;
  if (!writer_) return 1;
  // Captured before the writer closes, so computeRate sees the final lengths after the writer is
  // gone.
  const std::vector<avi::StreamHeader> streams = streamHeaders();
  const bool released = writer_->close();
  writer_.reset();
  compressor_.reset();
  gsm_.reset();
  endTick_ = std::chrono::steady_clock::now();
  // A file with no video sample is deleted, for example a 'C' stream with no table entry. The
  // return still reflects whether the writer's close succeeded.
  if (nextVideoSample_ == 0) {
    ::unlink(options_.path.c_str());
    return released ? 1 : -2;
  }
  const double tickSeconds =
      started_ ? std::chrono::duration<double>(endTick_ - startTick_).count() : 0.0;
  // The rate is patched even when the writer's close reported failure, and the call then returns
  // -2.
  patchRate(options_.path, computeRate(streams, totalSeconds, tickSeconds));
  return released ? 1 : -2;
}

}  // namespace quenda
