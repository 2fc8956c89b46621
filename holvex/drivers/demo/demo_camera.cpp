// The demo camera's thread: frames paced by real time or by the simulated clock, encoded and
// pushed into Quenda with their sound.
#include "demo_camera.h"

#include <ctime>

#include "quenda.h"

namespace holvex::demo {
namespace {

std::atomic<ClockSource> g_clock{nullptr};

// Ahead of the simulated clock a camera only gives the processor away briefly, so it follows
// a clock that a host advances as fast as it can.
constexpr auto kAheadPause = std::chrono::milliseconds(1);
constexpr int kSamplesPerMs = kToneSampleRate / 1000;
// Quenda converts 16-bit PCM to GSM 6.10 packet by packet, in blocks of 320 samples, and
// drops what is left of a packet; so sound goes out in whole blocks and the rest waits.
constexpr std::size_t kAudioBlockBytes = 320 * 2;
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;

std::uint32_t fourccOf(const char (&code)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[3])) << 24;
}

std::int64_t wallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

struct NalUnit {
  std::size_t begin;  // the start code's first byte
  std::size_t end;
  int type;
};

// The NAL units of an Annex-B access unit, each with its start code (three or four bytes).
std::vector<NalUnit> nalUnits(const std::vector<std::uint8_t>& au) {
  std::vector<NalUnit> units;
  for (std::size_t i = 0; i + 3 < au.size(); ++i) {
    if (au[i] != 0 || au[i + 1] != 0 || au[i + 2] != 1) continue;
    const std::size_t begin = i > 0 && au[i - 1] == 0 ? i - 1 : i;
    if (!units.empty()) units.back().end = begin;
    units.push_back({begin, au.size(), au[i + 3] & 0x1F});
    i += 2;
  }
  return units;
}

}  // namespace

void setClockSource(ClockSource source) { g_clock.store(source); }
ClockSource clockSource() { return g_clock.load(); }

std::unique_ptr<DemoCamera> DemoCamera::start(int channel, const CameraSettings& settings) {
  auto encoder = quenda::FrameCompressor::create(settings.fourcc, settings.width, settings.height,
                                                 settings.framesPerSecond);
  if (!encoder) return nullptr;
  return std::unique_ptr<DemoCamera>(new DemoCamera(channel, settings, std::move(encoder)));
}

DemoCamera::DemoCamera(int channel, const CameraSettings& settings,
                       std::unique_ptr<quenda::FrameCompressor> encoder)
    : slot_(static_cast<std::uint32_t>(channel)),
      cameraNumber_(channel + 1),
      settings_(settings),
      storedFourcc_(encoder->storedFourcc()),
      encoder_(std::move(encoder)),
      picture_(settings.width, settings.height),
      thread_([this] { run(); }) {}

