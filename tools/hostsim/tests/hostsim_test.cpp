// Tests of hostsim, the stand-in for the recorder's host program, run under a private Xvfb:
// its window, its log, the camera mask it sends, and how it ends.
// Usage: hostsim_test PATH_TO_HOSTSIM [gtest options]
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/x11_window.h"

extern char** environ;

namespace {

namespace x11 = platform::x11;
using Clock = std::chrono::steady_clock;

// How long anything may take to happen before a test gives up; generous for a loaded
// machine, and never a measure of success.
constexpr std::chrono::milliseconds kWait{20000};

std::string gHostSimPath;

int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Polls `condition` until it holds; false if it does not within kWait.
template <typename Condition>
bool eventually(Condition condition) {
  const Clock::time_point deadline = Clock::now() + kWait;
  while (!condition()) {
    if (remainingMs(deadline) == 0) return false;
    usleep(10000);
  }
  return true;
}

// Environment changes for a child: a value sets the variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// A running hostsim with its standard input, output and error on pipes.
class HostSim {
 public:
  explicit HostSim(const std::vector<std::string>& args, const EnvChanges& env = {}) {
    int in[2];
    int out[2];
    int err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
      posix_spawn_file_actions_addclose(&actions, fd);
    }

    std::vector<std::string> argStrings = {gHostSimPath};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (!env.contains(entry.substr(0, entry.find('=')))) envStrings.push_back(entry);
    }
    for (const auto& [name, value] : env) {
      if (value) envStrings.push_back(name + "=" + *value);
    }
    std::vector<char*> envp;
    for (std::string& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    if (posix_spawn(&pid_, gHostSimPath.c_str(), &actions, nullptr, argv.data(), envp.data()) !=
        0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }

  ~HostSim() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_}) {
      if (fd >= 0) close(fd);
    }
  }

  HostSim(const HostSim&) = delete;
  HostSim& operator=(const HostSim&) = delete;

  bool started() const { return pid_ > 0; }

  void send(std::string_view line, bool newline = true) {
    const std::string text = std::string(line) + (newline ? "\n" : "");
    ASSERT_EQ(write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  void closeInput() {
    close(in_);
    in_ = -1;
  }

  void signal(int number) { kill(pid_, number); }

  // The log lines up to and including the first one that contains `needle`, each without
  // its time stamp (which is checked); empty when no such line comes in time.
  std::vector<std::string> linesUntil(std::string_view needle) {
    std::vector<std::string> seen;
    const Clock::time_point deadline = Clock::now() + kWait;
    for (;;) {
      while (!lines_.empty()) {
        std::string line = std::move(lines_.front());
        lines_.pop_front();
        seen.push_back(stripTimestamp(line));
        if (seen.back().find(needle) != std::string::npos) return seen;
      }
      if (!pump(remainingMs(deadline))) {
        ADD_FAILURE() << "no line with \"" << needle << "\"; output so far:\n" << transcript_;
        return {};
      }
    }
  }

  std::optional<std::string> lineWith(std::string_view needle) {
    std::vector<std::string> seen = linesUntil(needle);
    if (seen.empty()) return std::nullopt;
    return seen.back();
  }

  // The exit status once hostsim has ended and closed its output (1000 + the signal's
  // number when a signal killed it); nothing when it does not end in time.
  std::optional<int> exitStatus() {
    const Clock::time_point deadline = Clock::now() + kWait;
    while (out_ >= 0 || err_ >= 0) {
      if (!pump(remainingMs(deadline))) break;
    }
    int status = 0;
    if (!eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) return std::nullopt;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }

  const std::string& errors() const { return errors_; }
  const std::string& transcript() const { return transcript_; }

 private:
  static std::string stripTimestamp(const std::string& line) {
    // HH:MM:SS.mmm and a space.
    const bool stamped =
        line.size() >= 13 && line[2] == ':' && line[5] == ':' && line[8] == '.' && line[12] == ' ';
    EXPECT_TRUE(stamped) << "log line without a time stamp: " << line;
    return stamped ? line.substr(13) : line;
  }

  // Waits up to `timeoutMs` for output and reads what there is; false on timeout or when
  // both pipes have ended.
  bool pump(int timeoutMs) {
    std::vector<pollfd> fds;
    if (out_ >= 0) fds.push_back({out_, POLLIN, 0});
    if (err_ >= 0) fds.push_back({err_, POLLIN, 0});
    if (fds.empty() || poll(fds.data(), fds.size(), timeoutMs) <= 0) return false;
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(p.fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(p.fd);
        (p.fd == out_ ? out_ : err_) = -1;
        continue;
      }
      transcript_.append(buffer, static_cast<std::size_t>(n));
      if (p.fd == err_) {
        errors_.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      partial_.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t end = partial_.find('\n'); end != std::string::npos;
           end = partial_.find('\n')) {
        lines_.push_back(partial_.substr(0, end));
        partial_.erase(0, end + 1);
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string partial_;
  std::deque<std::string> lines_;
  std::string errors_;
  std::string transcript_;
};

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// The test's own X client: it stands in for the viewer and pokes hostsim's window.
class HostSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = x11::Connection::open();
    ASSERT_TRUE(x_) << "no X display; run under tests/with-xvfb.sh";
  }

  // A top-level window titled `title` (_NET_WM_NAME only, as Qt would also set).
  xcb_window_t createViewer(const std::string& title) {
    xcb_connection_t* c = x_->get();
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x_->root(), 0, 0, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, x_->screen().root_visual, 0, nullptr);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, x_->atoms().netWmName,
                        x_->atoms().utf8String, 8, static_cast<std::uint32_t>(title.size()),
                        title.data());
    xcb_map_window(c, window);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return window;
  }

  // The next host-protocol message that reaches one of this client's windows.
  std::optional<x11::HostMessage> nextHostMessage() {
    xcb_connection_t* c = x_->get();
    const Clock::time_point deadline = Clock::now() + kWait;
    for (;;) {
      while (std::unique_ptr<xcb_generic_event_t, FreeDeleter> event{xcb_poll_for_event(c)}) {
        if (auto message = x11::decodeHostMessage(event.get(), x_->atoms().hostMessage)) {
          return message;
        }
      }
      pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
      if (remainingMs(deadline) == 0 || poll(&p, 1, remainingMs(deadline)) <= 0) {
        return std::nullopt;
      }
    }
  }

  // hostsim's window, once its first log line says it is there.
  xcb_window_t hostWindow(HostSim& sim, const std::string& title = "Karov DVR") {
    if (!sim.lineWith("window ")) return XCB_WINDOW_NONE;
    return x11::findTopLevelWindow(*x_, title);
  }

  std::unique_ptr<x11::Connection> x_;
};

