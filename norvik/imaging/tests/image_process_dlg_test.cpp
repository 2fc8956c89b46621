// The image-processing dialog: its controls, the adjustment model (moves rebuild from the frame,
// releases replay the effects), Reset, the snapshot save (names, folder, format by extension)
// and printing to a PDF printer. With NORVIK_SCREENSHOTS set to a folder it also saves the
// dialog with a picture as a PNG file there.
#include <gtest/gtest.h>
#include <zlib.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "norvik/imaging/image_process_dlg.h"
#include "norvik/imaging/tests/frame_block.h"
#include "norvik/resources/strings.h"
#include "tests/qt_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace norvik;

// Reads the whole file in binary mode, so PDF bytes come back unchanged.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class ImageProcessDlgTest : public ::testing::Test {
 protected:
  // Every test starts from the same 352 × 240 frame, decoded separately into frame_ to compare
  // against what the dialog shows.
  void SetUp() override {
    block_ = test::frameBlock(352, 240, test::testColour);
    frame_ = test::decodeFrame(block_);
    // This constructor is given no length; the dialog is left to assume the engine's block size,
    // which frameBlock matches with 352 × 240 × 4 bytes.
    dialog_ = std::make_unique<CImageProcessDlg>(static_cast<void*>(block_.data()));
    // Settings files of a program in dir_: Norvik.ini names the host file, which holds the folder.
    std::ofstream(dir_ / "Norvik.ini") << "[Reference]\nINI=host.ini\n";
    std::ofstream(dir_ / "host.ini") << "[Host]\nLocSnapshot=" << (dir_ / "snaps").string() << "\n";
    fs::create_directories(dir_ / "snaps");
    // Paths derived from a program named Norvik in dir_, so the dialog finds the two settings
    // files above.
    dialog_->setAppPaths(deriveAppPaths((dir_ / "Norvik").string()));
    // The chooser records each request and answers with dir_/answer_, or with a cancel when
    // answer_ is empty, which is the default.
    dialog_->setSaveFileChooser(
        [this](const SnapshotSaveRequest& request) -> std::optional<std::string> {
          requests_.push_back(request);
          if (answer_.empty()) return std::nullopt;
          return (dir_ / answer_).string();
        });
  }
  void TearDown() override { dialog_.reset(); }

  // The control of that id taken as a slider, unchecked; a wrong id or type is not caught here.
  QSlider* bar(int id) const { return static_cast<QSlider*>(dialog_->item(id)); }
  QString textOf(int id) const { return static_cast<QLabel*>(dialog_->item(id))->text(); }
  void click(int id) {
    QTest::mouseClick(static_cast<QPushButton*>(dialog_->item(id)), Qt::LeftButton);
  }
  // A drag to `value` as the user makes it: the slider reports the moves, then the release.
  void move(int id, int value) { bar(id)->setValue(value); }
  void release(int id) {
    QSlider* slider = bar(id);
    // A left-button release at the slider's centre, with no press before it.
    QTest::mouseRelease(slider, Qt::LeftButton, {},
                        QPoint(slider->width() / 2, slider->height() / 2));
  }

  // What the working image must be for the given trackbar values, before effects.
  Image lit(int brightnessBar, int contrastBar) const {
    Image image = frame_;
    image.light(2 * brightnessBar, 100);
    image.light(0, 100 + contrastBar);
    return image;
  }

  // folder_ is declared before dir_, so the folder exists when dir_ is initialised from it.
  const test::TempDir folder_{"image_process_dlg_test"};
  const fs::path dir_ = folder_.path();
  std::vector<std::uint8_t> block_;
  // A 1 × 1 placeholder, replaced in SetUp.
  Image frame_{1, 1};
  std::unique_ptr<CImageProcessDlg> dialog_;
  std::vector<SnapshotSaveRequest> requests_;
  std::string answer_;
};

