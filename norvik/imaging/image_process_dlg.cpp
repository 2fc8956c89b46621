// The image-processing dialog: adjustment model, snapshot save and print.
#include "norvik/imaging/image_process_dlg.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSlider>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "norvik/resources/strings.h"
#include "norvik/settings/settings.h"
#include "platform/debug.h"

namespace norvik {
namespace {

// The snapshot sequence number, shared by every dialog of the process.
int gSnapshotSequence = 0;

// The trackbars run from -100 to 100 with a tick and a page step every 10; onTrackbarMoved maps a
// position to the brightness and contrast given to Image::light.
constexpr int kTrackbarMin = -100;
constexpr int kTrackbarMax = 100;
constexpr int kTrackbarTickStep = 10;

// Geometry of dialog 133, in pixels: preview at the top left, the buttons in a column to its
// right, the two trackbars below it.
constexpr int kDialogWidth = 460;
constexpr int kDialogHeight = 346;
constexpr int kButtonX = 332;
constexpr int kButtonWidth = 118;
constexpr int kButtonHeight = 26;
constexpr int kTrackbarX = 52;
constexpr int kTrackbarWidth = 220;
constexpr int kTrackbarHeight = 28;
constexpr int kBrightnessRowY = 248;
constexpr int kContrastRowY = 296;

// Every caption in strings:: is UTF-8 text; this turns it into a QString for the widgets.
QString text(const char* utf8) {
  return QString::fromUtf8(utf8);
}

// The length of a frame block as the engine allocates it: width x height x 4 bytes of its header.
std::size_t engineBlockSize(const void* frame) {
  // A null frame gives length 0, which the delegating constructor passes on unchanged; the frame
  // is never decoded in that case.
  if (frame == nullptr) return 0;
  const auto* header = static_cast<const std::uint8_t*>(frame);
  std::int32_t width = 0, height = 0;
  std::memcpy(&width, header + 4, sizeof width);
  std::memcpy(&height, header + 8, sizeof height);
  // The magnitudes are taken because a negative biHeight only marks a top-down picture, and
  // widening to 64 bits before abs keeps INT32_MIN from overflowing. Example: 640 x -480 gives 640
  // x 480 x 4 = 1228800 bytes.
  const std::int64_t w = std::abs(static_cast<std::int64_t>(width));
  const std::int64_t h = std::abs(static_cast<std::int64_t>(height));
  // A header that claims more than the decoder accepts gets a length that it will refuse,
  // instead of a product that could overflow.
  if (w > Image::kMaxSide || h > Image::kMaxSide) return 40;
  return static_cast<std::size_t>(w * h * 4);
}

// "desc|pattern|desc|pattern||" to Qt name filters; a description without its pattern in
// parentheses gets it appended.
QStringList nameFilters(const std::string& filter) {
  // Example: "Bitmap|*.bmp|JPEG (*.jpg)|*.jpg||" splits into six parts; the loop yields "Bitmap
  // (*.bmp)" and "JPEG (*.jpg)", then stops at the empty fifth part, which the trailing "||"
  // supplies.
  const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
  QStringList out;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].isEmpty()) break;
    out << (parts[i].contains(QLatin1Char('(')) ? parts[i] : parts[i] + " (" + parts[i + 1] + ")");
  }
  return out;
}

}  // namespace

// Delegates with a length taken from the frame's own header, so the decoder's size checks work
// against the width and height the header claims.
CImageProcessDlg::CImageProcessDlg(const void* frame, QWidget* parent)
    : CImageProcessDlg(frame, engineBlockSize(frame), parent) {}

CImageProcessDlg::CImageProcessDlg(const void* frame, std::size_t frameSize, QWidget* parent)
    : QDialog(parent), paths_(deriveAppPaths(currentProgramPath())) {
  // When the frame is refused, frame_ and working_ both stay empty, so painting, saving and
  // printing find no picture and rebuild does nothing.
  if (frame != nullptr) {
    frame_ = Image::fromPackedBitmap(frame, frameSize, &frameError_);
    if (!frame_)
      platform::debugPrintf("CImageProcessDlg: frame refused: %s\n", frameError_.c_str());
    working_ = frame_;
  }
  // initDialog relies on the trackbars and value labels that createControls creates, so this order
  // must stay.
  createControls();
  initDialog();
}

CImageProcessDlg::~CImageProcessDlg() = default;

QWidget* CImageProcessDlg::item(int id) const {
  const auto it = items_.find(id);
  return it == items_.end() ? nullptr : it->second;
}

