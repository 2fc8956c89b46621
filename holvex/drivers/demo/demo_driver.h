/* The demo camera driver (libHolvexDemo.so): a synthetic camera that Holvex serves for every
 * model whose suffix is "DEMO" (list it in Holvex.ini's [type] section, e.g. DEMO=2).
 *
 * It implements the contract of holvex_driver.h. Each connected channel runs one thread that
 * makes, from the moment of VConnect on, a moving test picture with the camera number
 * (channel + 1) and the local time drawn in, encodes it, and pushes it with a tone (440 Hz,
 * and a 1 kHz beep during the first 100 ms of every second) into Quenda slot = channel.
 * Holvex initialises Quenda (QND_Initial) before it calls any driver; without that, VConnect
 * answers 0.
 *
 * The arguments the demo driver gives a meaning to (all others are ignored):
 *
 * VConnect(channel 0..129, a2, model, fourcc, width, height, fps, keySeconds, audio, a10..a16,
 *          notifyWindow, a18, a19, zero)
 *   model       char*: a model whose suffix (after the last '-', or the whole string) is
 *               "DEMO", any case; e.g. "DVR-DEMO".
 *   fourcc      'H264' (0x34363248), 'MPG4' (0x3447504D) or 'MJPG' (0x47504A4D), first
 *               character in the low byte; 0 = H264. MPG4 makes ISO MPEG-4 video, recorded
 *               under the tag "FMP4" ("MPG4" in a file is read as Microsoft's variant).
 *   width, height  frame size; 0, 0 = 352x288. Any even size from 16x16 to 2048x2048 is
 *               made, but record only the sizes of Quenda's frame format table (176x144,
 *               352x288, 704x576, ...): Quenda maps other heights by the width, and for a
 *               width it does not know VBeginRecord answers QND_ERR_VIDEO_FORMAT.
 *   fps         frames per second 1..30; 0 = 10.
 *   keySeconds  seconds between key frames 1..60; 0 = 2.
 *   audio       nonzero: 8 kHz 16-bit mono PCM, pushed with each frame in whole blocks of
 *               320 samples (40 ms: Quenda converts each packet to GSM 6.10 in such blocks and
 *               drops a packet's remainder); the rest goes with the next frame.
 *   notifyWindow  ignored: the demo camera has no connection to lose.
 *   Answers 1 connected; 0 refused: channel out of range or already connected, another model,
 *   a value out of the ranges above, the encoder could not be opened, or QND_Create refused
 *   (Quenda not initialised, slot in use). Sets the slot's pre-record window to
 *   DEMO_DEFAULT_PRERECORD_SECONDS.
 *
 * VDisconnect(channel): stops and joins the channel's thread, then QND_Close(channel).
 *   1 done, 0 not connected. VDisconnectAll and VRelease do it for every channel.
 *
 * VBeginRecord(channel, path, preRecord, preRecordSeconds, a5, a6)
 *   path        char*, a buffer of at least QND_PATH_BUFFER_SIZE (260) bytes: in, the
 *               recording folder ending in '/'; out, the file's full path.
 *   preRecord   nonzero: the file starts with the pre-record window.
 *   preRecordSeconds  > 0: the new pre-record window (QND_SetInterval); 0: unchanged.
 *   Calls QND_BeginRecord with the channel's stored fourcc and size, source type
 *   DEMO_SOURCE_TYPE (frames stored as made: the encoder already puts its own configuration
 *   into every key frame), and with audio on, audioEnabled 1, 8000 Hz, QND_AUDIO_PCM (Quenda
 *   stores it as GSM 6.10). Answers QND_BeginRecord's answer; 0 not connected;
 *   QND_ERR_FILE for a null path.
 * VSetRecord(channel, on): QND_SetRecord. VEndRecord(channel): QND_StopRecord.
 *   1 done, 0 not connected.
 *
 * VSaveSnapShot(channel, path): writes the last picture as a 24-bit BMP file to path
 *   (char*). 1 written; 0 not connected, no picture yet, or the file could not be written.
 * VGetSnapShot(channel, buffer, size): the last picture as a BMP file image. size is an
 *   int32_t* holding buffer's capacity in bytes; it receives the image's size. 1 copied;
 *   0 when not connected, no picture yet, size is null, or the image does not fit (nothing
 *   copied, *size = the size needed).
 * VGetResolution(channel, width, height): int32_t* each (null ones skipped). 1 / 0.
 * VGetDeviceInfo(channel, frames, lastFrameMs, a4): uint32_t* frames made since VConnect,
 *   int64_t* time of the last frame made in milliseconds since 1970 (by the simulated clock
 *   when one is set). Null ones skipped. 1 / 0 not connected.
 *
 * Device search: VDBegin(hiddenWindow) remembers the window and answers driver id 0.
 *   VDGo(timeout) posts WM_VDFOUND (device 0, id 0), WM_VDFOUND (device 1, id 0), WM_VDDONE
 *   (0, 0) to it. VDGet(device 0..1, textA, lengthA, textB, lengthB, textC, lengthC, valueD,
 *   valueE): textA the name ("Demo camera 1"), textB the address ("192.0.2.11"), textC the
 *   model ("DEMO"), each cut to fit *lengthX bytes with its terminating zero (int32_t*; null
 *   = VD_TEXT_SIZE), which then receives the text's length; valueD (int32_t*) the port (80),
 *   valueE (int32_t*) the number of video inputs (1). Null pointers are skipped. 1 filled,
 *   0 another device. VDEnd forgets the window.
 * VDetectDevice(a1..a4, model, result, a7, zero): for a model whose suffix is "DEMO" sets the
 *   int32_t result word to 1 and answers 1; otherwise leaves it and answers 0.
 *
 * Every other entry point of the contract answers 1 where doing nothing is right (VInitial,
 * VSetHWnd, VSync, VBeginDecode, VEndDecode, VSetDisplayHWnd, VSetAudioVolume, VSetStream,
 * VGetStreamStatus, VGetStreamStatusNoID) and 0 where the demo camera has no such feature
 * (JPEG/BMP decoding, PTZ, talk, digital I/O, system information, firmware). */
#ifndef HOLVEX_DEMO_DRIVER_H
#define HOLVEX_DEMO_DRIVER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DEMO_EXPORT __attribute__((visibility("default")))

/* The source type the demo driver gives QND_BeginRecord: stored as made. */
#define DEMO_SOURCE_TYPE 'P'
/* The pre-record window of a newly connected channel, in seconds. */
#define DEMO_DEFAULT_PRERECORD_SECONDS 10

/* Not for production use: a source of the current second (seconds since 1970 UTC), or NULL
 * for real time. When set, Quenda gets the same source (QND_SetTimeSource), and every channel
 * makes frame k as soon as the source has reached its time (the connect time plus k frame
 * durations), as fast as the source advances, so a host that advances it quickly records
 * hours of demo video in minutes. The drawn-in time is the source's local time. Channels
 * switch at their next frame. */
typedef int64_t (*DemoClock)(void);
DEMO_EXPORT void DemoSetClock(DemoClock now);

#ifdef __cplusplus
}
#endif

#endif /* HOLVEX_DEMO_DRIVER_H */
