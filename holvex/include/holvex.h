/* Holvex: the camera-driver multiplexer. The host program calls these V functions; Holvex
 * loads the driver plug-ins named in Holvex.ini (holvex_driver.h is their contract), picks
 * the driver that serves the camera in question and forwards the call unchanged.
 *
 * Holvex.ini lies in the directory of the host program's executable:
 *   [main]  Count      number of driver libraries (default 0)
 *           0, 1, ...  file name of driver i; a name without '/' is looked up in the host
 *                      program's directory first, then by the system's library search; a
 *                      relative name with '/' is taken relative to the host's directory
 *           Companion  the companion program started at VInitial (default "Ostrel"),
 *                      relative to the host's directory; started only if it is an
 *                      executable regular file, never deleted
 *   [type]  <suffix>   index of the driver that serves models whose suffix (the text after
 *                      the last '-', or the whole model) is <suffix>
 *
 * A camera is addressed by channel (0..129) once connected, by model string, or not at all
 * (calls that go to every driver). Every argument Holvex passes through is pointer-sized
 * (VArg); results are 32-bit. Windows are platform message-target handles (PlatformHandle).
 *
 * Refusals: before VInitial, after VRelease, on a channel >= 130, on a channel without a
 * driver, or when the driver lacks the entry point, a call does nothing and answers 0
 * (VBeginRecord on a channel without binding: -1; VGetPTZStatus without the entry point: -1).
 * A null model string is refused like an empty one where Holvex reads the model itself.
 *
 * The host calls Holvex from its user-interface thread (the thread of its QApplication).
 *
 * While a device probe runs (from the start of VDetectDevice until it returns) every V
 * function is refused, VDetectDevice and VRelease included, whatever thread calls it: it
 * does nothing, reaches no driver and answers 0 (VBeginRecord and VGetPTZStatus answer 0
 * too, not -1; a refused VDetectDevice leaves the result word alone). Such calls come from
 * the host's own timers and messages, which VDetectDevice's "Please Wait" window keeps
 * serving while a helper thread waits inside a driver's probe, or from a driver calling back
 * during its probe. Nothing is queued for later: a host that still wants the call (VRelease
 * above all) makes it again once VDetectDevice has returned. Refused rather than held until
 * the probe ends, because a wait on the host's thread would freeze the window and the host
 * and would deadlock a probe that needs that thread; a refusal never unloads a driver that
 * is probing, never calls a driver from a second thread beside the probe, and runs nothing
 * out of the order the host called it in.
 *
 * Test and simulation aids (environment):
 *   HOLVEX_HOME                 replaces the host program's directory (Holvex.ini, drivers
 *                               and the companion program are looked up there)
 *   HOLVEX_SEARCH_TIMEOUT_MS    replaces the 30000 ms after which a device search that some
 *                               driver never ended is completed */
#ifndef HOLVEX_H
#define HOLVEX_H

#include <stdint.h>

#include "holvex_driver.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HOLVEX_EXPORT __attribute__((visibility("default")))

/* Channels 0..HOLVEX_CHANNEL_COUNT - 1. */
#define HOLVEX_CHANNEL_COUNT 130
/* Devices a search keeps; further ones are neither stored nor announced. */
#define HOLVEX_DEVICE_CAPACITY 100
/* Driver ids a driver's VDBegin may answer: 0..HOLVEX_DRIVER_ID_COUNT - 1. */
#define HOLVEX_DRIVER_ID_COUNT 32

/* ---- Library-wide ---- */

/* Reads Holvex.ini, loads the drivers, starts the companion program, initialises Quenda
 * and calls every driver's VInitial(window, a2, a3, a4) in the order 5..9, 10..Count-1,
 * 0..4. `window` is kept as the timer window. 1 done (also when already initialised);
 * 0 on a configuration error ("No Library!" when Count <= 0, "Can't Load Library!" when a
 * driver does not load), shown as a message box when the host has a GUI, else on standard
 * error. After an error VInitial may be called again. */
HOLVEX_EXPORT int32_t VInitial(VArg window, VArg a2, VArg a3, VArg a4);

/* Ends a running device search, calls QND_Release, then for each driver in table order its
 * VRelease and unloads it. Libraries left loaded by a failed VInitial are unloaded too. */