TEST_F(ImageProcessDlgTest, ControlsAsDialog133States) {
  EXPECT_EQ(dialog_->windowTitle().toStdString(), strings::kImageDialogCaption);
  struct Button {
    int id;
    const char* caption;
  } buttons[] = {{1, "儲存檔案..."}, {2, "取消"},    {1045, "灰階"},   {1046, "重設"},
                 {1048, "銳利"},     {1049, "平滑"}, {1068, "列印..."}};
  for (const Button& b : buttons) {
    auto* button = qobject_cast<QPushButton*>(dialog_->item(b.id));
    ASSERT_NE(button, nullptr) << b.id;
    EXPECT_EQ(button->text().toStdString(), b.caption) << b.id;
    EXPECT_EQ(button->isDefault(), b.id == 1) << b.id;
  }
  for (int id : {1038, 1039}) {
    SCOPED_TRACE(id);
    ASSERT_NE(bar(id), nullptr);
    EXPECT_EQ(bar(id)->minimum(), -100);
    EXPECT_EQ(bar(id)->maximum(), 100);
    EXPECT_EQ(bar(id)->tickInterval(), 10);
    EXPECT_NE(bar(id)->tickPosition(), QSlider::NoTicks);
    EXPECT_EQ(bar(id)->value(), 0);
  }
  // The labels beside the sliders show the bar values.
  EXPECT_EQ(textOf(1050), "0");
  EXPECT_EQ(textOf(1051), "0");
  EXPECT_TRUE(dialog_->windowFlags() & Qt::WindowStaysOnTopHint);
  // The initial positions are set by the dialog, not moved by the user: nothing rebuilt.
  EXPECT_EQ(dialog_->brightness(), 0);
  EXPECT_EQ(dialog_->contrast(), 100);
  ASSERT_NE(dialog_->workingImage(), nullptr);
  EXPECT_EQ(*dialog_->workingImage(), frame_);
}

TEST_F(ImageProcessDlgTest, PreviewShowsThePictureIn320By240) {
  dialog_->show();
  const QImage shot = dialog_->grab().toImage();
  // 352 columns drawn into 320: the corners are the picture's corners.
  const struct {
    QPoint at;
    Rgb colour;
  } probes[] = {{{0, 0}, frame_.pixel(0, 0)},
                {{319, 239}, frame_.pixel(351, 239)},
                {{160, 120}, frame_.pixel(176, 120)}};
  for (const auto& p : probes) {
    const QColor c = shot.pixelColor(p.at);
    // A tolerance of 3 allows for the scaling's sampling.
    EXPECT_NEAR(c.red(), p.colour.r, 3) << p.at.x() << "," << p.at.y();
    EXPECT_NEAR(c.green(), p.colour.g, 3);
    EXPECT_NEAR(c.blue(), p.colour.b, 3);
  }
}

TEST_F(ImageProcessDlgTest, BrightnessFiftyThenContrastMinusFifty) {
  move(1038, 50);
  // Bar 50 gives a brightness of 2 × 50 = 100.
  EXPECT_EQ(dialog_->brightness(), 100);
  EXPECT_EQ(textOf(1050), "50");
  move(1039, -50);
  // Bar −50 gives a contrast of 100 − 50 = 50 percent.
  EXPECT_EQ(dialog_->contrast(), 50);
  EXPECT_EQ(textOf(1051), "-50");
  const Image& image = *dialog_->workingImage();
  for (const QPoint p : {QPoint(0, 0), QPoint(100, 17), QPoint(351, 239), QPoint(200, 100)}) {
    const Rgb in = frame_.pixel(p.x(), p.y()), out = image.pixel(p.x(), p.y());
    auto expected = [](int v) {
      // Brightening by 100 clamps at 255, then contrast halves the distance from 128, truncated:
      // 200 gives 255 and then 191.5, so 191; 0 gives 100 and then 114.
      return static_cast<int>(std::trunc((std::min(255, v + 100) - 128) * 0.5 + 128));
    };
    EXPECT_EQ(out.r, expected(in.r)) << p.x() << "," << p.y();
    EXPECT_EQ(out.g, expected(in.g));
    EXPECT_EQ(out.b, expected(in.b));
  }
}

