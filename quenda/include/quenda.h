/* Quenda: the recording writer. Camera drivers push every encoded video frame and audio
 * packet of up to 130 cameras into it; it keeps a pre-record window per camera and writes
 * AVI recording files named after the time of their first frame.
 *
 * Slots 0..129, one recorder per camera channel. Every call answers a 32-bit integer:
 * 1 done, 0 refused (library not initialised, slot out of range, no recorder in the slot),
 * and QND_BeginRecord also the negative codes listed there. Buffers passed in are only read
 * during the call; the library copies what it keeps.
 *
 * Calling order per slot: QND_Create; QND_SetInterval (before the first frame); for H.264
 * QND_AddSPSHEADER and QND_AddPPSHEADER; QND_AddFrame / QND_AddAudio for every packet from
 * the moment the camera is connected; QND_BeginRecord; any number of QND_SetRecord(slot, 0)
 * / QND_SetRecord(slot, 1) pairs; QND_StopRecord; further BeginRecord/StopRecord pairs;
 * QND_Close. Library-wide: QND_Initial once before any slot call, QND_Release once at the
 * end. QND_Create and QND_Close of a slot must not run concurrently with other calls for the
 * same slot; QND_AddFrame/QND_AddAudio may run on the driver's receiving thread while
 * BeginRecord/SetRecord/StopRecord run on another. */
#ifndef QUENDA_H
#define QUENDA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QUENDA_EXPORT __attribute__((visibility("default")))

/* Slots. */
#define QND_SLOT_COUNT 130

/* The least size of the path buffer QND_BeginRecord writes into. */
#define QND_PATH_BUFFER_SIZE 260

/* Source types of QND_BeginRecord (the low byte of sourceType). */
#define QND_SOURCE_RAW 'C' /* raw bottom-up 24-bit frames, compressed by the writer */

/* Audio types of QND_BeginRecord. */
#define QND_AUDIO_MULAW 1025 /* 8-bit mu-law, 8000 Hz, stored unchanged */
#define QND_AUDIO_ADPCM 69   /* 4-bit ADPCM (G.726), 8000 Hz, stored unchanged */
#define QND_AUDIO_PCM 1024   /* 16-bit PCM at sampleRate (like any other value) */

/* Results of QND_BeginRecord besides 1 (done) and 0 (refused slot). */
#define QND_ERR_FILE (-1)         /* file not created, empty or unusable path */
#define QND_ERR_VIDEO_STREAM (-2) /* video stream not created */
#define QND_ERR_VIDEO_FORMAT (-3) /* video format not accepted, or no frame format entry */
#define QND_ERR_COMPRESSOR (-4)   /* compressor not created (unknown fourcc for "C") */
#define QND_ERR_AUDIO_STREAM (-5) /* audio stream not created */
#define QND_ERR_AUDIO_FORMAT (-6) /* audio format not accepted (the file is still written) */

/* Initialises the library once: frame format table, empty slots, and a process-wide
 * fatal-error handler (terminate, new handler, SIGABRT, SIGFPE, SIGILL, SIGSEGV, SIGTERM)
 * that ends the process at once with exit status 255 (-1), leaving files as they are.
 * Always 1; later calls do nothing. */
QUENDA_EXPORT int32_t QND_Initial(void);

/* Frees the frame format table. Existing recorders stay usable for QND_StopRecord,
 * QND_SetRecord and QND_Close; a QND_BeginRecord after it is refused with 0. Always 1. */
QUENDA_EXPORT int32_t QND_Release(void);

/* Creates the recorder of a slot. 1 done; 0 not initialised, slot > 129, slot in use, or
 * out of memory. */
QUENDA_EXPORT int32_t QND_Create(uint32_t slot);

/* Stores a copy of the H.264 sequence / picture parameter set (replacing an earlier one);
 * they become samples 0 and 1 of every H.264 file. 1 done, 0 refused. */
QUENDA_EXPORT int32_t QND_AddSPSHEADER(uint32_t slot, const unsigned char* data, int32_t length);
QUENDA_EXPORT int32_t QND_AddPPSHEADER(uint32_t slot, const unsigned char* data, int32_t length);