HOLVEX_EXPORT void VRelease(void);

/* Dispatches the calling thread's pending messages, calls every driver's VDisconnectAll and
 * unbinds all channels. */
HOLVEX_EXPORT void VDisconnectAll(void);

/* Calls every driver's VSetHWnd(window). */
HOLVEX_EXPORT void VSetHWnd(VArg window);

/* ---- Channel calls: forwarded to the driver bound to `channel` ---- */

/* Binds `channel` to the driver that the [type] entry of `model`'s suffix names and calls
 * its VConnect with these 19 arguments and a 20th argument 0; answers its result. An
 * unknown suffix (or an index that is not a loaded driver) posts WM_VNOTYPE (wParam =
 * channel, lParam = 0) to `notifyWindow` and answers 0. An empty or null model: 0. */
HOLVEX_EXPORT int32_t VConnect(VArg channel, VArg a2, VArg model, VArg a4, VArg a5, VArg a6,
                               VArg a7, VArg a8, VArg a9, VArg a10, VArg a11, VArg a12, VArg a13,
                               VArg a14, VArg a15, VArg a16, VArg notifyWindow, VArg a18, VArg a19);
/* Calls the driver's VDisconnect(channel), then unbinds the channel. */
HOLVEX_EXPORT void VDisconnect(VArg channel);
HOLVEX_EXPORT int32_t VGetJPEG(VArg channel, VArg a2, VArg a3);
HOLVEX_EXPORT int32_t VGetBMP(VArg channel, VArg a2, VArg a3, VArg a4, VArg a5, VArg a6, VArg a7);
HOLVEX_EXPORT int32_t VGetBMPRGB(VArg channel, VArg a2, VArg a3, VArg a4, VArg a5, VArg a6);
HOLVEX_EXPORT int32_t VBeginDecode(VArg channel, VArg a2);
HOLVEX_EXPORT void VEndDecode(VArg channel, VArg a2);
/* VRead and VSync are one function under two names; both reach the driver's VSync. */
HOLVEX_EXPORT void VRead(VArg channel);
HOLVEX_EXPORT void VSync(VArg channel);
HOLVEX_EXPORT void VSetDisplayHWnd(VArg channel, VArg window);
HOLVEX_EXPORT void VSetAudioVolume(VArg channel, VArg volume);
/* The driver's result; -1 when the channel has no driver bound. */
HOLVEX_EXPORT int32_t VBeginRecord(VArg channel, VArg a2, VArg a3, VArg a4, VArg a5, VArg a6);
HOLVEX_EXPORT void VEndRecord(VArg channel);
HOLVEX_EXPORT int32_t VMoveCamera(VArg channel, VArg a2, VArg a3, VArg a4);
HOLVEX_EXPORT void VGetResolution(VArg channel, VArg a2, VArg a3);
HOLVEX_EXPORT int32_t VGetSnapShot(VArg channel, VArg a2, VArg a3);
HOLVEX_EXPORT void VSaveSnapShot(VArg channel, VArg a2);
HOLVEX_EXPORT void VSetRecord(VArg channel, VArg a2);
HOLVEX_EXPORT void VBeginTalk(VArg channel);
HOLVEX_EXPORT void VEndTalk(VArg channel);
HOLVEX_EXPORT int32_t VCheckTalk(VArg channel);
HOLVEX_EXPORT void VSetDo(VArg channel, VArg a2, VArg a3);
HOLVEX_EXPORT void VSendPTZCommand(VArg channel, VArg a2, VArg a3, VArg a4, VArg a5);
HOLVEX_EXPORT int32_t VGetDeviceInfo(VArg channel, VArg a2, VArg a3, VArg a4);
HOLVEX_EXPORT void VSetStream(VArg channel, VArg a2);

/* ---- Model-routed calls: the driver is the [type] entry of the model suffix (default 0) ---- */

/* Remembers the model's driver as the digital I/O driver; answers its result. */
HOLVEX_EXPORT int32_t VBeginDIOByIP(VArg model, VArg a2, VArg a3, VArg a4, VArg a5);
/* Digital I/O driver (driver 0 until VBeginDIOByIP chose one). */
HOLVEX_EXPORT void VSetDoByIP(VArg a1, VArg a2);
HOLVEX_EXPORT int32_t VGetDiByIP(VArg a1, VArg a2);
HOLVEX_EXPORT void VEndDIOByIP(void);
HOLVEX_EXPORT int32_t VGetDeviceInfoByModel(VArg model, VArg a2, VArg a3, VArg a4, VArg a5, VArg a6,
                                            VArg a7);
