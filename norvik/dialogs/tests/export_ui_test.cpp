// Export from the search dialogs' context menus through real files: two recordings made by the
// ffmpeg tool, an SQLite index of them, the export library writing into a temporary folder.
// The folder chooser is the context's; the progress dialog and the message are the real ones.
// With NORVIK_SCREENSHOTS set, the screenshot cases save the open menu and the progress dialog.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "norvik/dialogs/advanced_search_dlg.h"
#include "norvik/dialogs/event_list_dlg.h"
#include "norvik/dialogs/export_progress_dlg.h"
#include "norvik/dialogs/list_ctrl_ex.h"
#include "norvik/dialogs/tests/dialog_test_support.h"
#include "norvik/resources/strings.h"
#include "norvik/search/tests/index_test_support.h"
#include "platform/message_box.h"
#include "tests/qt_test_support.h"

namespace {

namespace fs = std::filesystem;
using dialogtest::poll;
using dialogtest::withMenu;
using namespace norvik;
using exporting::ExportHooks;
using exporting::ExportRequest;
using exporting::ExportResult;
using exporting::ExportStatus;

constexpr int kClipSeconds = 4;

QString qs(const char* text) { return QString::fromUtf8(text); }

std::vector<std::string> filesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

CExportProgressDlg* progressDialog() {
  return qobject_cast<CExportProgressDlg*>(QApplication::activeModalWidget());
}

// The real export, held by `gate` at the first progress report for which `when` holds.
ExportRunner heldAt(dialogtest::Gate& gate, std::function<bool(const exporting::Progress&)> when) {
  return [&gate, when](const ExportRequest& request, const ExportHooks& hooks) {
    ExportHooks held = hooks;
    held.onProgress = [&gate, when, hooks](const exporting::Progress& p) {
      if (hooks.onProgress) hooks.onProgress(p);
      if (when(p)) gate.hold();
    };
    return exporting::exportRange(request, held);
  };
}

class ExportUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    eventListMemory() = EventListMemory{};
    platform::setMessageBoxObserver([this](const platform::MessageBoxInfo& info) {
      boxes_.push_back(info.text);
      EXPECT_EQ(info.caption, strings::kAppTitle);
      return true;
    });
    const std::string a = clip("rec01", "null");
    const std::string b = clip("rec02", "hflip");
    norvik::testing::writeSqliteIndex(
        index(), {{a, "2024-05-01 10:00:00", "2024-05-01 10:00:04", 1, 0},
                  {b, "2024-05-01 10:00:02", "2024-05-01 10:00:06", 2, 0}});
    ASSERT_FALSE(index_.open(index()).has_value());
    fs::create_directories(out());
    context_.chooseFolder = [this](QWidget*, const QString& start) {
      starts_.push_back(start);
      return QString::fromStdString(folder_);
    };
    folder_ = out();
    // The real export, with what it was asked kept (read after the worker has been joined).
    context_.run = [this](const ExportRequest& request, const ExportHooks& hooks) {
      requests_.push_back(request);
      return exporting::exportRange(request, hooks);
    };
  }
  void TearDown() override {
    platform::setMessageBoxObserver(nullptr);
    if (gate_) gate_->open();
  }

  std::string clip(const std::string& name, const char* filter) {
    const std::string path = (work_.path() / (name + ".avi")).string();
    const std::string command = std::string(EXPORT_UI_TEST_FFMPEG) +
                                " -nostdin -v error -y -f lavfi -i testsrc2=size=176x144:rate=25:duration=" +
                                std::to_string(kClipSeconds) + " -vf " + filter +
                                " -c:v mjpeg -q:v 5 '" + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
  }
  std::string index() const { return (work_.path() / "index.db").string(); }
  std::string out() const { return (work_.path() / "out").string(); }

  // The event list after a search of both cameras' recordings; row r is camera r + 1.
  std::unique_ptr<CEventListDlg> eventList() {
    auto d = std::make_unique<CEventListDlg>(&index_);
    d->setCameraMask(0x3);
    d->setClock([] { return QDateTime(QDate(2024, 5, 1), QTime(10, 30)); });
    d->setExportContext(context_);
    d->show();
    qobject_cast<QTimeEdit*>(d->control(CEventListDlg::kIdBeginTime))->setTime(QTime(9, 0));
    qobject_cast<QTimeEdit*>(d->control(CEventListDlg::kIdEndTime))->setTime(QTime(11, 0));
    for (int id : {CEventListDlg::kIdContinuous, CEventListDlg::kIdCamera1, CEventListDlg::kIdCamera1 + 1}) {
      qobject_cast<QCheckBox*>(d->control(id))->click();
    }
    d->OnSearch();
    EXPECT_EQ(d->list()->GetItemCount(), 2) << d->lastQuery();
    return d;
  }

  // The advanced search over 10:00-10:59 with the cameras `ticked` (channels) ticked.
  std::unique_ptr<CAdvancedSearchDlg> advancedSearch(const std::vector<int>& ticked) {
    AdvancedSearchContext context;
    context.cameraMask = 0x3;
    context.exportContext = context_;
    auto d = dialogtest::searchedAdvancedSearch(index_, std::move(context), 2);
    for (int channel : ticked) d->cameraList().SetCheck(channel - 1, true);
    return d;
  }

  norvik::testing::TempDir work_;
  RecordingIndex index_;
  ExportContext context_;
  std::string folder_;
  std::vector<QString> starts_;  // where the folder chooser opened, one per call
  std::vector<ExportRequest> requests_;
  std::vector<std::string> boxes_;
  std::unique_ptr<dialogtest::Gate> gate_;
};