TEST_F(ImageProcessDlgTest, GrayShowsColourWhileDraggingAndGrayAfterRelease) {
  click(1045);
  EXPECT_TRUE(dialog_->workingImage()->isGrayRamp());
  // A click grays the picture at once and is counted for later replay.
  EXPECT_EQ(dialog_->grayCount(), 1);
  move(1038, 20);
  move(1038, 30);
  // Moves rebuild from the frame with the lighting only, so the gray effect is not yet applied.
  EXPECT_EQ(*dialog_->workingImage(), lit(30, 0)) << "colour while dragging";
  release(1038);
  Image expected = lit(30, 0);
  expected.grayScale();
  EXPECT_EQ(*dialog_->workingImage(), expected);
  // A second release does not gray (or filter) the picture twice.
  release(1038);
  EXPECT_EQ(*dialog_->workingImage(), expected);
}

TEST_F(ImageProcessDlgTest, ReleaseReplaysGraySmoothSharpenWhateverTheClickOrder) {
  // Clicks in the order sharpen, gray, smooth; each acts at once on the current picture.
  click(1048);
  click(1045);
  click(1049);
  EXPECT_EQ(dialog_->sharpenCount(), 1);
  EXPECT_EQ(dialog_->grayCount(), 1);
  EXPECT_EQ(dialog_->smoothCount(), 1);
  Image clicked = frame_;
  clicked.filter(kSharpenKernel);
  clicked.grayScale();
  clicked.filter(kSmoothKernel);
  EXPECT_EQ(*dialog_->workingImage(), clicked) << "each click acts on the current picture";

  move(1039, 10);
  release(1039);
  // A release replays the counted effects in a fixed order, gray, smooth, then sharpen, whatever
  // order the clicks came in.
  Image replayed = lit(0, 10);
  replayed.grayScale();
  replayed.filter(kSmoothKernel);
  replayed.filter(kSharpenKernel);
  EXPECT_EQ(*dialog_->workingImage(), replayed);
  Image clickOrder = lit(0, 10);
  clickOrder.filter(kSharpenKernel);
  clickOrder.grayScale();
  clickOrder.filter(kSmoothKernel);
  // Guards the test: if both orders gave the same picture, the replay-order check above would
  // prove nothing.
  EXPECT_FALSE(clickOrder == replayed)
      << "the two orders must differ for this test to mean anything";
}

TEST_F(ImageProcessDlgTest, ResetShowsTheFrameAndZeroes) {
  move(1038, -40);
  move(1039, 70);
  click(1049);
  click(1045);
  // Effects and both bars are set before Reset, so each has something to undo.
  release(1039);
  click(1046);
  EXPECT_EQ(*dialog_->workingImage(), frame_);
  EXPECT_EQ(textOf(1050), "0");
  EXPECT_EQ(textOf(1051), "0");
  EXPECT_EQ(bar(1038)->value(), 0);
  EXPECT_EQ(bar(1039)->value(), 0);
  EXPECT_EQ(dialog_->brightness(), 0);
  EXPECT_EQ(dialog_->contrast(), 100);
  EXPECT_EQ(dialog_->grayCount() + dialog_->smoothCount() + dialog_->sharpenCount(), 0);
  // Effects cleared: a release now shows the plain frame.
  release(1038);
  EXPECT_EQ(*dialog_->workingImage(), frame_);
}

TEST_F(ImageProcessDlgTest, SaveAsksWithDefaultNameFolderAndFilter) {
  dialog_->show();
  click(1);
  ASSERT_EQ(requests_.size(), 1u);
  const SnapshotSaveRequest& r = requests_[0];
  EXPECT_EQ(r.folder, (dir_ / "snaps").string());
  EXPECT_EQ(r.defaultExtension, "bmp");
  // A filter string of description|pattern pairs, ended by a double bar.
  EXPECT_EQ(r.filter,
            "BMP Files (*.bmp)|*.bmp|JPEG Files (*.jpg)|*.jpg|PNG Files (*.png)|*.png|All Files "
            "(*.*)|*.*||");
  // The default name is IMG, a 14-digit time starting with 20, then a 3-digit sequence, 20
  // characters in all.
  EXPECT_TRUE(QRegularExpression("^IMG20\\d{12}\\d{3}$")
                  .match(QString::fromStdString(r.defaultName))
                  .hasMatch())
      << r.defaultName;
  // The fixture's chooser answers with a cancel, as answer_ is empty.
  EXPECT_TRUE(dialog_->isVisible()) << "Cancel in the file dialog keeps the image dialog open";
}

