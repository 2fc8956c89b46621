// norvik-tour: starts the viewer in-process on a program folder, as Norvik does, and drives a
// scripted session over a demo index through real clicks, saving a screenshot of every step.
#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "norvik/app/play_frame.h"
#include "norvik/app/playback_app.h"
#include "norvik/dialogs/advanced_search_dlg.h"
#include "norvik/dialogs/event_list_dlg.h"
#include "norvik/dialogs/list_ctrl_ex.h"
#include "norvik/imaging/image_process_dlg.h"
#include "norvik/playback/main_play.h"
#include "norvik/playback/play_controller.h"
#include "norvik/playback/play_state.h"
#include "norvik/resources/fonts.h"
#include "norvik/resources/language.h"
#include "platform/caltime.h"
#include "platform/message_box.h"
#include "tamblo.h"

namespace {

using namespace std::chrono_literals;
using namespace norvik;
using platform::CalendarTime;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Bounds for what the viewer does on its own; generous, since the machine may be loaded.
constexpr auto kWaitLimit = 30s;
// How long a playing view runs before its shot, so that the picture has moved on.
constexpr auto kPlayBeforeShot = 1500ms;
// How long a freshly shown window gets to paint before its shot.
constexpr auto kSettle = 300ms;
// The event-list search window: the last part of the demo span.
constexpr std::int64_t kEventListSeconds = 30 * 60;
// The layouts: more than 4 cameras play in the 9-view layout.
constexpr int kFourViewCameras = 4;
constexpr int kNineViewCameras = 5;
constexpr int kMaxCameras = 16;
// A camera whose first recording begins this close to the span's start shows a picture at once.
constexpr std::int64_t kStartSlackSeconds = 2;

const char* const kHelp = R"(Usage:
  norvik-tour --app DIR --shots DIR

Starts the viewer in this process on the program folder DIR (its Norvik.ini names the
recording index in [playdb] path; a demo set made by demo-recorder) and drives a session
through real clicks on the main window and its dialogs, saving a PNG of every step:

  tour-01-start.png          the main window, nothing loaded
  tour-02-event-list.png     the event list with the results of the last half hour
  tour-03-single-play.png    single-file playback of the first result, playing
  tour-04-advanced-search.png  the advanced search over the demo span with its time line
  tour-05-four-view.png      four cameras playing
  tour-06-nine-view.png      five or more cameras playing in the 9-view layout
  tour-07-image-process.png  the image-processing dialog on a paused single-file picture
  tour-08-save-as.png        its save dialog
  tour-09-export-folder.png  the folder chooser of an export from the event list

The index must hold recordings of at least 5 cameras. Exit status: 0 every step done;
1 a step failed (the message says which and why); 2 usage error.
)";

struct TourError {
  std::string message;
};

[[noreturn]] void fail(const std::string& message) {
  throw TourError{message};
}

void pump(std::chrono::milliseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(2ms);
  }
}

bool waitFor(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + kWaitLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

QDate toDate(const CalendarTime& t) {
  return QDate(t.year, t.month, t.day);
}
QTime toTime(const CalendarTime& t) {
  return QTime(t.hour, t.minute, t.second);
}

// What the index holds: its time span and its cameras.
struct DemoSpan {
  CalendarTime begin;
  CalendarTime end;
  std::uint32_t cameraMask = 0;
  int cameras = 0;
  // The cameras recording from the span's first seconds on: the others' views stay black
  // until their first recording begins.
  std::uint32_t startMask = 0;
};

// Reads the span straight from the DiskInfo table that demo-recorder writes.
DemoSpan readSpan(const std::string& indexPath) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(indexPath.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
  if (rc != SQLITE_OK) fail("cannot open the index " + indexPath + ": " + sqlite3_errstr(rc));

  const auto query = [&](const char* text, const std::function<void(sqlite3_stmt*)>& row) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db.get(), text, -1, &stmt, nullptr) != SQLITE_OK) {
      fail(indexPath + " is not a demo index (" + sqlite3_errmsg(db.get()) + ")");
    }
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> guard(stmt, &sqlite3_finalize);
    while (sqlite3_step(stmt) == SQLITE_ROW) row(stmt);
  };
  const auto textAt = [](sqlite3_stmt* stmt, int column) {
    const auto* text = sqlite3_column_text(stmt, column);
    return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
  };

  DemoSpan span;
  std::optional<CalendarTime> begin;
  std::optional<CalendarTime> end;
  query("SELECT MIN(datetimebegin), MAX(datetimeend) FROM DiskInfo", [&](sqlite3_stmt* stmt) {
    begin = CalendarTime::parse(textAt(stmt, 0));
    end = CalendarTime::parse(textAt(stmt, 1));
  });
  if (!begin || !end) fail("the index " + indexPath + " holds no recordings");
  span.begin = *begin;
  span.end = *end;
  query("SELECT camid, MIN(datetimebegin) FROM DiskInfo GROUP BY camid", [&](sqlite3_stmt* stmt) {
    const int camera = sqlite3_column_int(stmt, 0);
    if (camera < 1 || camera > kMaxCameras) return;
    span.cameraMask |= 1u << (camera - 1);
    ++span.cameras;
    const std::optional<CalendarTime> first = CalendarTime::parse(textAt(stmt, 1));
    if (first && first->serial() - span.begin.serial() <= kStartSlackSeconds) {
      span.startMask |= 1u << (camera - 1);
    }
  });
  return span;
}