TEST_F(HostSimTest, ShowsItsWindowWithTheTitleAndGeometryAsked) {
  struct Case {
    std::vector<std::string> args;
    std::string title;
    x11::Geometry geometry;
  };
  const Case cases[] = {
      {{}, "Karov DVR", {100, 80, 1024, 768}},
      {{"--title", "大門 DVR", "--geometry", "320x200+30+40"}, "大門 DVR", {30, 40, 320, 200}},
      {{"--title=Host 2", "--geometry=640x480"}, "Host 2", {100, 80, 640, 480}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    HostSim sim(c.args);
    ASSERT_TRUE(sim.started());
    const xcb_window_t window = hostWindow(sim, c.title);
    ASSERT_NE(window, XCB_WINDOW_NONE);
    EXPECT_EQ(x11::windowTitle(*x_, window), c.title);
    const std::optional<x11::Geometry> geometry = x11::windowGeometry(*x_, window);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->x, c.geometry.x);
    EXPECT_EQ(geometry->y, c.geometry.y);
    EXPECT_EQ(geometry->width, c.geometry.width);
    EXPECT_EQ(geometry->height, c.geometry.height);
  }
}

TEST_F(HostSimTest, LogsWhatItReceivesAndAnswersViewerStartedWithTheMask) {
  HostSim sim({"--mask", "0x00ff"});
  const xcb_window_t host = hostWindow(sim);
  ASSERT_NE(host, XCB_WINDOW_NONE);

  // No viewer yet: the answer to 0x3400 finds nobody.
  ASSERT_TRUE(x11::postHostMessage(*x_, {host, 0, 0x3400, 0, 0}));
  EXPECT_EQ(sim.lineWith("received"), "received 0x3400 wParam=0x0 lParam=0x0 (viewer started)");
  EXPECT_EQ(sim.lineWith("Viewer"), "no window titled \"Norvik Viewer\"");

  const xcb_window_t viewer = createViewer("Norvik Viewer");
  ASSERT_TRUE(x11::postHostMessage(*x_, {host, viewer, 0x3400, 1, 2}));
  EXPECT_EQ(sim.lineWith("received"), "received 0x3400 wParam=0x1 lParam=0x2 (viewer started)");
  EXPECT_EQ(sim.lineWith("sent"), "sent 0x3402 wParam=0xff");
  const std::optional<x11::HostMessage> answer = nextHostMessage();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->target, viewer);
  EXPECT_EQ(answer->sender, host);
  EXPECT_EQ(answer->msg, 0x3402u);
  EXPECT_EQ(answer->wParam, 0xffu);
  EXPECT_EQ(answer->lParam, 0u);

  // Other messages are only logged; the last one marks the end of the answers to look at.
  ASSERT_TRUE(x11::postHostMessage(*x_, {host, viewer, 0x3401, 5, 6}));
  ASSERT_TRUE(x11::postHostMessage(*x_, {host, viewer, 0x1234, 0xffffffff, 0x80000000}));
  const std::vector<std::string> lines = sim.linesUntil("received 0x1234");
  const std::vector<std::string> expected = {
      "received 0x3401 wParam=0x5 lParam=0x6 (viewer closed)",
      "received 0x1234 wParam=0xffffffff lParam=0x80000000"};
  EXPECT_EQ(lines, expected);
}

