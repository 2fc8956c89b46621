// Start-up and end of the viewer.
#include "norvik/app/playback_app.h"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>

#include <utility>

#include "norvik/app/play_frame.h"
#include "norvik/dialogs/db_error_box.h"
#include "norvik/imaging/image.h"
#include "norvik/playback/main_play.h"
#include "norvik/resources/strings.h"
#include "platform/debug.h"
#include "platform/host_window.h"

namespace norvik {
namespace {

// The address of the live application object. The constructor sets it, and the destructor clears
// it only while it still points at that object.
CPlaybackApp* g_app = nullptr;

}  // namespace

// An empty path falls back to the running program's own path before the paths are derived from it.
CPlaybackApp::CPlaybackApp(std::string programPath)
    : paths_(deriveAppPaths(programPath.empty() ? currentProgramPath() : programPath)) {
  g_app = this;
}

CPlaybackApp::~CPlaybackApp() {
  // The top-level window, and with it the main playback window, is destroyed explicitly while
  // instance() still returns this object.
  frame_.reset();
  if (g_app == this) g_app = nullptr;
}

CPlaybackApp* CPlaybackApp::instance() { return g_app; }

InitResult CPlaybackApp::initInstance() {
  // One viewer at a time: the title is the key. The running one is left untouched.
  if (platform::findTopLevelWindow(strings::kAppTitle) != 0) return InitResult::kAlreadyRunning;

  settings_ = ProgramSettings::read(paths_);
  const SkinSettings skin = SkinSettings::read(paths_);

  // The bitmap path is the program directory joined to the skin's panel entry. A missing or
  // undecodable file gives a null QImage, whose zero size ends start-up at the check below.
  const std::optional<Image> panelBitmap = Image::fromBmpFile(paths_.programDir + skin.panel);
  const QImage panelImage = panelBitmap ? panelBitmap->toQImage() : QImage();
  platform::debugPrintf("%d x %d\n", panelImage.width(), panelImage.height());
  // Ends before any window is made, so a failed start leaves no top-level widget behind.
  if (panelImage.width() <= 0 || panelImage.height() <= 0) return InitResult::kPanelUnreadable;
  panel_ = QPixmap::fromImage(panelImage);

  frame_ = std::make_unique<CPlayFrame>(*this);

  // The host is found by the title from the settings. When the host is absent or its rectangle
  // cannot be read, the frame is centred instead: on a 1920 x 1080 screen it goes to (448, 156).
  const platform::XWindow host = platform::findTopLevelWindow(settings_.hostWindowTitle);
  std::optional<platform::WindowRect> hostRect;
  if (host != 0) hostRect = platform::windowRect(host);
  if (hostRect) {
    frame_->move(hostRect->x, hostRect->y);
  } else {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    frame_->move(screen.width() / 2 - CPlayFrame::kWidth / 2,
                 screen.height() / 2 - CPlayFrame::kHeight / 2);
  }
  frame_->show();

  // The search dialogs read the host's camera mask as it is when they open.
  SearchHost searchHost;
  searchHost.cameraMask = [this] { return cameraMask(); };
  searchHost.rememberSearch = rememberSearch();
  searchHost.databaseError = [this](const DaoError& error) { showDatabaseError(error); };
  mainPlay_ = new CMainPlay;
  // The geometry is the panel's own size at the client origin. A panel larger than the client area
  // is therefore cut at the border.
  mainPlay_->Create(frame_->client(), panel_, QRect(0, 0, panel_.width(), panel_.height()), skin,
                    paths_, std::move(searchHost));

  if (host != 0) {
    // Posted only when the host was found at start, with the frame's native window as the last
    // argument.
    platform::postHostMessage(host, kMsgViewerStarted, 0, 0, platform::nativeWindow(frame_.get()));
  }
  return InitResult::kRunning;
}

void CPlaybackApp::showDatabaseError(const DaoError& error) const {
  norvik::showDatabaseError(frame_.get(), hostWindowTitle(), error);
}

void CPlaybackApp::exitInstance() {
  // The host is looked up again at exit, so a host that appeared after start-up is told as well.
  // Without a frame, 0 is sent as the window.
  const platform::XWindow host = platform::findTopLevelWindow(settings_.hostWindowTitle);
  if (host != 0) {
    platform::postHostMessage(host, kMsgViewerClosed, 0, 0,
                              frame_ ? platform::nativeWindow(frame_.get()) : 0);
  }
}

}  // namespace norvik
