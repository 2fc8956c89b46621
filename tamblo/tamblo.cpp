// The exports of libTamblo.so: SYSTEMTIME and RECT at the interface, the engine behind,
// and no exception through any of them.
#include "tamblo.h"

#include "platform/c_boundary.h"
#include "platform/caltime.h"
#include "tamblo/engine.h"

namespace {

// Every export acts on this single process-wide engine instance.
tamblo::PlaybackEngine& engine() { return tamblo::PlaybackEngine::instance(); }

// Each SYSTEMTIME argument goes through the platform conversion to Unix seconds before the engine
// sees it.
std::int64_t seconds(const SYSTEMTIME& st) { return platform::systemTimeToUnixSeconds(st); }

// The local calendar fields of `t`; the caller's milliseconds stay.
void fill(SYSTEMTIME* out, std::int64_t t, bool sundayIsOne) {
  const SYSTEMTIME st = platform::unixSecondsToSystemTime(t);
  // The platform conversion yields its own milliseconds; the caller's value is saved here and put
  // back after the whole struct is overwritten.
  const std::uint16_t milliseconds = out->wMilliseconds;
  *out = st;
  out->wMilliseconds = milliseconds;
  // With the flag set, wDayOfWeek is one more than the platform conversion gives (a platform 0
  // becomes 1); without it, the platform value stays.
  if (sundayIsOne) out->wDayOfWeek = static_cast<std::uint16_t>(st.wDayOfWeek + 1);
}

}  // namespace