/* Remembers the model's driver as the system-information driver and calls its
 * VInitSysInfo with these five arguments and a sixth argument 0; answers its result. */
HOLVEX_EXPORT int32_t VInitSysInfo(VArg model, VArg a2, VArg a3, VArg a4, VArg a5);
/* System-information driver (driver 0 until VInitSysInfo chose one). */
HOLVEX_EXPORT void VReleaseSysInfo(void);
HOLVEX_EXPORT int32_t VGetSysInfo(VArg a1, VArg a2, VArg a3);
HOLVEX_EXPORT int32_t VSetSysInfo(VArg a1, VArg a2, VArg a3);
HOLVEX_EXPORT int32_t VUpdateSysInfo(void);
HOLVEX_EXPORT int32_t VUpgradeFirmware(VArg a1, VArg a2);
/* The driver's result; -1 when the driver lacks VGetPTZStatus. */
HOLVEX_EXPORT int32_t VGetPTZStatus(VArg model, VArg a2, VArg a3, VArg a4, VArg a5);
HOLVEX_EXPORT int32_t VGetStreamStatus(VArg model, VArg a2, VArg a3, VArg a4, VArg a5);
HOLVEX_EXPORT int32_t VGetStreamStatusNoID(VArg model, VArg a2, VArg a3, VArg a4);

/* ---- Device search ---- */

/* Starts a search that reports to `notifyWindow`: WM_VDFOUND (index of the stored device, 0)
 * for each new device and one WM_VDDONE (0, 0) at the end. Creates the hidden target
 * "Control" on the calling thread, whose event loop must run for the search to progress,
 * and hands it to every driver's VDBegin. Without drivers (or without a Qt application
 * object) WM_VDDONE is posted at once. */
HOLVEX_EXPORT void VDBegin(PlatformHandle notifyWindow);
/* Calls every driver's VDGo(5000) on a worker thread, 200 ms apart, and returns at once.
 * When the worker is done, a 30 s single-shot timer on the hidden target completes the
 * search if some driver never reported its end (WM_VDFOUND again for every stored device,
 * then WM_VDDONE). */
HOLVEX_EXPORT void VDGo(VArg unused);
/* Copies stored device `index`: three texts into buffers of at least VD_TEXT_SIZE bytes
 * (cut to VD_TEXT_SIZE - 1 bytes and always terminated), the three lengths and the two
 * values (int32_t each). Null out-pointers are skipped. 1 done, 0 when index >= the number
 * of stored devices. */
HOLVEX_EXPORT int32_t VDGet(VArg index, VArg textA, VArg lengthA, VArg textB, VArg lengthB,
                            VArg textC, VArg lengthC, VArg valueD, VArg valueE);
/* Ends the search: waits for the worker, removes the hidden target, calls every driver's
 * VDEnd. The devices stay readable with VDGet until the next VDBegin. */
HOLVEX_EXPORT void VDEnd(void);

/* Probes one device. byModel != 0: only the model's driver is asked; answers its result.
 * byModel == 0: the drivers are asked in table order, each with *resultWord reset to its
 * value on entry, until one leaves *resultWord nonzero; answers 0. Drivers are called as
 * VDetectDevice(a1, a2, a3, a4, model, resultWord, a7, 0). When `parent` names a window
 * and the host has a GUI, a "Please Wait" window with `text` (a C string) and animated
 * dots stays on top of it meanwhile (fontFlag != 0: the system font); the calling thread's
 * event loop keeps running then (user input excluded) while a helper thread calls the
 * drivers. Every V call that arrives before it returns is refused (see the top of this
 * file). */
HOLVEX_EXPORT int32_t VDetectDevice(VArg a1, VArg a2, VArg a3, VArg a4, VArg model, VArg resultWord,
                                    VArg a7, VArg byModel, PlatformHandle parent, VArg text,
                                    VArg fontFlag);

#ifdef __cplusplus
}
#endif

#endif /* HOLVEX_H */
