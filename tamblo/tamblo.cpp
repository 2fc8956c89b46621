// The exports of libTamblo.so: SYSTEMTIME and RECT at the interface, the engine behind.
#include "tamblo.h"

#include "platform/caltime.h"
#include "tamblo/engine.h"

namespace {

tamblo::PlaybackEngine& engine() { return tamblo::PlaybackEngine::instance(); }

std::int64_t seconds(const SYSTEMTIME& st) { return platform::systemTimeToUnixSeconds(st); }

// The local calendar fields of `t`; the caller's milliseconds stay.
void fill(SYSTEMTIME* out, std::int64_t t, bool sundayIsOne) {
  const SYSTEMTIME st = platform::unixSecondsToSystemTime(t);
  const std::uint16_t milliseconds = out->wMilliseconds;
  *out = st;
  out->wMilliseconds = milliseconds;
  if (sundayIsOne) out->wDayOfWeek = static_cast<std::uint16_t>(st.wDayOfWeek + 1);
}

}  // namespace

extern "C" {

int32_t TmbBegin(uintptr_t owner, RECT rect, int32_t viewMode) {
  return engine().begin(owner, rect.left, rect.top, rect.right, rect.bottom, viewMode);
}

int32_t TmbOpen(int32_t channel, RECT rect) {
  return engine().open(channel, rect.left, rect.top, rect.right, rect.bottom);
}

int32_t TmbClose(int32_t) { return engine().close(); }
int32_t TmbEnd(void) { return engine().end(); }
int32_t TmbShow(int32_t show) { return engine().show(show != 0); }
int32_t TmbSetRoomRate(int32_t roomRate) { return engine().setRoomRate(roomRate); }

int32_t TmbAddFile(int32_t channel, const char* path, SYSTEMTIME begin) {
  return engine().addFile(channel, path, seconds(begin));
}

int32_t TmbGetBeginTime(SYSTEMTIME* out) {
  std::int64_t t = 0;
  if (out == nullptr || engine().beginTime(&t) != 1) return 0;
  fill(out, t, true);
  return 1;
}

int32_t TmbGetEndTime(SYSTEMTIME* out) {
  std::int64_t t = 0;
  if (out == nullptr || engine().endTime(&t) != 1) return 0;
  fill(out, t, true);
  return 1;
}

int32_t TmbPreparePlay(SYSTEMTIME begin, SYSTEMTIME end) {
  return engine().preparePlay(seconds(begin), seconds(end));
}

int32_t TmbPlay(void) { return engine().play(); }
int32_t TmbStop(void) { return engine().stop(); }
int32_t TmbPause(void) { return engine().pause(); }
int32_t TmbNext(void) { return engine().step(1); }
int32_t TmbPrev(void) { return engine().step(-1); }
int32_t TmbFirst(void) { return engine().first(); }
int32_t TmbLast(void) { return engine().last(); }
int32_t TmbFly(SYSTEMTIME time) { return engine().fly(seconds(time)); }
int32_t TmbSetPlayRate(double rate) { return engine().setPlayRate(rate); }
int32_t TmbShowFrame(SYSTEMTIME time) { return engine().showFrame(seconds(time)); }

int32_t TmbGetPBTime(SYSTEMTIME* out) {
  if (out != nullptr) fill(out, engine().playbackTime(), true);
  return 1;
}

int32_t TmbFly1CH(int64_t frame) { return engine().fly1ch(frame); }
int64_t TmbGet1CHTotalFrames(void) { return engine().totalFrames1ch(); }

int64_t TmbGetPBFrame(SYSTEMTIME* out) {
  std::int64_t frameTime = 0;
  const std::int64_t frame = engine().currentFrame(&frameTime);
  if (frame >= 0 && out != nullptr) fill(out, frameTime, false);
  return frame;
}

void* TmbGetFrame(void) { return engine().captureFrame(); }

void TmbSetTrace(void (*trace)(const char* text)) { engine().setTrace(trace); }
void TmbSetWallClock(int64_t (*now)(void)) { engine().setWallClock(now); }

#define TAMBLO_ORDINAL(n, f) {n, #f, reinterpret_cast<void (*)(void)>(&f)}
const TambloOrdinal TmbOrdinalTable[] = {
    TAMBLO_ORDINAL(1, TmbBegin),
    TAMBLO_ORDINAL(2, TmbOpen),
    TAMBLO_ORDINAL(3, TmbClose),
    TAMBLO_ORDINAL(4, TmbAddFile),
    TAMBLO_ORDINAL(5, TmbPlay),
    TAMBLO_ORDINAL(6, TmbStop),
    TAMBLO_ORDINAL(7, TmbEnd),
    TAMBLO_ORDINAL(8, TmbPreparePlay),
    TAMBLO_ORDINAL(10, TmbGetBeginTime),
    TAMBLO_ORDINAL(11, TmbPause),
    TAMBLO_ORDINAL(12, TmbShowFrame),
    TAMBLO_ORDINAL(13, TmbNext),
    TAMBLO_ORDINAL(14, TmbShow),
    TAMBLO_ORDINAL(15, TmbPrev),
    TAMBLO_ORDINAL(16, TmbGetEndTime),
    TAMBLO_ORDINAL(17, TmbFly),
    TAMBLO_ORDINAL(18, TmbGetPBTime),
    TAMBLO_ORDINAL(19, TmbSetPlayRate),
    TAMBLO_ORDINAL(20, TmbSetRoomRate),
    TAMBLO_ORDINAL(21, TmbLast),
    TAMBLO_ORDINAL(22, TmbFirst),
    TAMBLO_ORDINAL(23, TmbFly1CH),
    TAMBLO_ORDINAL(24, TmbGet1CHTotalFrames),
    TAMBLO_ORDINAL(25, TmbGetPBFrame),
    TAMBLO_ORDINAL(26, TmbGetFrame),
    {0, nullptr, nullptr},
};
#undef TAMBLO_ORDINAL

}  // extern "C"