class Tour {
 public:
  Tour(std::string appDir, std::string shotDir)
      : appDir_(std::move(appDir)), shotDir_(std::move(shotDir)) {}

  ~Tour() {
    platform::setMessageBoxObserver(nullptr);
    TmbEnd();
    if (app_) app_->exitInstance();
    app_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  void run() {
    start();
    eventList(1, "tour-02-event-list.png");
    playSingle("tour-03-single-play.png");
    advancedSearch(kFourViewCameras, "tour-04-advanced-search.png");
    playMulti(4, "tour-05-four-view.png");
    advancedSearch(std::min(span_.cameras, 9), {});
    playMulti(9, "tour-06-nine-view.png");
    eventList(1, {});
    playSingle({});
    imageProcess("tour-07-image-process.png", "tour-08-save-as.png");
    exportChooser(0, "tour-09-export-folder.png");
  }

 private:
  void start() {
    app_ = std::make_unique<CPlaybackApp>(appDir_ + "/Norvik");

    // A box would stop the scripted session: it ends the tour with its text instead.
    platform::setMessageBoxObserver([this](const platform::MessageBoxInfo& box) {
      if (boxText_.empty()) boxText_ = box.text;
      return true;
    });
    if (app_->initInstance() != InitResult::kRunning) {
      fail("the viewer did not start (another viewer runs, or the skin panel is missing in " +
           appDir_ + ")");
    }
    // The settings are read at start-up.
    const std::string& index = app_->settings().playdbPath;
    if (index.empty()) fail(appDir_ + "/Norvik.ini names no index in [playdb] path");
    span_ = readSpan(index);
    if (span_.cameras < kNineViewCameras) {
      fail("the index " + index + " holds recordings of " + std::to_string(span_.cameras) +
           " cameras; the 9-view step needs " + std::to_string(kNineViewCameras) + " or more");
    }
    std::printf("norvik-tour: %s, cameras %d, %s to %s\n", index.c_str(), span_.cameras,
                span_.begin.format("%Y-%m-%d %H:%M:%S").c_str(),
                span_.end.format("%Y-%m-%d %H:%M:%S").c_str());
    // Stands in for the host's camera message: the cameras the index holds exist.
    app_->setCameraMask(span_.cameraMask);
    main_ = app_->mainPlay();
    if (main_ == nullptr || app_->frame() == nullptr) fail("the viewer has no main window");
    if (!waitFor([&] { return app_->frame()->isVisible(); })) fail("the main window did not show");
    mainShot("tour-01-start.png");
  }

  // Searches the last half hour of the span for every camera and type, and plays row `row`.
  void eventList(int row, const std::string& shotName) {
    withEventList(row, [&](CEventListDlg& dialog, std::string& error) {
      shootAndPlay(dialog, shotName, error, [&dialog] { dialog.OnPlay(); });
    });
    if (playback().playMode != 1) fail("the event list's Play did not load single-file playback");
  }

  // Opens the export of row `row` of the event list and shoots its folder chooser.
  void exportChooser(int row, const std::string& shotName) {
    withEventList(row, [&](CEventListDlg& dialog, std::string& error) {
      bool chooser = false;
      whenModal<QFileDialog>([&](QFileDialog& files) {
        chooser = true;
        error = shot(shotName, &files);
        files.reject();
      });
      dialog.exportAction()->trigger();
      if (error.empty() && !chooser) error = "the export's folder chooser did not open";
      dialog.reject();
    });
  }

  // Opens the event list, searches the last half hour of the span for every camera and type,
  // chooses row `row` by a click and hands the dialog to `act`, which ends it.
  void withEventList(int row, const std::function<void(CEventListDlg&, std::string&)>& act) {
    const CalendarTime from = CalendarTime::fromSerial(
        std::max(span_.begin.serial(), span_.end.serial() - kEventListSeconds));
    std::string error;
    bool opened = false;
    whenModal<CEventListDlg>([&](CEventListDlg& dialog) {
      opened = true;
      qobject_cast<QDateEdit*>(dialog.control(CEventListDlg::kIdBeginDate))->setDate(toDate(from));
      qobject_cast<QTimeEdit*>(dialog.control(CEventListDlg::kIdBeginTime))->setTime(toTime(from));
      qobject_cast<QDateEdit*>(dialog.control(CEventListDlg::kIdEndDate))
          ->setDate(toDate(span_.end));
      qobject_cast<QTimeEdit*>(dialog.control(CEventListDlg::kIdEndTime))
          ->setTime(toTime(span_.end));
      for (int id :
           {CEventListDlg::kIdContinuous, CEventListDlg::kIdMotion, CEventListDlg::kIdIo}) {
        qobject_cast<QCheckBox*>(dialog.control(id))->setChecked(true);
      }
      for (int camera = 1; camera <= kMaxCameras; ++camera) {
        if ((span_.cameraMask & (1u << (camera - 1))) == 0) continue;
        qobject_cast<QCheckBox*>(dialog.control(CEventListDlg::kIdCamera1 + camera - 1))
            ->setChecked(true);
      }
      dialog.OnSearch();
      const int rows = dialog.list()->GetItemCount();
      if (rows <= row) {
        error = "the event list found " + std::to_string(rows) + " rows for " + dialog.lastQuery();
        dialog.reject();
        return;
      }
      // Chosen by a click, as the operator does: the click is what enables Play.
      CListCtrlEx& list = *dialog.list();
      const QRect line = list.visualItemRect(list.topLevelItem(row));
      QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, line.center());
      pump(kSettle);
      if (list.GetFirstSelectedItem() != row) {
        error = "a click on row " + std::to_string(row) + " of the event list did not select it";
        dialog.reject();
        return;
      }
      act(dialog, error);
    });
    click(kIdEventList);
    check(opened, "the event list did not open", error);
  }