/* Queues one encoded video frame; any nonzero keyFrame marks a key frame. 1 when the slot
 * has a recorder (also when the frame had to be dropped for lack of memory, or because its
 * length cannot be represented), 0 refused. Never writes to disk on the caller's thread: a
 * write the disk refuses later (full, failing) is reported on the debug channel with the
 * frames lost, and the file goes on at the next key frame once the disk takes writes again;
 * its header then gives the frames it holds their recorded rate. */
QUENDA_EXPORT int32_t QND_AddFrame(uint32_t slot, const unsigned char* data, int32_t length,
                                   int32_t keyFrame);

/* Queues one audio packet (in the format given to QND_BeginRecord). 1 or 0 as above. */
QUENDA_EXPORT int32_t QND_AddAudio(uint32_t slot, const unsigned char* data, int32_t length);

/* The pre-record window in seconds: while nothing is recorded, the recorder keeps the last
 * `seconds` (from a key frame). Set it before the first frame. 1 done, 0 refused. */
QUENDA_EXPORT int32_t QND_SetInterval(uint32_t slot, int32_t seconds);

/* Begins a recording file.
 *   sourceType   low byte: 'C' raw 24-bit frames to compress; 'S', 'H', '8' the first frame
 *                gets an MPEG-4 configuration header unless fourcc is "MJPG" ('8' also keeps
 *                16-bit PCM unchanged); any other value stores frames unchanged. 'S', '3',
 *                '6', '7' choose the rate-derived GSM byte rate.
 *   path         in: a path whose directory part (up to the last '/') is kept; out: the
 *                directory followed by the file name YYYYMMDDhhmmssCC.avi (local time of the
 *                first frame, CC = slot + 1). When a recording or a file a writer holds
 *                has that name, the name of the next free second is taken (nothing is
 *                deleted for a name; only an empty leftover of a failed begin is replaced).
 *                The buffer must hold QND_PATH_BUFFER_SIZE bytes and a NUL within them (a
 *                path without one fails with QND_ERR_FILE); no more than that is ever read
 *                or written, and a name that would not fit fails with QND_ERR_FILE leaving
 *                the buffer unchanged.
 *   preRecord    nonzero: the file starts with the buffered pre-record window; zero: with
 *                the current group of pictures.
 *   fourcc       the video's four-character code, first character in the low byte.
 *   width, height  frame size in pixels.
 *   audioEnabled nonzero: the file gets an audio stream.
 *   sampleRate   Hz of 16-bit PCM audio.
 *   audioType    QND_AUDIO_MULAW, QND_AUDIO_ADPCM, or 16-bit PCM for any other value.
 * Answers 1 done, 0 refused slot, or a negative QND_ERR_ code. */
QUENDA_EXPORT int32_t QND_BeginRecord(uint32_t slot, int32_t sourceType, char* path,
                                      int32_t preRecord, uint32_t fourcc, int32_t width,
                                      int32_t height, int32_t audioEnabled, int32_t sampleRate,
                                      int32_t audioType);

/* Nonzero resumes writing into the current file; zero pauses it. Ignored for a refused
 * slot. A pause while already paused changes nothing. */
QUENDA_EXPORT void QND_SetRecord(uint32_t slot, int32_t on);

/* Ends the current file (its writer drains what is queued and finalises it in the
 * background). Ignored for a refused slot. */
QUENDA_EXPORT void QND_StopRecord(uint32_t slot);

/* Destroys the slot's recorder (workers stopped, open files finalised) and empties the
 * slot. 0 when the library is not initialised, else 1. */
QUENDA_EXPORT int32_t QND_Close(uint32_t slot);

/* Not for production use: a source of the current second (seconds since 1970 UTC) for
 * arrival times and file names, so a simulation or a test can record hours in minutes;
 * NULL restores the C run-time's time(). */
typedef int64_t (*QND_TimeSource)(void);
QUENDA_EXPORT void QND_SetTimeSource(QND_TimeSource source);

#ifdef __cplusplus
}
#endif

#endif /* QUENDA_H */