void CImageProcessDlg::createControls() {
  setWindowTitle(text(strings::kImageDialogCaption));
  setFixedSize(kDialogWidth, kDialogHeight);

  struct ButtonEntry {
    int id;
    const char* caption;
    int y;
    void (CImageProcessDlg::*handler)();
  };
  // The y values stack the buttons in the right-hand column; Cancel has no handler here because it
  // is wired to reject below.
  const ButtonEntry buttons[] = {
      {kIdOk, strings::kImageSave, 10, &CImageProcessDlg::onSave},
      {kIdPrint, strings::kImagePrint, 42, &CImageProcessDlg::onPrint},
      {kIdGray, strings::kImageGray, 90, &CImageProcessDlg::onGray},
      {kIdSmooth, strings::kImageSmooth, 122, &CImageProcessDlg::onSmooth},
      {kIdSharpen, strings::kImageSharpen, 154, &CImageProcessDlg::onSharpen},
      {kIdReset, strings::kImageReset, 186, &CImageProcessDlg::onReset},
      {kIdCancel, strings::kImageCancel, kContrastRowY + 14, nullptr},
  };
  for (const ButtonEntry& entry : buttons) {
    auto* button = new QPushButton(text(entry.caption), this);
    button->setGeometry(kButtonX, entry.y, kButtonWidth, kButtonHeight);
    // Each control is registered under its dialog id, which item() and the lookups just below
    // depend on.
    items_[entry.id] = button;
    if (entry.handler != nullptr) {
      connect(button, &QPushButton::clicked, this,
              [this, handler = entry.handler] { (this->*handler)(); });
    }
  }
  // The static_casts hold because the loop above stored QPushButtons under these ids.
  auto* save = static_cast<QPushButton*>(items_[kIdOk]);
  save->setDefault(true);
  connect(static_cast<QPushButton*>(items_[kIdCancel]), &QPushButton::clicked, this,
          &QDialog::reject);

  brightnessBar_ = createTrackbar(kIdBrightness, kBrightnessRowY, strings::kImageBrightness);
  contrastBar_ = createTrackbar(kIdContrast, kContrastRowY, strings::kImageContrast);
  // These ids are registered inside createTrackbar, so they can only be looked up after both
  // trackbars have been created.
  brightnessText_ = static_cast<QLabel*>(items_[kIdBrightnessText]);
  contrastText_ = static_cast<QLabel*>(items_[kIdContrastText]);
}

QSlider* CImageProcessDlg::createTrackbar(int id, int y, const char* caption) {
  constexpr int kScaleHeight = 14;
  const int barY = y + kScaleHeight;
  auto* label = new QLabel(text(caption), this);
  label->setGeometry(8, barY, kTrackbarX - 12, kTrackbarHeight);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  const struct {
    const char* caption;
    Qt::Alignment alignment;
  } scale[] = {{strings::kImageScaleLow, Qt::AlignLeft},
               {strings::kImageScaleMid, Qt::AlignHCenter},
               {strings::kImageScaleHigh, Qt::AlignRight}};
  // The three scale captions share one rectangle above the bar and differ only in alignment, which
  // sets them at its left end, centre and right end.
  for (const auto& mark : scale) {
    auto* t = new QLabel(text(mark.caption), this);
    t->setGeometry(kTrackbarX, y, kTrackbarWidth, kScaleHeight + 2);
    t->setAlignment(mark.alignment | Qt::AlignBottom);
  }

  auto* bar = new QSlider(Qt::Horizontal, this);
  bar->setGeometry(kTrackbarX, barY, kTrackbarWidth, kTrackbarHeight);
  bar->setTickPosition(QSlider::TicksBelow);
  // The filter routes this bar's mouse releases to eventFilter, which triggers onTrackbarReleased.
  bar->installEventFilter(this);
  connect(bar, &QSlider::valueChanged, this, [this, id] {
    // Moves that the dialog makes itself, in initDialog and onReset, are ignored through
    // settingTrackbars_, so they do not rebuild the picture.
    if (!settingTrackbars_) onTrackbarMoved(id);
  });
  items_[id] = bar;

  auto* value = new QLabel(this);
  value->setGeometry(kTrackbarX + kTrackbarWidth + 6, barY, 40, kTrackbarHeight);
  value->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  items_[id == kIdBrightness ? kIdBrightnessText : kIdContrastText] = value;
  return bar;
}

