// The Qt-free X11 side of the host-window protocol: a connection with the atoms it needs,
// top-level windows found by title, their rectangles, and host-protocol ClientMessages.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::x11 {

/// The ClientMessage type of the host protocol (format 32; data32[0] = message,
/// data32[1] = wParam, data32[2] = lParam, data32[3] = the sender's window or 0).
inline constexpr std::string_view kHostMessageAtomName = "NORVIK_WINDOW_MESSAGE";

/// The atoms the lookups and the protocol use, interned once per connection.
struct Atoms {
  xcb_atom_t hostMessage = XCB_ATOM_NONE;
  xcb_atom_t netWmName = XCB_ATOM_NONE;
  xcb_atom_t utf8String = XCB_ATOM_NONE;
  xcb_atom_t netClientList = XCB_ATOM_NONE;
};

/// An open X11 connection with its default screen and the protocol's atoms. xcb
/// connections are thread-safe, and a Connection does not change after it is opened, so
/// one Connection may serve several threads.
class Connection {
 public:
  /// Connects to `displayName` (nullptr: $DISPLAY); nullptr when that fails.
  static std::unique_ptr<Connection> open(const char* displayName = nullptr);

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* get() const { return connection_; }
  /// The default screen (its root window, root visual, black and white pixels).
  const xcb_screen_t& screen() const { return *screen_; }
  xcb_window_t root() const { return screen_->root; }
  const Atoms& atoms() const { return atoms_; }

  /// False once the connection has failed (the server went away, a protocol error).
  bool healthy() const;

  /// Drops queued events and errors: for a connection that only asks and sends, so
  /// events nobody reads (MappingNotify goes to every client) do not pile up.
  void discardEvents() const;

 private:
  Connection(xcb_connection_t* connection, const xcb_screen_t* screen);

  xcb_connection_t* connection_ = nullptr;
  const xcb_screen_t* screen_ = nullptr;
  Atoms atoms_;
};

/// Interns `name`, creating the atom if needed; XCB_ATOM_NONE on failure.
xcb_atom_t internAtom(xcb_connection_t* connection, std::string_view name);

/// The window's title: _NET_WM_NAME when it is set as UTF8_STRING, else WM_NAME as its
/// bytes are stored. Nothing when neither is set or the window does not exist; a title
/// that is set but empty is an empty string.
std::optional<std::string> windowTitle(const Connection& connection, xcb_window_t window);

/// The first top-level window whose title (as windowTitle reads it) is exactly `title`,
/// byte for byte. Candidates are the windows in the root's _NET_CLIENT_LIST when a window
/// manager publishes it, otherwise the root's children and their children (a reparenting
/// window manager puts the client one level below its frame). A window without any
/// title never matches, not even "". XCB_WINDOW_NONE when nothing matches.
xcb_window_t findTopLevelWindow(const Connection& connection, std::string_view title);

/// A window's rectangle; x and y are the position of its origin in root coordinates.
struct Geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

/// The window's rectangle in root coordinates; nothing when it is not a window.
std::optional<Geometry> windowGeometry(const Connection& connection, xcb_window_t window);

/// One host-protocol message: where it goes (or went) and what it carries.
struct HostMessage {
  xcb_window_t target = XCB_WINDOW_NONE;
  xcb_window_t sender = XCB_WINDOW_NONE;
  std::uint32_t msg = 0;
  std::uint32_t wParam = 0;
  std::uint32_t lParam = 0;
};

/// Sends `message` to `message.target` as a ClientMessage with no event mask, which X
/// delivers to the client that created the window. Waits until the server has checked
/// the request; false when the target is not an existing window.
bool postHostMessage(const Connection& connection, const HostMessage& message);

/// The host-protocol message carried by `event`, or nothing when `event` is not a
/// ClientMessage of type `hostMessageAtom` with format 32.
std::optional<HostMessage> decodeHostMessage(const xcb_generic_event_t* event,
                                             xcb_atom_t hostMessageAtom);

}  // namespace platform::x11