// The program folder is no place for pictures: without a snapshot folder that exists, the save
// dialog opens at home.
TEST_F(ImageProcessDlgTest, SaveOpensAtTheSnapshotFolderElseAtHome) {
  const std::string home = QDir::homePath().toStdString();
  const struct {
    std::string configured;
    std::string expected;
  } cases[] = {{(dir_ / "snaps").string(), (dir_ / "snaps").string()},
               {"", home},
               {(dir_ / "missing").string(), home},
               {(dir_ / "Norvik.ini").string(), home}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured);
    // Rewrites the host settings for each case; the dialog reads them at each click.
    std::ofstream(dir_ / "host.ini") << "[Host]\nLocSnapshot=" << c.configured << "\n";
    requests_.clear();
    click(1);
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0].folder, c.expected);
  }
}

// The real save dialog: Qt's, in the viewer's language, at the snapshot folder with the
// proposed name; its Cancel keeps the image dialog open.
TEST_F(ImageProcessDlgTest, SaveDialogSpeaksChineseAndOpensAtTheSnapshotFolder) {
  // An empty chooser makes the dialog fall back to the real file dialog.
  dialog_->setSaveFileChooser({});
  dialog_->show();
  bool seen = false;
  QTimer timer;
  // The click blocks inside the modal file dialog, so the checks run from a timer that polls every
  // 5 ms; seen keeps them to a single pass.
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (files == nullptr || seen) return;
    seen = true;
    EXPECT_EQ(files->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(files->directory().absolutePath().toStdString(), (dir_ / "snaps").string());
    EXPECT_TRUE(files->selectedFiles().value(0).contains(QStringLiteral("/IMG20")))
        << files->selectedFiles().value(0).toStdString();
    auto* buttons = files->findChild<QDialogButtonBox*>();
    EXPECT_NE(buttons, nullptr);
    if (buttons != nullptr) {
      EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text().toStdString(), "取消");
    }
    // Cancels the file dialog, which lets click(1) return.
    files->reject();
  });
  timer.start(5);
  click(1);
  EXPECT_TRUE(seen);
  EXPECT_TRUE(dialog_->isVisible());
}

TEST_F(ImageProcessDlgTest, TwoSavesWithinOneSecondDifferOnlyInTheSequence) {
  // The clock may pass a second between the clicks; then the pair is taken again.
  constexpr int kAttempts = 20;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    requests_.clear();
    click(1);
    click(1);
    ASSERT_EQ(requests_.size(), 2u);
    const std::string a = requests_[0].defaultName, b = requests_[1].defaultName;
    ASSERT_EQ(a.size(), 20u);
    ASSERT_EQ(b.size(), 20u);
    // Characters 17 to 19 hold the sequence, which grows by one per save and wraps at 1000, so 999
    // followed by 000 also passes.
    EXPECT_EQ((std::stoi(a.substr(17)) + 1) % 1000, std::stoi(b.substr(17)) % 1000);
    // Characters 0 to 16 hold IMG and the time; a pair that differs there spans a change of second
    // and is retried.
    if (a.substr(0, 17) != b.substr(0, 17)) continue;
    SUCCEED();
    return;
  }
  FAIL() << "every pair of clicks straddled a second";
}