void CImageProcessDlg::initDialog() {
  // The guard keeps the setValue calls below from running onTrackbarMoved, which would rebuild a
  // picture that is still the plain frame.
  settingTrackbars_ = true;
  for (QSlider* bar : {brightnessBar_, contrastBar_}) {
    bar->setRange(kTrackbarMin, kTrackbarMax);
    bar->setTickInterval(kTrackbarTickStep);
    bar->setPageStep(kTrackbarTickStep);
    // 1 then 0: the trackbar repaints its thumb even though 0 is already its position.
    bar->setValue(1);
    bar->setValue(0);
  }
  settingTrackbars_ = false;
  brightnessText_->setText(QStringLiteral("0"));
  contrastText_->setText(QStringLiteral("0"));
  // On a widget that is already visible, setWindowFlag hides it; here it is called while the
  // dialog is still being built.
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

void CImageProcessDlg::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  if (!working_) return;
  QPainter painter(this);
  // The whole picture is squeezed into the fixed 320 x 240 preview, whatever its own aspect.
  working_->stretch(painter, 0, 0, kPreviewWidth, kPreviewHeight);
}

bool CImageProcessDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
      (watched == brightnessBar_ || watched == contrastBar_)) {
    const int id = watched == brightnessBar_ ? kIdBrightness : kIdContrast;
    // The slider finishes its drag first, so that the release acts on the final position.
    static_cast<QSlider*>(watched)->event(event);
    onTrackbarReleased(id);
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void CImageProcessDlg::rebuild() {
  if (!frame_) return;
  working_ = frame_;
  // Brightness and contrast are two separate passes, each clamped to 0..255. Example: with
  // brightness 60 and contrast 70, the value 200 becomes 255 (clamped), then (255 - 128) x 70 /
  // 100 + 128 = 216.
  working_->light(brightness_, 100);
  working_->light(0, contrast_);
}

void CImageProcessDlg::onTrackbarMoved(int id) {
  const int v = id == kIdBrightness ? brightnessBar_->value() : contrastBar_->value();
  if (id == kIdBrightness) {
    // Brightness covers -200..200 and contrast 0..200; trackbar 0 means 0 and 100, which leave the
    // picture unchanged.
    brightness_ = 2 * v;
  } else {
    contrast_ = 100 + v;
  }
  // Rebuilding drops the gray, smooth and sharpen effects, so while a bar is dragged the preview
  // shows only the light adjustment until onTrackbarReleased replays them.
  rebuild();
  (id == kIdBrightness ? brightnessText_ : contrastText_)->setText(QString::asprintf("%d", v));
  redrawPreview();
}

void CImageProcessDlg::onTrackbarReleased(int id) {
  // The trackbar reports the end of a drag as one more scroll before it lets the mouse go, so
  // the picture is rebuilt from the frame here too and the effects are never applied twice.
  onTrackbarMoved(id);
  if (!working_) return;
  // The effects are replayed in a fixed order: every gray first, then every smooth, then every
  // sharpen, whatever order the buttons were pressed in.
  for (int i = 0; i < grayCount_; ++i) {
    working_->grayScale();
    redrawPreview();
  }
  for (int i = 0; i < smoothCount_; ++i) {
    working_->filter(kSmoothKernel);
    redrawPreview();
  }
  for (int i = 0; i < sharpenCount_; ++i) {
    working_->filter(kSharpenKernel);
    redrawPreview();
  }
}

void CImageProcessDlg::onGray() {
  if (working_) working_->grayScale();
  // The count grows even without a picture; onReset is the only place that sets it back to 0.
  ++grayCount_;
  redrawPreview();
}

void CImageProcessDlg::onSmooth() {
  if (working_) working_->filter(kSmoothKernel);
  ++smoothCount_;
  redrawPreview();
}

void CImageProcessDlg::onSharpen() {
  if (working_) working_->filter(kSharpenKernel);
  ++sharpenCount_;
  redrawPreview();
}

void CImageProcessDlg::onReset() {
  // working_ is restored before the trackbars are moved, and the guard stops their valueChanged
  // from rebuilding.
  working_ = frame_;
  settingTrackbars_ = true;
  brightnessBar_->setValue(0);
  contrastBar_->setValue(0);
  settingTrackbars_ = false;
  brightnessText_->setText(QStringLiteral("0"));
  contrastText_->setText(QStringLiteral("0"));
  grayCount_ = smoothCount_ = sharpenCount_ = 0;
  brightness_ = 0;
  contrast_ = 100;
  redrawPreview();
}

void CImageProcessDlg::redrawPreview() {
  update(0, 0, kPreviewWidth, kPreviewHeight);
}

std::string CImageProcessDlg::snapshotName(const std::tm& local, int sequence) {
  char stamp[32] = {};
  // The stamp is 14 digits, so the buffer is ample. "%03d" only sets a minimum width: 7 gives
  // "007", but 1234 gives "1234".
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
  char number[16] = {};
  std::snprintf(number, sizeof number, "%03d", sequence);
  return std::string("IMG") + stamp + number;
}

void CImageProcessDlg::onSave() {
  if (!working_) return;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  SnapshotSaveRequest request;
  // The sequence number is used up before the dialog opens, so a cancelled save still advances it.
  request.defaultName = snapshotName(local, gSnapshotSequence++);
  request.folder = snapshotStartFolder(readSnapshotFolder(paths_, ProgramSettings::read(paths_)));
  request.defaultExtension = strings::kSnapshotDefaultExtension;
  request.filter = strings::kSnapshotFilter;

  const std::optional<std::string> path =
      chooseSaveFile_ ? chooseSaveFile_(request) : runSaveFileDialog(request);
  if (!path) return;
  const std::optional<ImageFormat> format = formatForExtension(lowerExtension(*path));
  // An extension that formatForExtension does not know leaves the dialog open without writing
  // anything.
  if (!format) return;
  // The operator gets no word of a failed write; the debug channel keeps the reason.
  std::string error;
  if (!working_->save(*path, *format, &error)) {
    platform::debugPrintf("CImageProcessDlg: %s\n", error.c_str());
  }
  // The dialog closes whether or not the write succeeded; Cancel and an unknown extension return
  // above without closing it.
  accept();
}

std::string CImageProcessDlg::snapshotStartFolder(const std::string& configured) {
  // Without a folder the file dialog would open in the working folder, which for the viewer
  // is usually the program folder: no place for pictures.
  if (!configured.empty() && QFileInfo(QString::fromStdString(configured)).isDir()) {
    return configured;
  }
  // The home folder is the fallback both for an empty setting and for one that names no existing
  // folder.
  return QDir::homePath().toStdString();
}

std::optional<std::string> CImageProcessDlg::runSaveFileDialog(const SnapshotSaveRequest& request) {
  QFileDialog dialog(this, QString(), QString::fromStdString(request.folder));
  // Qt's own dialog, not the desktop's: it speaks the viewer's language (Qt's translations are
  // installed at start-up), where a desktop's dialog would speak the desktop's.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(QString::fromStdString(request.defaultExtension));
  dialog.setNameFilters(nameFilters(request.filter));
  dialog.selectFile(QString::fromStdString(request.defaultName));
  // A save that was accepted but came back without a selected file counts as a Cancel.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first().toStdString();
}

bool CImageProcessDlg::runPrintDialog(QPrinter& printer) {
  // An injected runner replaces the print dialog completely, so none of the options below are
  // applied in that case.
  if (runPrintDialog_) return runPrintDialog_(printer);
  QPrintDialog dialog(&printer, this);
  dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
  dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
  dialog.setOption(QAbstractPrintDialog::PrintToFile, false);
  dialog.setOption(QAbstractPrintDialog::PrintCollateCopies, true);
  return dialog.exec() == QDialog::Accepted;
}

void CImageProcessDlg::onPrint() {
  QPrinter printer(QPrinter::HighResolution);
  // The print dialog opens even when there is no picture; an accepted dialog then prints nothing.
  if (!runPrintDialog(printer)) return;
  if (!working_) return;
  const int screenX = logicalDpiX(), screenY = logicalDpiY();
  const int printerX = printer.logicalDpiX(), printerY = printer.logicalDpiY();
  if (screenX <= 0 || screenY <= 0 || printerX <= 0 || printerY <= 0) return;
  // The integer ratio of the larger to the smaller resolution, at least 1. Example: a 96 dpi
  // screen and a 600 dpi printer give 600 / 96 = 6, so a 640-pixel-wide picture prints 3840
  // printer pixels wide.
  const int factorX = std::max(screenX, printerX) / std::min(screenX, printerX);
  const int factorY = std::max(screenY, printerY) / std::min(screenY, printerY);
  printer.setDocName(text(strings::kPrintDocumentName));
  QPainter painter;
  if (!painter.begin(&printer)) {
    platform::debugPrintf("CImageProcessDlg: the printer did not start the document\n");
    return;
  }
  // The picture is drawn at the page's top left, at its own size multiplied by the factors, on a
  // single page.
  working_->stretch(painter, 0, 0, factorX * working_->width(), factorY * working_->height());
  painter.end();
}

}  // namespace norvik