TEST_F(HostSimTest, SendCommandSendsTheMaskOrSaysThereIsNoViewer) {
  HostSim sim({"--viewer-title", "Other Viewer"});
  ASSERT_NE(hostWindow(sim), XCB_WINDOW_NONE);

  createViewer("Norvik Viewer");  // the default title no longer counts
  sim.send("send");
  EXPECT_EQ(sim.lineWith("Viewer"), "no window titled \"Other Viewer\"");

  const xcb_window_t viewer = createViewer("Other Viewer");
  struct Case {
    std::string command;
    std::uint32_t wParam;
    std::string logged;
  };
  const Case cases[] = {
      {"send", 0xffff, "sent 0x3402 wParam=0xffff"},
      {"  send   1234 ", 0x1234, "sent 0x3402 wParam=0x1234"},
      {"send 0xDEADbeef", 0xdeadbeef, "sent 0x3402 wParam=0xdeadbeef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    sim.send(c.command);
    EXPECT_EQ(sim.lineWith("sent"), c.logged);
    const std::optional<x11::HostMessage> message = nextHostMessage();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->target, viewer);
    EXPECT_EQ(message->msg, 0x3402u);
    EXPECT_EQ(message->wParam, c.wParam);
  }

  // Bad commands are reported and change nothing.
  sim.send("send zz");
  sim.send("sendx");
  sim.send("send");
  EXPECT_EQ(sim.lineWith("sent"), "sent 0x3402 wParam=0xffff");
  EXPECT_NE(sim.errors().find("hostsim: bad mask \"zz\""), std::string::npos) << sim.errors();
  EXPECT_NE(sim.errors().find("hostsim: unknown command \"sendx\""), std::string::npos)
      << sim.errors();
}

