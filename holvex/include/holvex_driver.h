/* The contract a camera-driver plug-in implements for Holvex.
 *
 * A driver is a shared library named in Holvex.ini. It exports, as plain C functions, each
 * V function below that it supports; Holvex looks every entry point up by name on first use
 * and treats a missing one as "not supported". Every argument Holvex passes through
 * unchanged is pointer-sized (intptr_t), so strings, windows and out-pointers survive on
 * x86-64; results are 32-bit. Holvex calls with the channel (0..129) or the model string
 * first, in the order and counts given here.
 *
 * Windows are platform message-target handles (PlatformHandle). A driver posts to one with
 * PlatformPostMessage(handle, message, wParam, lParam) from libPlatformUi.so (platform/
 * message.h), which it may call from any thread.
 *
 * A driver reports its video and audio to Quenda directly (quenda.h), one slot per channel;
 * Holvex takes no part in that. */
#ifndef HOLVEX_DRIVER_H
#define HOLVEX_DRIVER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef intptr_t VArg;          /* an argument passed through unchanged */
typedef uintptr_t PlatformHandle; /* a platform message target; 0 = none */

/* Messages. */
#define WM_VNOTYPE 0x4E6 /* Holvex -> host: VConnect's model is not in [type]; wParam = channel */
#define WM_VDFOUND 0x591 /* driver -> Holvex's hidden window: wParam = the driver's device
                          * number, lParam = the driver id its VDBegin answered;
                          * Holvex -> host: wParam = index of the stored device, lParam = 0 */
#define WM_VDDONE 0x592  /* driver -> Holvex's hidden window: its search ended;
                          * Holvex -> host: the whole search ended (0, 0) */

/* Capacity of each text of a detected device (VDGet). */
#define VD_TEXT_SIZE 100

/* ---- Driver-wide entry points ---- */
typedef int32_t (*VInitialFn)(VArg window, VArg a2, VArg a3, VArg a4);
typedef int32_t (*VReleaseFn)(void);
typedef int32_t (*VDisconnectAllFn)(void);
typedef int32_t (*VSetHWndFn)(VArg window);
typedef int32_t (*VInitSysInfoFn)(VArg model, VArg a2, VArg a3, VArg a4, VArg a5, VArg zero);
typedef int32_t (*VReleaseSysInfoFn)(void);
typedef int32_t (*VGetSysInfoFn)(VArg a1, VArg a2, VArg a3);
typedef int32_t (*VSetSysInfoFn)(VArg a1, VArg a2, VArg a3);
typedef int32_t (*VUpdateSysInfoFn)(void);
typedef int32_t (*VUpgradeFirmwareFn)(VArg a1, VArg a2);
typedef int32_t (*VGetDeviceInfoByModelFn)(VArg model, VArg a2, VArg a3, VArg a4, VArg a5,
                                           VArg a6, VArg a7);
typedef int32_t (*VBeginDIOByIPFn)(VArg model, VArg a2, VArg a3, VArg a4, VArg a5);
typedef int32_t (*VSetDoByIPFn)(VArg a1, VArg a2);
typedef int32_t (*VGetDiByIPFn)(VArg a1, VArg a2);
typedef int32_t (*VEndDIOByIPFn)(void);
typedef int32_t (*VGetPTZStatusFn)(VArg model, VArg a2, VArg a3, VArg a4, VArg a5);
typedef int32_t (*VGetStreamStatusFn)(VArg model, VArg a2, VArg a3, VArg a4, VArg a5);
typedef int32_t (*VGetStreamStatusNoIDFn)(VArg model, VArg a2, VArg a3, VArg a4);

/* Device search: VDBegin answers a driver id 0..31 (or -1: not searching); the driver then
 * posts WM_VDFOUND (its device number, its id) for each device and WM_VDDONE at the end to
 * `hiddenWindow`. VDGet fills one device: three texts of at most *lengthX bytes (preset to
 * VD_TEXT_SIZE), and two numbers; nonzero when it filled it. */
typedef int32_t (*VDBeginFn)(VArg hiddenWindow);
typedef int32_t (*VDGoFn)(VArg timeoutMs);
typedef int32_t (*VDGetFn)(VArg device, VArg textA, VArg lengthA, VArg textB, VArg lengthB,
                           VArg textC, VArg lengthC, VArg valueD, VArg valueE);
typedef int32_t (*VDEndFn)(void);
typedef int32_t (*VDetectDeviceFn)(VArg a1, VArg a2, VArg a3, VArg a4, VArg model,
                                   VArg resultWord, VArg a7, VArg zero);

/* ---- Channel entry points (channel first) ---- */
/* VConnect: the host's 19 arguments (a3 = model string, a17 = a window for WM_VNOTYPE)
 * followed by a 20th argument that Holvex always passes as 0. */
typedef int32_t (*VConnectFn)(VArg channel, VArg a2, VArg model, VArg a4, VArg a5, VArg a6,
                              VArg a7, VArg a8, VArg a9, VArg a10, VArg a11, VArg a12, VArg a13,
                              VArg a14, VArg a15, VArg a16, VArg notifyWindow, VArg a18,
                              VArg a19, VArg zero);
typedef int32_t (*VDisconnectFn)(VArg channel);
typedef int32_t (*VGetJPEGFn)(VArg channel, VArg a2, VArg a3);
typedef int32_t (*VGetBMPFn)(VArg channel, VArg a2, VArg a3, VArg a4, VArg a5, VArg a6, VArg a7);
typedef int32_t (*VGetBMPRGBFn)(VArg channel, VArg a2, VArg a3, VArg a4, VArg a5, VArg a6);
typedef int32_t (*VBeginDecodeFn)(VArg channel, VArg a2);
typedef int32_t (*VEndDecodeFn)(VArg channel, VArg a2);
typedef int32_t (*VSyncFn)(VArg channel);
typedef int32_t (*VSetDisplayHWndFn)(VArg channel, VArg window);
typedef int32_t (*VSetAudioVolumeFn)(VArg channel, VArg volume);
typedef int32_t (*VBeginRecordFn)(VArg channel, VArg a2, VArg a3, VArg a4, VArg a5, VArg a6);
typedef int32_t (*VEndRecordFn)(VArg channel);
typedef int32_t (*VMoveCameraFn)(VArg channel, VArg a2, VArg a3, VArg a4);
typedef int32_t (*VGetResolutionFn)(VArg channel, VArg a2, VArg a3);
typedef int32_t (*VGetSnapShotFn)(VArg channel, VArg a2, VArg a3);
typedef int32_t (*VSaveSnapShotFn)(VArg channel, VArg a2);
typedef int32_t (*VSetRecordFn)(VArg channel, VArg a2);
typedef int32_t (*VBeginTalkFn)(VArg channel);
typedef int32_t (*VEndTalkFn)(VArg channel);
typedef int32_t (*VCheckTalkFn)(VArg channel);
typedef int32_t (*VSetDoFn)(VArg channel, VArg a2, VArg a3);
typedef int32_t (*VSendPTZCommandFn)(VArg channel, VArg a2, VArg a3, VArg a4, VArg a5);
typedef int32_t (*VGetDeviceInfoFn)(VArg channel, VArg a2, VArg a3, VArg a4);
typedef int32_t (*VSetStreamFn)(VArg channel, VArg a2);

/* From libPlatformUi.so: post a message to a platform target; 1 done, 0 no such target. */
int PlatformPostMessage(uintptr_t handle, uint32_t msg, uintptr_t wParam, intptr_t lParam);

#ifdef __cplusplus
}
#endif

#endif /* HOLVEX_DRIVER_H */
