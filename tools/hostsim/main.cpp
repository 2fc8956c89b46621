// hostsim: stands in for the recorder's host program. It shows a top-level X11 window with
// the host's title, logs the host-protocol messages it receives and sends the camera mask.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/x11_window.h"

namespace {

namespace x11 = platform::x11;

// The host protocol's messages (data32[0] of the ClientMessage).
constexpr std::uint32_t kViewerStarted = 0x3400;
constexpr std::uint32_t kViewerClosed = 0x3401;
constexpr std::uint32_t kCameraMask = 0x3402;

constexpr int kExitOk = 0;
constexpr int kExitNoDisplay = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage = R"(Usage: hostsim [OPTIONS]

Stands in for the recorder's host program, for people and tests. It shows a top-level X11
window titled like the host, logs every host-protocol message it receives (a ClientMessage
of type "NORVIK_WINDOW_MESSAGE", format 32: message, wParam, lParam, sender window), and
sends the camera mask to the viewer's window as message 0x3402 (wParam = mask, lParam = 0,
sender = hostsim's window).

Options:
  --title TEXT         title of the window, set as _NET_WM_NAME and WM_NAME
                       (default "Karov DVR")
  --geometry WxH+X+Y   size and position of the window (default 1024x768+100+80);
                       WxH alone keeps the default position
  --mask HEX           camera mask sent with 0x3402, 1 to 8 hex digits, "0x" allowed
                       (default ffff)
  --viewer-title TEXT  title of the viewer's top-level window (default "Norvik Viewer")
  --help               show this text and exit
  Options also take the form --name=VALUE.

Log (standard output, one line per event, flushed at once):
  HH:MM:SS.mmm received 0x3400 wParam=0x0 lParam=0x0 (viewer started)
  HH:MM:SS.mmm received 0x3401 wParam=0x0 lParam=0x0 (viewer closed)
  HH:MM:SS.mmm sent 0x3402 wParam=0xffff
  HH:MM:SS.mmm no window titled "Norvik Viewer"
  The first line names hostsim's own window.

The mask is sent at start when the viewer's window already exists, whenever 0x3400
arrives, and on request.

Commands on standard input, one a line:
  send       send 0x3402 with the mask now
  send HEX   send 0x3402 with HEX as wParam
  quit       end hostsim
The end of standard input does not end hostsim; "quit", SIGTERM, SIGINT or closing the
window does.

Exit status: 0 when ended as above; 1 when the X display cannot be opened or is lost;
2 for bad arguments.
)";

// The defaults match those in the usage text.
struct Options {
  std::string title = "Karov DVR";
  std::string viewerTitle = "Norvik Viewer";
  int width = 1024;
  int height = 768;
  int x = 100;
  int y = 80;
  std::uint32_t mask = 0xffff;
};

// Hex digits with an optional 0x, at most 32 bits.
std::optional<std::uint32_t> parseHex(std::string_view text) {
  // The prefix is removed before the length check, so "0x" plus eight digits is allowed while "0x"
  // alone is empty and refused. from_chars must use every character, so "12g" fails. Eight hex
  // digits always fit in 32 bits.
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Takes a decimal number from the front of `text`; X sizes and positions are 16-bit.
bool takeNumber(std::string_view& text, int& value, int minimum) {
  // A minus sign parses, but minimum then refuses it. The 32767 bound keeps every size and
  // position inside the 16-bit fields of xcb_create_window. text advances only on success.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || value < minimum || value > 32767) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

bool takeChar(std::string_view& text, char c) {
  if (!text.starts_with(c)) return false;
  text.remove_prefix(1);
  return true;
}

// WxH is required. +X+Y is optional, but if present both parts must be there with nothing after
// them: "800x600+10+20" and "800x600" parse, "800x600+10" fails. options changes only when the
// whole text parses.
bool parseGeometry(std::string_view text, Options& options) {
  int width = 0;
  int height = 0;
  if (!takeNumber(text, width, 1) || !takeChar(text, 'x') || !takeNumber(text, height, 1)) {
    return false;
  }
  int x = options.x;
  int y = options.y;
  if (!text.empty() && !(takeChar(text, '+') && takeNumber(text, x, 0) && takeChar(text, '+') &&
                         takeNumber(text, y, 0) && text.empty())) {
    return false;
  }
  options.width = width;
  options.height = height;
  options.x = x;
  options.y = y;
  return true;
}

struct Arguments {
  Options options;
  bool help = false;
  std::string error;  // empty when the arguments are good
};

Arguments parseArguments(int argc, char** argv) {
  Arguments parsed;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      parsed.help = true;
      return parsed;
    }
    std::string_view name = arg;
    std::optional<std::string_view> value;
    // Only a "--" argument is split, at its first '=', so a value may itself contain '='.
    if (const std::size_t equals = arg.find('='); arg.starts_with("--") && equals != arg.npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
    }
    // The first unknown argument ends parsing.
    if (name != "--title" && name != "--geometry" && name != "--mask" && name != "--viewer-title") {
      parsed.error = "unknown argument \"" + std::string(arg) + "\"";
      return parsed;
    }
    if (!value) {
      if (i + 1 >= argc) {
        parsed.error = std::string(name) + " needs a value";
        return parsed;
      }
      // The next argument is taken as the value even when it starts with "--": "--title --mask"
      // sets the title to "--mask".
      value = argv[++i];
    }
    Options& o = parsed.options;
    if (name == "--title") {
      o.title = *value;
    } else if (name == "--viewer-title") {
      o.viewerTitle = *value;
    } else if (name == "--geometry") {
      if (!parseGeometry(*value, o)) {
        parsed.error = "bad --geometry \"" + std::string(*value) + "\"; expected WxH+X+Y or WxH";
        return parsed;
      }
    } else if (const std::optional<std::uint32_t> mask = parseHex(*value)) {
      o.mask = *mask;
    } else {
      parsed.error = "bad --mask \"" + std::string(*value) + "\"; expected 1 to 8 hex digits";
      return parsed;
    }
  }
  return parsed;
}