extern "C" {

// Every export runs its body inside platform::cBoundary: no exception leaves the library. An
// export that fails that way answers its failure value (see tamblo.h).

int32_t TmbBegin(uintptr_t owner, RECT rect, int32_t viewMode) {
  // If the engine throws, the caller receives -8.
  return platform::cBoundary("Tamblo", "TmbBegin", -8, [&] {
    return engine().begin(owner, rect.left, rect.top, rect.right, rect.bottom, viewMode);
  });
}

int32_t TmbOpen(int32_t channel, RECT rect) {
  return platform::cBoundary("Tamblo", "TmbOpen", -1, [&] {
    return engine().open(channel, rect.left, rect.top, rect.right, rect.bottom);
  });
}

int32_t TmbClose(int32_t) {
  return platform::cBoundary("Tamblo", "TmbClose", -1, [] { return engine().close(); });
}
int32_t TmbEnd(void) {
  return platform::cBoundary("Tamblo", "TmbEnd", -1, [] { return engine().end(); });
}
int32_t TmbShow(int32_t show) {
  // Any nonzero value shows the view; only 0 hides it.
  return platform::cBoundary("Tamblo", "TmbShow", 0, [&] { return engine().show(show != 0); });
}
int32_t TmbSetRoomRate(int32_t roomRate) {
  return platform::cBoundary("Tamblo", "TmbSetRoomRate", 0,
                             [&] { return engine().setRoomRate(roomRate); });
}

int32_t TmbAddFile(int32_t channel, const char* path, SYSTEMTIME begin) {
  return platform::cBoundary("Tamblo", "TmbAddFile", -1,
                             [&] { return engine().addFile(channel, path, seconds(begin)); });
}

int32_t TmbGetBeginTime(SYSTEMTIME* out) {
  return platform::cBoundary("Tamblo", "TmbGetBeginTime", 0, [&] {
    std::int64_t t = 0;
    // A null out, or any engine answer other than exactly 1, makes this export answer 0 and leaves
    // out untouched.
    if (out == nullptr || engine().beginTime(&t) != 1) return 0;
    fill(out, t, true);
    return 1;
  });
}

int32_t TmbGetEndTime(SYSTEMTIME* out) {
  return platform::cBoundary("Tamblo", "TmbGetEndTime", 0, [&] {
    std::int64_t t = 0;
    if (out == nullptr || engine().endTime(&t) != 1) return 0;
    fill(out, t, true);
    return 1;
  });
}

int32_t TmbPreparePlay(SYSTEMTIME begin, SYSTEMTIME end) {
  // Both ends of the play range are converted separately; their order is not checked here.
  return platform::cBoundary("Tamblo", "TmbPreparePlay", -1,
                             [&] { return engine().preparePlay(seconds(begin), seconds(end)); });
}

int32_t TmbPlay(void) {
  return platform::cBoundary("Tamblo", "TmbPlay", -1, [] { return engine().play(); });
}
int32_t TmbStop(void) {
  return platform::cBoundary("Tamblo", "TmbStop", -1, [] { return engine().stop(); });
}
int32_t TmbPause(void) {
  return platform::cBoundary("Tamblo", "TmbPause", 0, [] { return engine().pause(); });
}
int32_t TmbNext(void) {
  // Next and Prev are the engine's step with +1 and -1; First and Last below have engine calls of
  // their own.
  return platform::cBoundary("Tamblo", "TmbNext", 0, [] { return engine().step(1); });
}
int32_t TmbPrev(void) {
  return platform::cBoundary("Tamblo", "TmbPrev", 0, [] { return engine().step(-1); });
}
int32_t TmbFirst(void) {
  return platform::cBoundary("Tamblo", "TmbFirst", 0, [] { return engine().first(); });
}
int32_t TmbLast(void) {
  return platform::cBoundary("Tamblo", "TmbLast", 0, [] { return engine().last(); });
}
int32_t TmbFly(SYSTEMTIME time) {
  return platform::cBoundary("Tamblo", "TmbFly", 0, [&] { return engine().fly(seconds(time)); });
}
int32_t TmbSetPlayRate(double rate) {
  return platform::cBoundary("Tamblo", "TmbSetPlayRate", 0,
                             [&] { return engine().setPlayRate(rate); });
}
int32_t TmbShowFrame(SYSTEMTIME time) {
  return platform::cBoundary("Tamblo", "TmbShowFrame", -1,
                             [&] { return engine().showFrame(seconds(time)); });
}

int32_t TmbGetPBTime(SYSTEMTIME* out) {
  return platform::cBoundary("Tamblo", "TmbGetPBTime", 0, [&] {
    // This answers 1 even with a null out, in which case nothing is written.
    if (out != nullptr) fill(out, engine().playbackTime(), true);
    return 1;
  });
}

int32_t TmbFly1CH(int64_t frame) {
  return platform::cBoundary("Tamblo", "TmbFly1CH", 0, [&] { return engine().fly1ch(frame); });
}
int64_t TmbGet1CHTotalFrames(void) {
  return platform::cBoundary("Tamblo", "TmbGet1CHTotalFrames", std::int64_t{-1},
                             [] { return engine().totalFrames1ch(); });
}

int64_t TmbGetPBFrame(SYSTEMTIME* out) {
  return platform::cBoundary("Tamblo", "TmbGetPBFrame", std::int64_t{-1}, [&] {
    std::int64_t frameTime = 0;
    const std::int64_t frame = engine().currentFrame(&frameTime);
    // A negative frame leaves out untouched. Unlike the other time getters, this one passes false,
    // so wDayOfWeek is the platform's own value.
    if (frame >= 0 && out != nullptr) fill(out, frameTime, false);
    return frame;
  });
}

void* TmbGetFrame(void) {
  // An exception thrown during capture answers null, the same value as a failed capture.
  return platform::cBoundary("Tamblo", "TmbGetFrame", static_cast<void*>(nullptr),
                             [] { return engine().captureFrame(); });
}

void TmbSetTrace(void (*trace)(const char* text)) {
  // This export and the next one return nothing, so they use the cBoundary form without a failure
  // value.
  platform::cBoundary("Tamblo", "TmbSetTrace", [&] { engine().setTrace(trace); });
}
void TmbSetWallClock(int64_t (*now)(void)) {
  platform::cBoundary("Tamblo", "TmbSetWallClock", [&] { engine().setWallClock(now); });
}

// Each entry pairs an ordinal with the export's name, taken from the macro argument, and its
// address cast to one common pointer type. A caller must cast the pointer back to the export's
// real signature before calling it.
#define TAMBLO_ORDINAL(n, f) {n, #f, reinterpret_cast<void (*)(void)>(&f)}
// Ordinal 9 has no entry. The all-zero entry at the end marks where the table stops.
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