DemoCamera::~DemoCamera() {
  {
    std::lock_guard lock(stopMutex_);
    stop_.store(true);
  }
  stopCondition_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::optional<std::vector<std::uint8_t>> DemoCamera::snapshot() const {
  std::lock_guard lock(pictureMutex_);
  if (lastPicture_.empty()) return std::nullopt;
  return bmpImage(settings_.width, settings_.height, lastPicture_);
}

void DemoCamera::rebase() {
  basedOn_ = clockSource();
  originMs_ = basedOn_ ? basedOn_() * 1000 : wallMs();
  steadyOrigin_ = std::chrono::steady_clock::now();
}

bool DemoCamera::frameDue(std::int64_t offsetMs) {
  if (basedOn_) {
    if (basedOn_() * 1000 >= originMs_ + offsetMs) return true;
    std::this_thread::sleep_for(kAheadPause);
    return false;
  }
  const auto due = steadyOrigin_ + std::chrono::milliseconds(offsetMs);
  if (std::chrono::steady_clock::now() >= due) return true;
  std::unique_lock lock(stopMutex_);
  stopCondition_.wait_until(lock, due, [this] { return stop_.load(); });
  return false;
}

void DemoCamera::run() {
  const auto offsetOf = [this](std::uint64_t frames) {
    return static_cast<std::int64_t>(frames * 1000 /
                                     static_cast<std::uint64_t>(settings_.framesPerSecond));
  };
  std::uint64_t index = 0;
  std::uint64_t originIndex = 0;
  rebase();
  while (!stop_.load()) {
    if (clockSource() != basedOn_) {
      rebase();
      originIndex = index;
    }
    const std::int64_t offsetMs = offsetOf(index - originIndex);
    if (!frameDue(offsetMs)) continue;
    makeFrame(index, originMs_ + offsetMs, originMs_ + offsetOf(index - originIndex + 1));
    ++index;
  }
}

void DemoCamera::makeFrame(std::uint64_t index, std::int64_t frameMs, std::int64_t nextFrameMs) {
  const auto seconds = static_cast<std::time_t>(floorDiv(frameMs, 1000));
  std::tm local{};
  localtime_r(&seconds, &local);
  drawTestPicture(picture_, index, cameraNumber_, local);

  const auto gop = static_cast<std::uint64_t>(settings_.framesPerSecond) *
                   static_cast<std::uint64_t>(settings_.keySeconds);
  const bool key = index % gop == 0;
  if (std::optional<quenda::FrameCompressor::Packet> packet =
          encoder_->encode(picture_.bytes().data(), key)) {
    pushVideo(*packet, key);
  }

  if (settings_.audio) {
    appendTone(frameMs * kSamplesPerMs, static_cast<int>((nextFrameMs - frameMs) * kSamplesPerMs),
               audio_);
    const std::size_t whole = audio_.size() / kAudioBlockBytes * kAudioBlockBytes;
    if (whole > 0) {
      QND_AddAudio(slot_, audio_.data(), static_cast<std::int32_t>(whole));
      audio_.erase(audio_.begin(), audio_.begin() + static_cast<std::ptrdiff_t>(whole));
    }
  }

  {
    std::lock_guard lock(pictureMutex_);
    lastPicture_ = picture_.bytes();
  }
  lastFrameMs_.store(frameMs);
  // Last: whoever sees the count also sees this frame's video and sound in Quenda.
  framesMade_.fetch_add(1);
}

void DemoCamera::pushVideo(const quenda::FrameCompressor::Packet& packet, bool scheduledKey) {
  // Every motion JPEG frame is intra coded; like a camera we flag our own group of pictures.
  const bool key = settings_.fourcc == fourccOf("MJPG") ? scheduledKey : packet.keyFrame;
  if (settings_.fourcc != fourccOf("H264")) {
    QND_AddFrame(slot_, packet.data.data(), static_cast<std::int32_t>(packet.data.size()),
                 key ? 1 : 0);
    return;
  }
  // The encoder repeats SPS and PPS in front of each key frame; Quenda keeps them apart and
  // stores them once at the start of every file.
  std::vector<std::uint8_t> frame;
  frame.reserve(packet.data.size());
  for (const NalUnit& unit : nalUnits(packet.data)) {
    const auto first = packet.data.begin() + static_cast<std::ptrdiff_t>(unit.begin);
    const auto last = packet.data.begin() + static_cast<std::ptrdiff_t>(unit.end);
    if (unit.type == kNalSps || unit.type == kNalPps) {
      std::vector<std::uint8_t>& kept = unit.type == kNalSps ? sps_ : pps_;
      if (std::equal(first, last, kept.begin(), kept.end())) continue;
      kept.assign(first, last);
      const auto length = static_cast<std::int32_t>(kept.size());
      if (unit.type == kNalSps) {
        QND_AddSPSHEADER(slot_, kept.data(), length);
      } else {
        QND_AddPPSHEADER(slot_, kept.data(), length);
      }
      continue;
    }
    frame.insert(frame.end(), first, last);
  }
  if (frame.empty()) return;
  QND_AddFrame(slot_, frame.data(), static_cast<std::int32_t>(frame.size()), key ? 1 : 0);
}

}  // namespace holvex::demo