  // Takes the dialog's screenshot when one is asked for, then plays; on an error the dialog
  // is cancelled instead.
  template <typename Dialog, typename Play>
  void shootAndPlay(Dialog& dialog, const std::string& shotName, std::string& error, Play play) {
    if (!shotName.empty()) error = shot(shotName, &dialog);
    if (!error.empty()) {
      dialog.reject();
      return;
    }
    play();
    if (dialog.isVisible()) dialog.reject();
  }

  // Searches whole hours over the span, ticks the first `cameras` cameras, and plays them.
  void advancedSearch(int cameras, const std::string& shotName) {
    std::string error;
    bool opened = false;
    whenModal<CAdvancedSearchDlg>([&](CAdvancedSearchDlg& dialog) {
      opened = true;
      dialog.beginDatePicker().setDate(toDate(span_.begin));
      dialog.beginHourPicker().setTime(QTime(span_.begin.hour, 0));
      dialog.endDatePicker().setDate(toDate(span_.end));
      dialog.endHourPicker().setTime(QTime(span_.end.hour, 0));
      if (!dialog.searchButton().isEnabled()) {
        error = "the advanced search refuses the span (longer than a day?)";
        dialog.reject();
        return;
      }
      dialog.onSearch();
      CListCtrlEx& list = dialog.cameraList();
      if (list.GetItemCount() < cameras) {
        error = "the advanced search found " + std::to_string(list.GetItemCount()) +
                " cameras, the step needs " + std::to_string(cameras);
        dialog.reject();
        return;
      }
      // Cameras recording from the start first, so that the views show pictures at once.
      std::vector<int> order;
      for (int r = 0; r < list.GetItemCount(); ++r) {
        if (recordsFromStart(list.GetItemText(r, 0))) order.push_back(r);
      }
      for (int r = 0; r < list.GetItemCount(); ++r) {
        if (!recordsFromStart(list.GetItemText(r, 0))) order.push_back(r);
      }
      std::vector<bool> tick(order.size(), false);
      for (int i = 0; i < cameras; ++i)
        tick[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])] = true;
      // Ticks by clicks on the boxes, as the operator does.
      for (int r = 0; r < list.GetItemCount(); ++r) {
        if (list.GetCheck(r) == tick[static_cast<std::size_t>(r)]) continue;
        const QRect box = list.visualItemRect(list.topLevelItem(r));
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {},
                          QPoint(box.left() + 8, box.center().y()));
      }
      if (!dialog.playButton().isEnabled()) {
        error = "the advanced search's Play stayed disabled with " + std::to_string(cameras) +
                " cameras ticked";
        dialog.reject();
        return;
      }
      shootAndPlay(dialog, shotName, error, [&dialog] { dialog.onPlay(); });
    });
    click(kIdSearch);
    check(opened, "the advanced search did not open", error);
  }

  // Whether the camera named by a row ("Camera N") records from the span's start.
  bool recordsFromStart(const QString& rowText) const {
    const int camera = rowText.section(QLatin1Char(' '), -1).toInt();
    return camera >= 1 && camera <= kMaxCameras && (span_.startMask & (1u << (camera - 1))) != 0;
  }

  void playSingle(const std::string& shotName) {
    play();
    if (!shotName.empty()) mainShot(shotName);
  }

  void playMulti(int panes, const std::string& shotName) {
    if (playback().playMode != panes) {
      fail("the advanced search's Play gave " + std::to_string(playback().playMode) +
           " panes, expected " + std::to_string(panes));
    }
    play();
    mainShot(shotName);
  }

  // Where playback stands: the frame number of a single file, the time of several views.
  static std::int64_t position() {
    SYSTEMTIME t{};
    if (playback().playMode == 1) return TmbGetPBFrame(&t);
    if (TmbGetPBTime(&t) < 0 || t.wYear == 0) return -1;
    return CalendarTime::fromSystemTime(t).serial();
  }

  // Play, then wait until the playback position moves, so the shot shows a running picture.
  void play() {
    click(kIdPlay);
    std::int64_t first = -1;
    if (!waitFor([&] { return (first = position()) >= 0; })) {
      fail("playback did not start: the engine reports no position");
    }
    if (!waitFor([&] { return position() != first; })) {
      fail("playback did not move on within " + std::to_string(kWaitLimit.count()) + " s");
    }
    pump(kPlayBeforeShot);
    if (!boxText_.empty()) fail("the viewer showed a message: " + boxText_);
  }

  // Save in the image-processing dialog: shoots the save dialog and cancels it.
  std::string saveAs(CImageProcessDlg& dialog, const std::string& shotName) {
    std::string error;
    bool opened = false;
    whenModal<QFileDialog>([&](QFileDialog& files) {
      opened = true;
      error = shot(shotName, &files);
      files.reject();
    });
    QTest::mouseClick(static_cast<QPushButton*>(dialog.item(CImageProcessDlg::kIdOk)),
                      Qt::LeftButton);
    if (error.empty() && !opened) error = "the save dialog did not open";
    return error;
  }

  void imageProcess(const std::string& shotName, const std::string& saveShotName) {
    click(kIdPause);
    if (!playback().paused) fail("Pause did not pause single-file playback");
    std::string error;
    bool opened = false;
    whenModal<CImageProcessDlg>([&](CImageProcessDlg& dialog) {
      opened = true;
      if (!dialog.frameError().empty()) {
        error = "the image-processing dialog got no picture: " + dialog.frameError();
        dialog.reject();
        return;
      }
      error = shot(shotName, &dialog);
      if (error.empty()) error = saveAs(dialog, saveShotName);
      dialog.reject();
    });
    click(kIdImageProcess);
    check(opened, "the image-processing dialog did not open", error);
  }

  void check(bool opened, const std::string& notOpened, const std::string& error) {
    if (!error.empty()) fail(error);
    if (!opened) fail(notOpened);
    if (!boxText_.empty()) fail("the viewer showed a message: " + boxText_);
  }

  void click(int id) {
    CBmpButton& b = main_->button(id);
    if (!b.isEnabled()) fail("the button " + std::to_string(id) + " is disabled");
    QTest::mouseMove(&b, QPoint(4, 4));
    QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(4, 4));
  }

  // Acts on the dialog of type D once it runs modally (the click that opens it returns only
  // when the dialog has ended). A dialog that never opens leaves the timer to its limit.
  template <typename D>
  void whenModal(std::function<void(D&)> act) {
    auto* timer = new QTimer;
    const auto until = std::chrono::steady_clock::now() + kWaitLimit;
    QObject::connect(timer, &QTimer::timeout, [timer, act, until] {
      auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
      if (dialog == nullptr && std::chrono::steady_clock::now() < until) return;
      timer->stop();
      timer->deleteLater();
      if (dialog != nullptr) act(*dialog);
    });
    timer->start(10);
  }

  void mainShot(const std::string& name) {
    if (const std::string error = shot(name, nullptr); !error.empty()) fail(error);
  }

  // The main window as the screen shows it, with the dialog over it when there is one.
  // Returns what went wrong, since it also runs inside dialogs' event loops.
  std::string shot(const std::string& name, QWidget* dialog) {
    QWidget* top = app_->frame();
    pump(kSettle);
    QRect area = top->frameGeometry();
    if (dialog != nullptr) area |= dialog->frameGeometry();
    QPixmap picture;
    if (QScreen* screen = top->screen(); screen != nullptr) {
      area &= screen->geometry();
      picture = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    }
    // Platforms without a screen to read (offscreen) draw the windows themselves.
    if (picture.isNull()) picture = (dialog != nullptr ? dialog : top)->grab();
    const QString path =
        QDir(QString::fromStdString(shotDir_)).filePath(QString::fromStdString(name));
    if (picture.isNull() || !picture.save(path, "PNG")) return "cannot save " + path.toStdString();
    std::printf("norvik-tour: %s\n", path.toLocal8Bit().constData());
    std::fflush(stdout);
    return {};
  }

  std::string appDir_;
  std::string shotDir_;
  DemoSpan span_;
  std::unique_ptr<CPlaybackApp> app_;
  CMainPlay* main_ = nullptr;
  std::string boxText_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string appDir;
  std::string shotDir;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::fputs(kHelp, stdout);
      return kExitOk;
    }
    if ((option != "--app" && option != "--shots") || i + 1 >= argc) {
      std::fprintf(stderr, "norvik-tour: unknown argument or missing value: %s\n", option.c_str());
      return kExitUsage;
    }
    (option == "--app" ? appDir : shotDir) = argv[++i];
  }
  if (appDir.empty() || shotDir.empty()) {
    std::fputs("norvik-tour: --app DIR and --shots DIR are needed; see --help\n", stderr);
    return kExitUsage;
  }
  appDir = QDir(QString::fromStdString(appDir)).absolutePath().toStdString();
  if (!QDir().mkpath(QString::fromStdString(shotDir))) {
    std::fprintf(stderr, "norvik-tour: cannot create %s\n", shotDir.c_str());
    return kExitFailed;
  }

  // Scripted presses on a display without a window manager: Qt warns that it cannot grab
  // the mouse, which says nothing about the tour.
  static const QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (message.contains(QStringLiteral("does not support grabbing the mouse"))) return;
        previous(type, context, message);
      });
  QApplication qapp(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Norvik Viewer"));
  norvik::applyViewerFont(qapp);
  norvik::applyViewerLanguage(qapp);

  try {
    Tour tour(appDir, shotDir);
    tour.run();
  } catch (const TourError& error) {
    std::fprintf(stderr, "norvik-tour: %s\n", error.message.c_str());
    return kExitFailed;
  }
  std::puts("norvik-tour: every step done");
  return kExitOk;
}
