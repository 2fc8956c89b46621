// Top-level windows found by title and the host-window protocol over X11: a ClientMessage
// of the type atom "NORVIK_WINDOW_MESSAGE" with format 32 carries
// data32[0] = message, data32[1] = wParam, data32[2] = lParam, data32[3] = the sender's
// window (0 when it has none). Without an X11 display every lookup finds nothing and every
// send fails quietly.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/export.h"

class QWidget;

namespace platform {

using XWindow = std::uint32_t;  // an X11 window id; 0 = none

struct WindowRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

/// Finds a top-level window whose title is exactly `title` (UTF-8): through
/// _NET_CLIENT_LIST when a window manager publishes it, otherwise by walking the window
/// tree two levels below the root; the title is _NET_WM_NAME, else WM_NAME. An empty title
/// matches a window whose title is empty. 0 when none or when there is no display.
PLATFORM_EXPORT XWindow findTopLevelWindow(const std::string& title);

/// The window's rectangle in root (screen) coordinates; nothing when it does not exist.
PLATFORM_EXPORT std::optional<WindowRect> windowRect(XWindow window);

/// Sends the host-protocol message to `window` (as a post: it does not wait).
/// False without a display or when the window does not exist.
PLATFORM_EXPORT bool postHostMessage(XWindow window, std::uint32_t msg, std::uint32_t wParam,
                                     std::uint32_t lParam, XWindow sender = 0);

/// The received form of a host-protocol message.
struct HostMessage {
  XWindow target = 0;
  XWindow sender = 0;
  std::uint32_t msg = 0;
  std::uint32_t wParam = 0;
  std::uint32_t lParam = 0;
};

/// Delivers host-protocol ClientMessages that reach `widget`'s native window to
/// `handler`, on the GUI thread. Installs one native event filter for the application;
/// the registration ends when the widget is destroyed. Does nothing off X11.
PLATFORM_EXPORT void receiveHostMessages(QWidget* widget,
                                         std::function<void(const HostMessage&)> handler);

/// The native X11 window of a top-level widget (0 off X11).
PLATFORM_EXPORT XWindow nativeWindow(QWidget* widget);

}  // namespace platform
