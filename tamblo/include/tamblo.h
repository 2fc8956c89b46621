/* Tamblo: the playback engine of the viewer. One engine per process plays recording files
 * (AVI) into views laid over the caller's window: up to 16 channel views driven by one
 * playback clock (multi-channel mode), or one view that chains one camera's files
 * (single-view mode, viewMode 1).
 *
 * Windows are platform message-target handles (platform/message.h). The owner handle given
 * to TmbBegin must name a target mixed into the owner's QWidget: the engine window becomes a
 * child of that widget, and the owner receives WM_PLAY_END and WM_PLAY_NOFILE through its
 * windowProc, synchronously and on its own thread. Every export is called on that thread.
 *
 * No exception leaves an export. One that fails inside answers its failure value: the one
 * given below (-8 for TmbBegin, -1 for TmbOpen, TmbAddFile and TmbShowFrame, 0 for the time
 * queries and TmbFly1CH), else -1 where it otherwise answers 0, 0 where it otherwise answers
 * 1, -1 for the 64-bit frame queries and null for TmbGetFrame.
 *
 * Times at the interface are SYSTEMTIME records in local time. Incoming records ignore
 * wDayOfWeek and wMilliseconds; outgoing records never touch wMilliseconds. TmbGetBeginTime,
 * TmbGetEndTime and TmbGetPBTime write wDayOfWeek 1 = Sunday .. 7 = Saturday; TmbGetPBFrame
 * writes 0 = Sunday .. 6 = Saturday. Inside the engine times are 64-bit seconds since 1970.
 *
 * Ordinals (the caller may bind through TmbOrdinalTable; 9 is not assigned):
 *    1 TmbBegin          8 TmbPreparePlay    15 TmbPrev          22 TmbFirst
 *    2 TmbOpen          10 TmbGetBeginTime   16 TmbGetEndTime    23 TmbFly1CH
 *    3 TmbClose         11 TmbPause          17 TmbFly           24 TmbGet1CHTotalFrames
 *    4 TmbAddFile       12 TmbShowFrame      18 TmbGetPBTime     25 TmbGetPBFrame
 *    5 TmbPlay          13 TmbNext           19 TmbSetPlayRate   26 TmbGetFrame
 *    6 TmbStop          14 TmbShow           20 TmbSetRoomRate
 *    7 TmbEnd                                21 TmbLast
 *
 * A captured frame (TmbGetFrame) is one block of source width x height x 4 bytes from the
 * global operator new, owned by the caller, who frees it with the global operator delete:
 * a 40-byte BITMAPINFOHEADER, then 24-bit pixel rows bottom-up, each padded to 4 bytes. */
#ifndef TAMBLO_H
#define TAMBLO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TAMBLO_EXPORT __attribute__((visibility("default")))

#ifndef NORVIK_SYSTEMTIME_DEFINED
#define NORVIK_SYSTEMTIME_DEFINED
/* A calendar time, as the Windows record of the same name. */
typedef struct _SYSTEMTIME {
  uint16_t wYear;
  uint16_t wMonth;
  uint16_t wDayOfWeek;
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
} SYSTEMTIME;
#endif

#ifndef NORVIK_RECT_DEFINED
#define NORVIK_RECT_DEFINED
/* A rectangle, as the Windows record of the same name: right and bottom are exclusive. */
typedef struct _RECT {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} RECT;
#endif

/* Messages sent to the owner, synchronously, wParam 0 and lParam 0. */
#define WM_PLAY_END 0x464    /* playback reached its end */
#define WM_PLAY_NOFILE 0x465 /* single view: the last file ended and the first is gone */

/* Engine window class and view window name. */
#define TAMBLO_ENGINE_CLASS "tmbclass"
#define TAMBLO_VIEW_NAME "ntamblo"

/* ---- Life cycle and layout ---- */

/* Lays the engine window over the owner at `rect` (screen coordinates) and chooses the mode:
 * 1 single view, anything else multi-channel (the caller passes its pane count) with a
 * parked clock thread. 0 done; -8 the engine window could not be created. */
TAMBLO_EXPORT int32_t TmbBegin(uintptr_t owner, RECT rect, int32_t viewMode);
/* Opens a view at `rect` (engine window coordinates): channel 1..16 in multi-channel mode
 * (0 always; nothing for other numbers); the single view otherwise (channel ignored; 0
 * created or present, -1 its window could not be created). */