TEST_F(ExportUiTest, EventListMenuOffersExportOnARowOnly) {
  auto d = eventList();
  CListCtrlEx& list = *d->list();
  const QPoint onRow = list.visualItemRect(list.topLevelItem(1)).center();
  const QPoint belowRows(onRow.x(), list.viewport()->height() - 3);
  withMenu(list, belowRows, [](QMenu& menu) {
    ASSERT_EQ(menu.actions().size(), 1);
    EXPECT_EQ(menu.actions()[0]->text(), qs("匯出..."));
    EXPECT_FALSE(menu.actions()[0]->isEnabled());
  });
  withMenu(list, onRow, [](QMenu& menu) { EXPECT_TRUE(menu.actions()[0]->isEnabled()); });
  EXPECT_EQ(list.GetFirstSelectedItem(), 1) << "the right-clicked row is chosen";
}

TEST_F(ExportUiTest, EventListExportsTheRowsRecordingAndNamesTheFolder) {
  auto d = eventList();
  d->exportAction()->trigger();
  EXPECT_TRUE(starts_.empty()) << "no row chosen: nothing happens";

  d->list()->SetItemSelected(1, true);
  ASSERT_TRUE(d->exportAction()->isEnabled());
  d->exportAction()->trigger();
  EXPECT_EQ(starts_.size(), 1u);
  // Camera 2's recording, from its begin to its end, out of the searched index.
  ASSERT_EQ(requests_.size(), 1u);
  const ExportRequest& r = requests_[0];
  EXPECT_EQ(r.indexPath, index());
  EXPECT_EQ(r.outDir, out());
  EXPECT_EQ(r.cameras, std::vector<int>{2});
  EXPECT_EQ(r.from.format("%Y-%m-%d %H:%M:%S"), "2024-05-01 10:00:02");
  EXPECT_EQ(r.to.format("%Y-%m-%d %H:%M:%S"), "2024-05-01 10:00:06");
  EXPECT_EQ(r.toolVersion, "Norvik Viewer");
  const std::vector<std::string> files = filesIn(out());
  ASSERT_EQ(files.size(), 4u);
  EXPECT_TRUE(startsWith(files[0], "CAM02_20240501-100002_")) << files[0];
  EXPECT_EQ(files[1], "SHA256SUMS");
  EXPECT_EQ(files[2], "manifest.json");
  EXPECT_EQ(files[3], "report.html");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "匯出完成：" + out());
}

TEST_F(ExportUiTest, EndsWithoutAFolderOrWithTheExportsOwnMessage) {
  auto d = eventList();
  d->list()->SetItemSelected(0, true);
  folder_.clear();  // the chooser was cancelled
  d->exportAction()->trigger();
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(progressDialog(), nullptr);

  folder_ = (work_.path() / "a-file").string();  // a missing folder would be made
  std::ofstream(folder_) << "not a folder";
  d->exportAction()->trigger();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "匯出失敗：" + folder_ + ": not a folder");
  EXPECT_TRUE(filesIn(out()).empty());
}

// Cancel asks the worker to stop and the dialog waits, answering the GUI, until it has ended;
// the export leaves nothing and no message follows.
TEST_F(ExportUiTest, CancelWaitsForTheWorkerAndLeavesTheFolderEmpty) {
  auto d = eventList();
  d->list()->SetItemSelected(0, true);
  gate_ = std::make_unique<dialogtest::Gate>();
  context_.run = heldAt(*gate_, [](const exporting::Progress& p) { return p.done > 0; });
  d->setExportContext(context_);
  bool checked = false;
  poll([&] {
    CExportProgressDlg* progress = progressDialog();
    if (progress == nullptr || !gate_->reached()) return false;
    EXPECT_TRUE(progress->running());
    EXPECT_NE(progress->bar(1), nullptr);
    progress->cancelButton().click();
    EXPECT_FALSE(progress->cancelButton().isEnabled());
    QTest::qWait(50);
    EXPECT_TRUE(progress->isVisible()) << "still waiting for the worker";
    gate_->open();
    checked = true;
    return true;
  });
  d->exportAction()->trigger();
  EXPECT_TRUE(checked);
  EXPECT_TRUE(filesIn(out()).empty());
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(ExportUiTest, AdvancedSearchExportsTheTickedCamerasOverTheSearchedHours) {
  auto d = advancedSearch({});
  EXPECT_FALSE(d->exportAction()->isEnabled()) << "no camera ticked";
  withMenu(d->cameraList(), QPoint(10, 10), [](QMenu& menu) {
    ASSERT_EQ(menu.actions().size(), 2);  // with the motion search of the row
    EXPECT_EQ(menu.actions()[0]->text(), qs("匯出..."));
    EXPECT_FALSE(menu.actions()[0]->isEnabled());
  });
  d->cameraList().SetCheck(0, true);
  d->cameraList().SetCheck(1, true);
  ASSERT_TRUE(d->exportAction()->isEnabled());
  d->exportAction()->trigger();
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].cameras, (std::vector<int>{1, 2}));
  EXPECT_EQ(requests_[0].from.format("%Y-%m-%d %H:%M:%S"), "2024-05-01 10:00:00");
  EXPECT_EQ(requests_[0].to.format("%Y-%m-%d %H:%M:%S"), "2024-05-01 10:59:59");
  const std::vector<std::string> files = filesIn(out());
  ASSERT_EQ(files.size(), 5u);  // two cameras, SHA256SUMS, manifest.json, report.html
  EXPECT_TRUE(startsWith(files[0], "CAM01_20240501-100000_")) << files[0];
  EXPECT_TRUE(startsWith(files[1], "CAM02_20240501-100002_")) << files[1];
  EXPECT_EQ(files[2], "SHA256SUMS");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "匯出完成：" + out());
}

