// CImageProcessDlg (dialog 133): the captured frame with brightness, contrast, gray, smooth and
// sharpen, saved to a picture file or printed.
#pragma once

#include <QDialog>

#include <cstddef>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "norvik/imaging/image.h"
#include "norvik/settings/app_paths.h"

class QLabel;
class QPrinter;
class QSlider;

namespace norvik {

/// What the snapshot save asks the file dialog for.
struct SnapshotSaveRequest {
  std::string folder;            // initial folder (snapshotStartFolder of [Host] LocSnapshot)
  std::string defaultName;       // "IMG" + local time + sequence number
  std::string defaultExtension;  // "bmp"
  std::string filter;            // description|pattern pairs ended by "||"
};

/// The image-processing dialog. Runs modally on a frame block that it reads but does not own:
/// the caller frees the block after the dialog has closed.
class CImageProcessDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kIdd = 133;
  static constexpr int kIdOk = 1;  // Save
  static constexpr int kIdCancel = 2;
  static constexpr int kIdBrightness = 1038;
  static constexpr int kIdContrast = 1039;
  static constexpr int kIdGray = 1045;
  static constexpr int kIdReset = 1046;
  static constexpr int kIdSharpen = 1048;
  static constexpr int kIdSmooth = 1049;
  static constexpr int kIdBrightnessText = 1050;
  static constexpr int kIdContrastText = 1051;
  static constexpr int kIdPrint = 1068;

  /// The preview area of the client rectangle.
  static constexpr int kPreviewWidth = 320;
  static constexpr int kPreviewHeight = 240;

  /// Opens on a frame block from TmbGetFrame, whose length the engine fixes as width x height x 4
  /// bytes of its header (at least the 40-byte header must be readable). Null `frame`: no picture.
  explicit CImageProcessDlg(const void* frame, QWidget* parent = nullptr);
  /// Opens on a frame block of `frameSize` bytes; a block whose header does not fit that size is
  /// refused (frameError() says why) and the dialog shows no picture.
  CImageProcessDlg(const void* frame, std::size_t frameSize, QWidget* parent = nullptr);
  ~CImageProcessDlg() override;

  /// The control with dialog id `id` (null for an unknown id).
  QWidget* item(int id) const;

  /// The picture shown, adjusted, saved and printed (null when the frame was missing or refused).
  const Image* workingImage() const { return working_ ? &*working_ : nullptr; }
  /// Why the frame block was refused (empty when it was accepted or none was given).
  const std::string& frameError() const { return frameError_; }

  int brightness() const { return brightness_; }
  int contrast() const { return contrast_; }
  int grayCount() const { return grayCount_; }
  int smoothCount() const { return smoothCount_; }
  int sharpenCount() const { return sharpenCount_; }

  /// The default snapshot name: "IMG", `local` formatted "%Y%m%d%H%M%S", `sequence` as "%03d".
  static std::string snapshotName(const std::tm& local, int sequence);

  /// Where the save dialog opens: the configured folder ([Host] LocSnapshot) when it names a
  /// folder, else the user's home folder.
  static std::string snapshotStartFolder(const std::string& configured);

  /// The program's paths, for the settings files read by the snapshot save (default: derived
  /// from the running program).
  void setAppPaths(const AppPaths& paths) { paths_ = paths; }

  /// Replaces the save-as file dialog: answers the chosen path, or none for Cancel.
  using SaveFileChooser = std::function<std::optional<std::string>(const SnapshotSaveRequest&)>;
  void setSaveFileChooser(SaveFileChooser chooser) { chooseSaveFile_ = std::move(chooser); }

  /// Replaces the print dialog: sets up `printer` and answers true for OK.
  using PrintDialogRunner = std::function<bool(QPrinter&)>;
  void setPrintDialogRunner(PrintDialogRunner runner) { runPrintDialog_ = std::move(runner); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void createControls();
  void initDialog();
  QSlider* createTrackbar(int id, int y, const char* caption);
  /// The working image := Light(0, contrast) of Light(brightness, 100) of the frame.
  void rebuild();
  void onTrackbarMoved(int id);
  void onTrackbarReleased(int id);
  void onGray();
  void onSmooth();
  void onSharpen();
  void onReset();
  void onSave();
  void onPrint();
  void redrawPreview();
  std::optional<std::string> runSaveFileDialog(const SnapshotSaveRequest& request);
  bool runPrintDialog(QPrinter& printer);

  std::optional<Image> frame_;    // the frame as decoded; every rebuild starts from it
  std::optional<Image> working_;  // the picture shown
  std::string frameError_;
  int brightness_ = 0;
  int contrast_ = 100;
  int grayCount_ = 0;
  int smoothCount_ = 0;
  int sharpenCount_ = 0;

  std::map<int, QWidget*> items_;
  QSlider* brightnessBar_ = nullptr;
  QSlider* contrastBar_ = nullptr;
  QLabel* brightnessText_ = nullptr;
  QLabel* contrastText_ = nullptr;
  // Set while the dialog moves a trackbar itself, which reports no scroll (as on the original
  // platform, where setting a trackbar's position sends no notification).
  bool settingTrackbars_ = false;

  AppPaths paths_;
  SaveFileChooser chooseSaveFile_;
  PrintDialogRunner runPrintDialog_;
};

}  // namespace norvik
