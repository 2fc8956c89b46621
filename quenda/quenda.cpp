// The exported interface: initialisation, the slot table, and the shims to the recorders.
#include "quenda.h"

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/c_boundary.h"
#include "quenda/fatal_handler.h"
#include "quenda/frame_format.h"
#include "quenda/recorder.h"

namespace {

using quenda::Recorder;

// The slot table has no lock of its own: callers never create or close a slot while other
// calls for it run (the interface's calling rules). The pointers are atomic so calls for
// different slots from different threads stay well-defined.
struct Library {
  std::atomic<bool> initialised{false};
  std::atomic<bool> released{false};
  std::unique_ptr<quenda::FrameFormatTable> table;
  std::array<std::atomic<Recorder*>, QND_SLOT_COUNT> slots{};
};

Library& library() {
  static Library lib;
  return lib;
}

Recorder* recorderOf(std::uint32_t slot) {
  Library& lib = library();
  if (!lib.initialised.load() || slot >= QND_SLOT_COUNT) return nullptr;
  return lib.slots[slot].load();
}

std::size_t lengthOf(const unsigned char* data, std::int32_t length) {
  return data == nullptr || length <= 0 ? 0 : static_cast<std::size_t>(length);
}

template <class... Args>
auto exported(const char* name, Args&&... args) {
  return platform::cBoundary("Quenda", name, std::forward<Args>(args)...);
}

// The shim of an export that hands its call to the slot's recorder: 0 for a slot without
// one, else 1.
template <class Call>
int32_t onRecorder(const char* name, std::uint32_t slot, Call&& call) {
  return exported(name, 0, [&] {
    Recorder* r = recorderOf(slot);
    if (!r) return 0;
    call(*r);
    return 1;
  });
}

}  // namespace

extern "C" {

// Every export runs its body through `exported`: no exception crosses into the driver's code,
// and one that would is reported on the debug channel.

int32_t QND_Initial(void) {
  return exported("QND_Initial", 0, [] {
    Library& lib = library();
    if (lib.initialised.load() || lib.released.load()) return 1;
    int ppmX = 0, ppmY = 0;
    quenda::screenPixelsPerMetre(ppmX, ppmY);
    lib.table = std::make_unique<quenda::FrameFormatTable>(ppmX, ppmY);
    for (auto& slot : lib.slots) slot.store(nullptr);
    quenda::installFatalHandler();
    lib.initialised.store(true);
    return 1;
  });
}

int32_t QND_Release(void) {
  Library& lib = library();
  // Recorders stay usable for stop, pause and close; a file begun now is refused, since the
  // frame format table is gone (recorders that still write keep their own open files).
  lib.released.store(true);
  return 1;
}

int32_t QND_Create(uint32_t slot) {
  return exported("QND_Create", 0, [&] {
    Library& lib = library();
    if (!lib.initialised.load() || slot >= QND_SLOT_COUNT || lib.slots[slot].load()) return 0;
    lib.slots[slot].store(new Recorder(static_cast<int>(slot), *lib.table));
    return 1;
  });
}

int32_t QND_AddSPSHEADER(uint32_t slot, const unsigned char* data, int32_t length) {
  return onRecorder("QND_AddSPSHEADER", slot,
                    [&](Recorder& r) { r.setSps(data, lengthOf(data, length)); });
}

int32_t QND_AddPPSHEADER(uint32_t slot, const unsigned char* data, int32_t length) {
  return onRecorder("QND_AddPPSHEADER", slot,
                    [&](Recorder& r) { r.setPps(data, lengthOf(data, length)); });
}

int32_t QND_AddFrame(uint32_t slot, const unsigned char* data, int32_t length, int32_t keyFrame) {
  return onRecorder("QND_AddFrame", slot, [&](Recorder& r) {
    if (data && length > 0) r.addFrame(data, static_cast<std::size_t>(length), keyFrame != 0);
  });
}

int32_t QND_AddAudio(uint32_t slot, const unsigned char* data, int32_t length) {
  return onRecorder("QND_AddAudio", slot, [&](Recorder& r) {
    if (data && length > 0) r.addAudio(data, static_cast<std::size_t>(length));
  });
}

int32_t QND_SetInterval(uint32_t slot, int32_t seconds) {
  return onRecorder("QND_SetInterval", slot, [&](Recorder& r) { r.setInterval(seconds); });
}

int32_t QND_BeginRecord(uint32_t slot, int32_t sourceType, char* path, int32_t preRecord,
                        uint32_t fourcc, int32_t width, int32_t height, int32_t audioEnabled,
                        int32_t sampleRate, int32_t audioType) {
  Recorder* r = recorderOf(slot);
  if (!r || library().released.load()) return 0;
  // A failure inside (no memory for the file's buffers) is a file that could not be begun.
  return exported("QND_BeginRecord", QND_ERR_FILE, [&] {
    return r->beginRecord(static_cast<char>(sourceType & 0xFF), path, QND_PATH_BUFFER_SIZE,
                          preRecord != 0, fourcc, width, height, audioEnabled != 0, sampleRate,
                          audioType);
  });
}

void QND_SetRecord(uint32_t slot, int32_t on) {
  exported("QND_SetRecord", [&] {
    if (Recorder* r = recorderOf(slot)) r->setRecord(on != 0);
  });
}

void QND_StopRecord(uint32_t slot) {
  exported("QND_StopRecord", [&] {
    if (Recorder* r = recorderOf(slot)) r->stopRecord();
  });
}

int32_t QND_Close(uint32_t slot) {
  return exported("QND_Close", 0, [&] {
    Library& lib = library();
    if (!lib.initialised.load()) return 0;
    if (slot < QND_SLOT_COUNT) delete lib.slots[slot].exchange(nullptr);
    return 1;
  });
}

void QND_SetTimeSource(QND_TimeSource source) { quenda::setTimeSource(source); }

}  // extern "C"
