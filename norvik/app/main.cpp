// Norvik: the recorder's playback viewer.
#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include "norvik/app/playback_app.h"
#include "norvik/resources/fonts.h"
#include "norvik/resources/language.h"

namespace {

// The two ends of a socket pair. The signal handler writes into [1] and the Qt notifier reads [0].
// Both stay -1 until quitOnSignals makes the pair.
int g_signalPipe[2] = {-1, -1};

// Runs in signal context, so it does nothing but write one byte. The quit itself happens later on
// the GUI thread, when the notifier sees that byte.
void onTerminate(int) {
  const char byte = 1;
  ssize_t ignored = ::write(g_signalPipe[1], &byte, 1);
  (void)ignored;
}

// SIGTERM and SIGINT close the viewer the ordinary way, so the host still hears 0x3401.
void quitOnSignals(QApplication& app) {
  // When the pair cannot be made, no handlers are installed and SIGTERM and SIGINT keep their
  // default action.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
    char byte = 0;
    // Reads the byte so the notifier does not fire again for the same signal.
    ssize_t ignored = ::read(g_signalPipe[0], &byte, 1);
    (void)ignored;
    app.quit();
  });
  struct sigaction sa {};
  sa.sa_handler = onTerminate;
  sigemptyset(&sa.sa_mask);
  // SA_RESTART lets system calls interrupted by the signal resume instead of failing.
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication qapp(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Norvik Viewer"));
  norvik::applyViewerFont(qapp);
  norvik::applyViewerLanguage(qapp);
  quitOnSignals(qapp);

  norvik::CPlaybackApp app;
  // Both failure results return before the event loop, so exitInstance is not reached and no
  // 0x3401 is posted.
  switch (app.initInstance()) {
    case norvik::InitResult::kAlreadyRunning:
      return 0;
    case norvik::InitResult::kPanelUnreadable:
      return 1;
    case norvik::InitResult::kRunning:
      break;
  }
  const int rc = QApplication::exec();
  // Runs after the loop returns, also when a signal quit it, so a host that is found still hears
  // 0x3401.
  app.exitInstance();
  return rc;
}