// The chooser opens at the home folder until a folder is chosen, then at the last one, which
// the event list and the advanced search remember together; a folder gone since opens home.
TEST_F(ExportUiTest, ChooserOpensAtTheLastFolderOfTheSessionElseAtHome) {
  // Only the folders matter here: every export ends at once, cancelled, with no message.
  context_.run = [](const ExportRequest&, const ExportHooks&) {
    return ExportResult{ExportStatus::kCancelled, {}, {}, {}};
  };
  auto list = eventList();
  list->list()->SetItemSelected(0, true);
  folder_.clear();  // cancelled: nothing to remember
  list->exportAction()->trigger();
  folder_ = out();
  list->exportAction()->trigger();
  auto search = advancedSearch({1});
  search->exportAction()->trigger();

  const std::string gone = (work_.path() / "gone").string();
  fs::create_directories(gone);
  folder_ = gone;
  list->exportAction()->trigger();
  fs::remove_all(gone);
  list->exportAction()->trigger();

  const QString home = QDir::homePath(), last = QString::fromStdString(out());
  EXPECT_EQ(starts_, (std::vector<QString>{home, home, last, last, home}));
}

// The real chooser: Qt's dialog in the viewer's language, open at the folder it was given.
TEST_F(ExportUiTest, FolderChooserSpeaksChineseAndOpensAtItsStart) {
  bool seen = false;
  poll([&] {
    auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (chooser == nullptr) return false;
    seen = true;
    EXPECT_EQ(chooser->windowTitle().toStdString(), strings::kExportFolderTitle);
    EXPECT_EQ(chooser->directory().absolutePath().toStdString(), out());
    EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
    auto* buttons = chooser->findChild<QDialogButtonBox*>();
    EXPECT_NE(buttons, nullptr);
    if (buttons != nullptr) {
      EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text().toStdString(), "取消");
    }
    chooser->reject();
    return true;
  });
  EXPECT_EQ(chooseExportFolder(nullptr, QString::fromStdString(out())), QString());
  EXPECT_TRUE(seen);
}

TEST_F(ExportUiTest, ScreenshotOfTheMenuOnAnEventListRow) {
  if (!testsupport::screenshotsWanted()) GTEST_SKIP() << "NORVIK_SCREENSHOTS is not set";
  auto d = eventList();
  CListCtrlEx& list = *d->list();
  const QPoint onRow = list.visualItemRect(list.topLevelItem(1)).center();
  withMenu(list, onRow, [&](QMenu& menu) {
    QTest::qWait(200);
    dialogtest::saveWithMenu(*d, menu, QStringLiteral("export-menu.png"));
  });
}

TEST_F(ExportUiTest, ScreenshotOfTheProgressOfTwoCameras) {
  if (!testsupport::screenshotsWanted()) GTEST_SKIP() << "NORVIK_SCREENSHOTS is not set";
  gate_ = std::make_unique<dialogtest::Gate>();
  // Held with camera 1 done and camera 2 about half way.
  context_.run = heldAt(*gate_, [](const exporting::Progress& p) {
    return p.camera == 2 && p.done * 2 >= p.total;
  });
  auto d = advancedSearch({1, 2});
  poll([&] {
    CExportProgressDlg* progress = progressDialog();
    if (progress == nullptr || !gate_->reached()) return false;
    QTest::qWait(100);
    EXPECT_EQ(progress->bar(1)->value(), progress->bar(1)->maximum());
    testsupport::saveScreenshot(*progress, QStringLiteral("export-progress.png"));
    gate_->open();
    return true;
  });
  d->exportAction()->trigger();
  EXPECT_EQ(filesIn(out()).size(), 5u);
}

}  // namespace

int main(int argc, char** argv) { return testsupport::runWidgetTests(argc, argv); }