TEST_F(HostSimTest, SendsTheMaskAtStartWhenTheViewerIsThere) {
  const xcb_window_t viewer = createViewer("Norvik Viewer");
  HostSim sim({"--mask", "3"});
  const xcb_window_t host = hostWindow(sim);
  EXPECT_EQ(sim.lineWith("sent"), "sent 0x3402 wParam=0x3");
  const std::optional<x11::HostMessage> message = nextHostMessage();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->target, viewer);
  EXPECT_EQ(message->sender, host);
  EXPECT_EQ(message->wParam, 3u);
}

TEST_F(HostSimTest, OutlivesTheEndOfInputAndEndsCleanly) {
  struct Case {
    const char* name;
    bool closeInputFirst;
    void (*end)(HostSim&);
  };
  const Case cases[] = {
      {"SIGTERM after the end of input", true, [](HostSim& sim) { sim.signal(SIGTERM); }},
      {"SIGINT after the end of input", true, [](HostSim& sim) { sim.signal(SIGINT); }},
      {"quit", false, [](HostSim& sim) { sim.send("quit"); }},
      {"quit as the last line, without newline", false,
       [](HostSim& sim) {
         sim.send("quit", false);
         sim.closeInput();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostSim sim({});
    const xcb_window_t host = hostWindow(sim);
    ASSERT_NE(host, XCB_WINDOW_NONE);
    if (c.closeInputFirst) {
      sim.closeInput();
      ASSERT_TRUE(x11::postHostMessage(*x_, {host, 0, 0x3401, 0, 0}));
      EXPECT_TRUE(sim.lineWith("received 0x3401"));
    }
    c.end(sim);
    EXPECT_EQ(sim.exitStatus(), 0) << sim.transcript();
    // The server may take a moment after the exit to tear the window down.
    EXPECT_TRUE(eventually([&] { return !x11::windowGeometry(*x_, host); }));
  }
}

TEST(HostSimArguments, RejectsBadArgumentsWithStatus2) {
  const std::vector<std::string> cases[] = {
      {"--mask", "zz"},
      {"--mask", "123456789"},
      {"--mask", ""},
      {"--geometry", "100x"},
      {"--geometry", "0x10+1+1"},
      {"--geometry", "10x10+1"},
      {"--geometry", "10x10-1-1"},
      {"--bogus"},
      {"--title"},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    HostSim sim(args);
    EXPECT_EQ(sim.exitStatus(), 2);
    EXPECT_EQ(sim.errors().rfind("hostsim: ", 0), 0u) << sim.errors();
  }
}

TEST(HostSimArguments, HelpDescribesOptionsAndCommands) {
  HostSim sim({"--help"});
  EXPECT_EQ(sim.exitStatus(), 0);
  for (const char* word : {"--title", "--geometry", "--mask", "--viewer-title", "send HEX", "quit",
                           "0x3400", "0x3401", "0x3402"}) {
    EXPECT_NE(sim.transcript().find(word), std::string::npos) << word;
  }
}

TEST(HostSimArguments, SaysSoWhenThereIsNoDisplay) {
  const EnvChanges cases[] = {{{"DISPLAY", std::nullopt}}, {{"DISPLAY", ":65000"}}};
  for (const EnvChanges& env : cases) {
    SCOPED_TRACE(env.at("DISPLAY").value_or("unset"));
    HostSim sim({}, env);
    EXPECT_EQ(sim.exitStatus(), 1);
    EXPECT_EQ(sim.errors(), "hostsim: cannot open the X display; set DISPLAY or run under Xvfb\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: hostsim_test PATH_TO_HOSTSIM [gtest options]\n");
    return 2;
  }
  gHostSimPath = argv[1];
  // A hostsim that died must fail a test, not kill it through a write to its input.
  signal(SIGPIPE, SIG_IGN);
  return RUN_ALL_TESTS();
}