TEST_F(ImageProcessDlgTest, FormatFollowsTheLowerCasedExtension) {
  struct Case {
    const char* name;
    const char* magick;  // null: nothing written, the dialog stays open
  } cases[] = {{"shot.JPG", "JPEG"}, {"shot.txt", nullptr}, {"noext", nullptr},
               {"shot.Png", "PNG"},  {"shot.tiff", "TIFF"}, {"shot.wbmp", "WBMP"},
               {"shot.bmp", "BMP3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh dialog for each case, since a successful save accepts and closes the previous one.
    dialog_ = std::make_unique<CImageProcessDlg>(static_cast<void*>(block_.data()));
    dialog_->setAppPaths(deriveAppPaths((dir_ / "Norvik").string()));
    dialog_->setSaveFileChooser(
        [&](const SnapshotSaveRequest&) { return (dir_ / c.name).string(); });
    dialog_->show();
    click(1);
    const fs::path file = dir_ / c.name;
    if (c.magick == nullptr) {
      EXPECT_FALSE(fs::exists(file));
      EXPECT_TRUE(dialog_->isVisible());
      continue;
    }
    EXPECT_FALSE(dialog_->isVisible());
    EXPECT_EQ(dialog_->result(), QDialog::Accepted);
    // identify prints the format and the size, which must match the 352 × 240 frame.
    const std::string identified = test::commandOutput(
        std::string(IMAGE_TEST_IDENTIFY) + " -format '%m %w %h' '" + file.string() + "'");
    EXPECT_EQ(identified, std::string(c.magick) + " 352 240");
  }
}

TEST_F(ImageProcessDlgTest, RefusedFrameShowsNothingAndSavesNothing) {
  auto bad = block_;
  test::putHeader(bad, 352, 240, 24);
  bad.resize(1000);  // far shorter than its 240 rows
  // This constructor takes the block length, so the 240 rows the header claims are checked against
  // 1000 bytes.
  dialog_ = std::make_unique<CImageProcessDlg>(bad.data(), bad.size());
  EXPECT_EQ(dialog_->workingImage(), nullptr);
  EXPECT_NE(dialog_->frameError().find("too short"), std::string::npos) << dialog_->frameError();
  bool asked = false;
  dialog_->setSaveFileChooser([&](const SnapshotSaveRequest&) {
    asked = true;
    return std::optional<std::string>((dir_ / "x.bmp").string());
  });
  dialog_->show();
  dialog_->grab();  // paints without a picture
  click(1);
  EXPECT_FALSE(asked);
  EXPECT_TRUE(dialog_->isVisible());

  // A header that claims more than the engine's block holds, through the engine's constructor.
  std::vector<std::uint8_t> small(64, 0);
  // The engine's block for 4 × 4 is 4 × 4 × 4 = 64 bytes, while the header and rows need 40 + 4 ×
  // 16 = 104.
  test::putHeader(small, 4, 4, 32);
  dialog_ = std::make_unique<CImageProcessDlg>(small.data());
  EXPECT_EQ(dialog_->workingImage(), nullptr);
  EXPECT_FALSE(dialog_->frameError().empty());
}

// The streams of a PDF, each inflated where it is compressed.
std::vector<std::string> pdfStreams(const std::string& pdf) {
  std::vector<std::string> out;
  for (std::size_t at = pdf.find("stream\n"); at != std::string::npos;
       at = pdf.find("stream\n", at + 1)) {
    // Skips the "stream" inside each "endstream" that is followed by a newline.
    if (at >= 3 && pdf.compare(at - 3, 3, "end") == 0) continue;
    const std::size_t begin = at + 7;
    const std::size_t end = pdf.find("endstream", begin);
    if (end == std::string::npos) break;
    const std::string raw = pdf.substr(begin, end - begin);
    // Inflation is capped at 1 MiB; a stream that is not compressed, or does not fit, is kept raw.
    std::string inflated(1 << 20, '\0');
    uLongf size = inflated.size();
    const bool ok = uncompress(reinterpret_cast<Bytef*>(inflated.data()), &size,
                               reinterpret_cast<const Bytef*>(raw.data()), raw.size()) == Z_OK;
    out.push_back(ok ? inflated.substr(0, size) : raw);
  }
  return out;
}

// A PDF transformation a b c d e f (row vectors: p' = p x M).
struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  // Composition for row vectors: applying this and then n is this × n, as written out term by term
  // below.
  Matrix then(const Matrix& n) const {  // this, then n
    return {a * n.a + b * n.c, a * n.b + b * n.d,       c * n.a + d * n.c,
            c * n.b + d * n.d, e * n.a + f * n.c + n.e, e * n.b + f * n.d + n.f};
  }
};