// One log line on standard output, stamped with the local time, flushed at once so a
// reader on a pipe sees it as it happens.
void logLine(const std::string& text) {
  // Wall-clock time converted to local time; the milliseconds are truncated from the nanoseconds.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  std::printf("%02d:%02d:%02d.%03ld %s\n", local.tm_hour, local.tm_min, local.tm_sec,
              now.tv_nsec / 1000000, text.c_str());
  std::fflush(stdout);
}

std::string hex(std::uint32_t value) {
  // Sixteen bytes hold "0x", eight hex digits and the NUL.
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

// xcb answers events and replies in malloc'd memory, which free releases.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// Owns its own window and borrows the connection, which must outlive it. createWindow must run
// before greetViewer and run, since both use window_ as the sender.
class HostSim {
 public:
  HostSim(const x11::Connection& connection, Options options)
      : connection_(connection), options_(std::move(options)) {}

  // Destroys the window and flushes, so the window is gone even when run ended on a signal.
  ~HostSim() {
    if (window_ != XCB_WINDOW_NONE) {
      xcb_destroy_window(connection_.get(), window_);
      xcb_flush(connection_.get());
    }
  }

  HostSim(const HostSim&) = delete;
  HostSim& operator=(const HostSim&) = delete;

  // Interns WM_PROTOCOLS and WM_DELETE_WINDOW first; handleEvent compares against them to see the
  // close button.
  void createWindow() {
    xcb_connection_t* c = connection_.get();
    const xcb_screen_t& screen = connection_.screen();
    wmProtocols_ = x11::internAtom(c, "WM_PROTOCOLS");
    wmDeleteWindow_ = x11::internAtom(c, "WM_DELETE_WINDOW");

    window_ = xcb_generate_id(c);
    const std::uint32_t background = screen.white_pixel;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen.root,
                      static_cast<std::int16_t>(options_.x), static_cast<std::int16_t>(options_.y),
                      static_cast<std::uint16_t>(options_.width),
                      static_cast<std::uint16_t>(options_.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen.root_visual, XCB_CW_BACK_PIXEL, &background);
    setTitle(options_.title);

    static constexpr char kClass[] = "hostsim\0Hostsim";  // instance and class, NUL-separated
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof kClass, kClass);

    // WM_SIZE_HINTS: flags, x, y, width, height, then 13 fields left unset. USPosition and
    // USSize ask a window manager to keep the position and size we were given.
    constexpr std::uint32_t kUsPosition = 1;
    constexpr std::uint32_t kUsSize = 2;
    constexpr std::uint32_t kPPosition = 4;
    constexpr std::uint32_t kPSize = 8;
    // 18 32-bit words. The five given are flags, x, y, width and height, and aggregate
    // initialisation zeroes the other 13.
    std::uint32_t hints[18] = {
        kUsPosition | kUsSize | kPPosition | kPSize, static_cast<std::uint32_t>(options_.x),
        static_cast<std::uint32_t>(options_.y), static_cast<std::uint32_t>(options_.width),
        static_cast<std::uint32_t>(options_.height)};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, std::size(hints), hints);

    // The window announces WM_DELETE_WINDOW only when both atoms were interned; otherwise a close
    // request could not be recognised.
    if (wmProtocols_ != XCB_ATOM_NONE && wmDeleteWindow_ != XCB_ATOM_NONE) {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, wmProtocols_, XCB_ATOM_ATOM, 32, 1,
                          &wmDeleteWindow_);
    }
    xcb_map_window(c, window_);
    // A round trip, so the window and its title exist for every other client by the time
    // the line below says so.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    logLine("window " + hex(window_) + " titled \"" + options_.title + "\" at " +
            std::to_string(options_.width) + "x" + std::to_string(options_.height) + "+" +
            std::to_string(options_.x) + "+" + std::to_string(options_.y));
  }

  // At start the mask goes only to a viewer that is already there; no viewer is normal.
  void greetViewer() {
    const xcb_window_t viewer = x11::findTopLevelWindow(connection_, options_.viewerTitle);
    if (viewer != XCB_WINDOW_NONE) sendMaskTo(viewer, options_.mask);
  }

  // Runs until quit, a signal, the window being closed or the display being lost.
  int run(int signalFd) {
    // The standard-input entry is last, so it can be dropped at the end of input and the others
    // stay at their indices.
    std::vector<pollfd> fds = {{xcb_get_file_descriptor(connection_.get()), POLLIN, 0},
                               {signalFd, POLLIN, 0},
                               {STDIN_FILENO, POLLIN, 0}};
    while (!quit_) {
      // Replies waited for while handling a command may have queued events; they must be
      // handled before sleeping, since poll() does not see them any more.
      while (std::unique_ptr<xcb_generic_event_t, FreeDeleter> event{
          xcb_poll_for_event(connection_.get())}) {
        handleEvent(*event);
        if (quit_) return kExitOk;
      }
      // Checked after the queue is drained, so events that arrived before an error are still
      // handled and logged.
      if (!connection_.healthy()) {
        std::fprintf(stderr, "hostsim: lost the X display\n");
        return kExitNoDisplay;
      }
      // Sends the requests queued while handling events, such as a mask message, before poll()
      // blocks.
      xcb_flush(connection_.get());

      // A timeout of -1 waits without limit; an interrupted poll() is simply retried.
      if (poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        std::perror("hostsim: poll");
        return kExitNoDisplay;
      }
      // Any pending SIGTERM or SIGINT ends the run with status 0; the signalfd is not read.
      if (fds[1].revents & POLLIN) return kExitOk;
      // revents also reports a hangup, which read() turns into end of input. The entry is then
      // dropped, so a closed input cannot wake poll() again and again.
      if (fds.size() > 2 && fds[2].revents != 0 && !readCommands()) fds.pop_back();
    }
    return kExitOk;
  }

 private:
  void setTitle(const std::string& title) {
    xcb_connection_t* c = connection_.get();
    const x11::Atoms& atoms = connection_.atoms();
    const auto length = static_cast<std::uint32_t>(title.size());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, atoms.netWmName, atoms.utf8String, 8,
                        length, title.data());
    // WM_NAME as STRING is Latin-1; a title beyond ASCII is stored as UTF8_STRING, as
    // current toolkits do, so the bytes stay the same in both properties.
    bool ascii = true;
    // Any byte of 0x80 or above marks the title as beyond ASCII.
    for (unsigned char ch : title) ascii = ascii && ch < 0x80;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME,
                        ascii ? xcb_atom_t{XCB_ATOM_STRING} : atoms.utf8String, 8, length,
                        title.data());
  }

  // Host-protocol messages are logged, and 0x3400 also sends the default mask. Of other events,
  // only a WM_DELETE_WINDOW request ends the loop. Masking with 0x7f clears the bit X sets on
  // events sent by another client, so a close request forwarded by a window manager still matches.
  void handleEvent(const xcb_generic_event_t& event) {
    if (const std::optional<x11::HostMessage> message =
            x11::decodeHostMessage(&event, connection_.atoms().hostMessage)) {
      std::string line = "received " + hex(message->msg) + " wParam=" + hex(message->wParam) +
                         " lParam=" + hex(message->lParam);
      if (message->msg == kViewerStarted) line += " (viewer started)";
      if (message->msg == kViewerClosed) line += " (viewer closed)";
      logLine(line);
      if (message->msg == kViewerStarted) sendMask(options_.mask);
      return;
    }
    if ((event.response_type & 0x7f) != XCB_CLIENT_MESSAGE) return;
    const auto& client = reinterpret_cast<const xcb_client_message_event_t&>(event);
    if (client.type == wmProtocols_ && client.format == 32 &&
        client.data.data32[0] == wmDeleteWindow_) {
      quit_ = true;
    }
  }

  // Looks up the viewer's window each time, since the viewer may have started or closed since the
  // last send.
  void sendMask(std::uint32_t mask) {
    const xcb_window_t viewer = x11::findTopLevelWindow(connection_, options_.viewerTitle);
    if (viewer == XCB_WINDOW_NONE) {
      logLine("no window titled \"" + options_.viewerTitle + "\"");
      return;
    }
    sendMaskTo(viewer, mask);
  }

  void sendMaskTo(xcb_window_t viewer, std::uint32_t mask) {
    // Addressed to the viewer, with hostsim's window as the sender, the mask as wParam and 0 as
    // lParam.
    if (!x11::postHostMessage(connection_, {viewer, window_, kCameraMask, mask, 0})) {
      logLine("could not send " + hex(kCameraMask) + " to window " + hex(viewer));
      return;
    }
    logLine("sent " + hex(kCameraMask) + " wParam=" + hex(mask));
  }

  // Reads what standard input has and runs the complete lines; false at its end, after
  // running a last line that had no newline.
  bool readCommands() {
    char buffer[4096];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    // An interrupted or empty read keeps standard input open.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) {
      // At the end of input, a last line that had no newline is run before standard input is
      // dropped.
      if (!pending_.empty()) runCommand(std::exchange(pending_, {}));
      return false;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
    // Stops at quit, so lines after it are never run.
    for (std::size_t end = pending_.find('\n'); end != std::string::npos && !quit_;
         end = pending_.find('\n')) {
      const std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      runCommand(line);
    }
    return true;
  }

  // Splits on spaces, tabs and carriage returns, so a CRLF line like "send ff" still works. Blank
  // lines are ignored. A bad command prints a message on standard error and leaves the run going.
  void runCommand(std::string_view line) {
    std::vector<std::string_view> words;
    while (!line.empty()) {
      const std::size_t start = line.find_first_not_of(" \t\r");
      if (start == line.npos) break;
      line.remove_prefix(start);
      // find_first_of answers npos when no separator is left; min turns that into the rest of the
      // line.
      const std::size_t end = std::min(line.find_first_of(" \t\r"), line.size());
      words.push_back(line.substr(0, end));
      line.remove_prefix(end);
    }
    if (words.empty()) return;
    if (words[0] == "quit" && words.size() == 1) {
      quit_ = true;
      return;
    }
    if (words[0] == "send" && words.size() <= 2) {
      if (words.size() == 1) {
        sendMask(options_.mask);
        return;
      }
      if (const std::optional<std::uint32_t> mask = parseHex(words[1])) {
        sendMask(*mask);
        return;
      }
      std::fprintf(stderr, "hostsim: bad mask \"%.*s\"; expected 1 to 8 hex digits\n",
                   static_cast<int>(words[1].size()), words[1].data());
      return;
    }
    std::fprintf(stderr, "hostsim: unknown command \"%.*s\"; commands: send [HEX], quit\n",
                 static_cast<int>(words[0].size()), words[0].data());
  }

  const x11::Connection& connection_;
  const Options options_;
  xcb_window_t window_ = XCB_WINDOW_NONE;
  xcb_atom_t wmProtocols_ = XCB_ATOM_NONE;
  xcb_atom_t wmDeleteWindow_ = XCB_ATOM_NONE;
  std::string pending_;  // standard input after the last complete line
  bool quit_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  const Arguments arguments = parseArguments(argc, argv);
  if (arguments.help) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (!arguments.error.empty()) {
    std::fprintf(stderr, "hostsim: %s\nTry \"hostsim --help\".\n", arguments.error.c_str());
    return kExitUsage;
  }

  // Taken through a signalfd, so a signal ends the loop like "quit" and the window is
  // destroyed on the way out.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // Signals are blocked before the signalfd exists, so SIGTERM and SIGINT wait in the descriptor
  // instead of ending the process.
  if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) {
    std::perror("hostsim: sigprocmask");
    return kExitNoDisplay;
  }
  const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
  if (signalFd < 0) {
    std::perror("hostsim: signalfd");
    return kExitNoDisplay;
  }

  const std::unique_ptr<x11::Connection> connection = x11::Connection::open();
  if (!connection) {
    std::fprintf(stderr, "hostsim: cannot open the X display; set DISPLAY or run under Xvfb\n");
    close(signalFd);
    return kExitNoDisplay;
  }

  // The scope destroys sim, and with it the window, before the signalfd is closed and the
  // connection is released.
  int status = kExitOk;
  {
    HostSim sim(*connection, arguments.options);
    sim.createWindow();
    sim.greetViewer();
    status = sim.run(signalFd);
  }
  close(signalFd);
  return status;
}