TAMBLO_EXPORT int32_t TmbOpen(int32_t channel, RECT rect);
/* Destroys every view; the engine window, the clock thread and the clock values stay. 0. */
TAMBLO_EXPORT int32_t TmbClose(int32_t unused);
/* Stops and destroys the views, ends the clock thread and destroys the engine window. 0. */
TAMBLO_EXPORT int32_t TmbEnd(void);
/* Non-zero: raises and shows the engine window; zero: lowers and hides it. 1. */
TAMBLO_EXPORT int32_t TmbShow(int32_t show);
/* Click zoom of the channel views: 1 zooms in, 2 zooms out, others re-apply. 1. */
TAMBLO_EXPORT int32_t TmbSetRoomRate(int32_t roomRate);

/* ---- Files and ranges ---- */

/* Adds a recording file beginning at `begin` to a channel (single view: the channel is
 * ignored). Files go in ascending begin time. 1 added; -1 rejected (no view, no usable
 * video stream header). */
TAMBLO_EXPORT int32_t TmbAddFile(int32_t channel, const char* path, SYSTEMTIME begin);
/* The earliest begin over the views' files (9999-12-31 00:00:00 when none). Channels
 * without files are removed from playback. 1; 0 without a view or file in single view. */
TAMBLO_EXPORT int32_t TmbGetBeginTime(SYSTEMTIME* out);
/* The latest end over the views' files (0064-12-31 00:00:00 when none). 1; 0 as above. */
TAMBLO_EXPORT int32_t TmbGetEndTime(SYSTEMTIME* out);
/* Sets the play range and puts the playback time at its begin. 0. */
TAMBLO_EXPORT int32_t TmbPreparePlay(SYSTEMTIME begin, SYSTEMTIME end);

/* ---- Transport ---- */

TAMBLO_EXPORT int32_t TmbPlay(void);  /* 0 */
TAMBLO_EXPORT int32_t TmbStop(void);  /* 0 */
/* Toggles pause and resume. 1. */
TAMBLO_EXPORT int32_t TmbPause(void);
/* One second (multi-channel) or one frame (single view) forward or back. 1. */
TAMBLO_EXPORT int32_t TmbNext(void);
TAMBLO_EXPORT int32_t TmbPrev(void);
/* To the range begin or end (multi-channel), the first or last frame (single view). 1. */
TAMBLO_EXPORT int32_t TmbFirst(void);
TAMBLO_EXPORT int32_t TmbLast(void);
/* Multi-channel: to a time. Single view: nothing. 1. */
TAMBLO_EXPORT int32_t TmbFly(SYSTEMTIME time);
/* Speed factor, 1.0 = real time. 1. */
TAMBLO_EXPORT int32_t TmbSetPlayRate(double rate);
/* Shows the pictures of a time: multi-channel 1; single view 1 shown, -1 no file, -2 the
 * first file is missing on disk, or the failing code of building its media graph (< 0). */
TAMBLO_EXPORT int32_t TmbShowFrame(SYSTEMTIME time);
/* The playback time. 1. */
TAMBLO_EXPORT int32_t TmbGetPBTime(SYSTEMTIME* out);

/* ---- Single view ---- */

/* To frame number `frame` of the play range. 1; 0 without a single view. */
TAMBLO_EXPORT int32_t TmbFly1CH(int64_t frame);
/* Frames of the play range; 0 without a single view; -1 when it has no file. */
TAMBLO_EXPORT int64_t TmbGet1CHTotalFrames(void);
/* The current frame number, with its time in `out`; -1 when no file is open. After a fly or
 * a step it is the target's number at once, while its picture may still be decoding. */
TAMBLO_EXPORT int64_t TmbGetPBFrame(SYSTEMTIME* out);
/* The current picture (see above), or null. After a fly or a step it waits, two seconds at
 * most, for the target's picture: the picture answered is the one TmbGetPBFrame numbers. */
TAMBLO_EXPORT void* TmbGetFrame(void);

/* ---- Ordinal binding ---- */

typedef struct TambloOrdinal {
  int32_t ordinal;
  const char* name;
  void (*function)(void); /* cast to the export's own type before calling */
} TambloOrdinal;
/* The exports by ordinal, ascending, ended by an entry with ordinal 0. */
TAMBLO_EXPORT extern const TambloOrdinal TmbOrdinalTable[];

/* ---- Host services (no ordinal) ---- */

/* The engine's trace output: media-graph failures are written here. Null (the default)
 * discards them. */
TAMBLO_EXPORT void TmbSetTrace(void (*trace)(const char* text));
/* The wall clock of the playback clock, in whole seconds; null restores the system clock.
 * Lets a test move the clock's time without waiting. */
TAMBLO_EXPORT void TmbSetWallClock(int64_t (*now)(void));

#ifdef __cplusplus
}
#endif

#endif /* TAMBLO_H */