// The transformation in force at each image drawing ("Do") of a content stream: the unit
// square of the image maps through it onto the page, in points.
std::vector<Matrix> imagePlacements(const std::string& content) {
  std::vector<Matrix> placements, stack;
  Matrix current;
  std::vector<double> operands;
  std::istringstream in(content);
  std::string token;
  while (in >> token) {
    char* end = nullptr;
    const double number = std::strtod(token.c_str(), &end);
    // A token that parses fully as a number is an operand; anything else is an operator, after
    // which the operands are cleared.
    if (end != token.c_str() && *end == '\0') {
      operands.push_back(number);
      continue;
    }
    // q saves the current matrix and Q restores it, so a transformation set between them does not
    // leak past Q.
    if (token == "q") stack.push_back(current);
    if (token == "Q" && !stack.empty()) current = stack.back(), stack.pop_back();
    if (token == "cm" && operands.size() >= 6) {
      const double* m = operands.data() + operands.size() - 6;
      // cm puts its matrix in front of the current one: the new matrix applies first, then the
      // ones already in force.
      current = Matrix{m[0], m[1], m[2], m[3], m[4], m[5]}.then(current);
    }
    if (token == "Do") placements.push_back(current);
    operands.clear();
  }
  return placements;
}

TEST_F(ImageProcessDlgTest, PrintsAtTheDpiFactorPerAxis) {
  constexpr int kPrinterDpi = 600;
  const fs::path pdf = dir_ / "print.pdf";
  dialog_->setPrintDialogRunner([&](QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf.string()));
    printer.setResolution(kPrinterDpi);
    // Returning true stands for the user accepting the print dialog.
    return true;
  });
  ASSERT_EQ(dialog_->logicalDpiX(), 96) << "the factor 6 below assumes a 96 dpi screen";
  ASSERT_EQ(dialog_->logicalDpiY(), 96);
  click(1068);
  ASSERT_TRUE(fs::exists(pdf));
  const std::string content = readFile(pdf);
  // Qt writes the document title in UTF-16.
  std::string title = "\xFE\xFF";
  for (const char ch : std::string(strings::kPrintDocumentName)) title += '\0', title += ch;
  EXPECT_NE(content.find(title), std::string::npos) << "document name";

  std::vector<Matrix> placements;
  for (const std::string& stream : pdfStreams(content)) {
    if (stream.find(" Do") == std::string::npos) continue;
    const auto found = imagePlacements(stream);
    placements.insert(placements.end(), found.begin(), found.end());
  }
  // Other streams drawing nothing are skipped; the page must place exactly one image.
  ASSERT_EQ(placements.size(), 1u) << "one picture on the page";
  // Points back to printer pixels: 352 x 6 by 240 x 6.
  const double toPixels = kPrinterDpi / 72.0;
  // 2112 is 352 × 6, where 6 is 600 / 96 with the fraction dropped (6.25 would give 2200); a point
  // is 1/72 inch, so points times 600 / 72 give printer pixels. abs allows for a mirrored axis.
  EXPECT_NEAR(std::abs(placements[0].a) * toPixels, 2112, 0.5);
  EXPECT_NEAR(std::abs(placements[0].d) * toPixels, 1440, 0.5);
}

TEST_F(ImageProcessDlgTest, CancelledPrintDialogPrintsNothing) {
  const fs::path pdf = dir_ / "print.pdf";
  dialog_->setPrintDialogRunner([&](QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf.string()));
    // Returning false stands for the user cancelling the print dialog.
    return false;
  });
  click(1068);
  EXPECT_FALSE(fs::exists(pdf));
}

TEST_F(ImageProcessDlgTest, Screenshot) {
  // Runs only when NORVIK_SCREENSHOTS is set.
  if (!testsupport::screenshotsWanted()) GTEST_SKIP() << "NORVIK_SCREENSHOTS not set";
  // Non-zero bars, so the screenshot shows an adjusted picture and labels.
  move(1038, 30);
  move(1039, -20);
  dialog_->show();
  testsupport::saveScreenshot(*dialog_, QStringLiteral("image_process_dlg.png"));
}

}  // namespace

int main(int argc, char** argv) { return testsupport::runWidgetTests(argc, argv); }
