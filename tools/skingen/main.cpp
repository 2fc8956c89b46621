// skingen: draws the default skin's bitmaps (BMP files) into the folder it is given.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <cstdio>

namespace {

constexpr int kPanelWidth = 1024;
constexpr int kPanelHeight = 768;
const QRect kViewArea(15, 65, 880, 600);  // the multi-channel view area of the skin file
const QRect kDeck(908, 65, 104, 600);     // where the controls stand

QImage drawPanel() {
  QImage image(kPanelWidth, kPanelHeight, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);

  QLinearGradient background(0, 0, 0, kPanelHeight);
  background.setColorAt(0.0, QColor(0x2b, 0x31, 0x3a));
  background.setColorAt(1.0, QColor(0x15, 0x18, 0x1d));
  p.fillRect(image.rect(), background);

  // Title strip.
  QLinearGradient strip(0, 0, 0, 52);
  strip.setColorAt(0.0, QColor(0x3a, 0x44, 0x52));
  strip.setColorAt(1.0, QColor(0x22, 0x28, 0x30));
  p.fillRect(QRect(0, 0, kPanelWidth, 52), strip);
  p.setPen(QColor(0x4f, 0xc3, 0xf7));
  p.drawLine(0, 52, kPanelWidth, 52);
  QFont title(QStringLiteral("DejaVu Sans"), 18, QFont::Bold);
  p.setFont(title);
  p.setPen(QColor(0xe8, 0xec, 0xf1));
  p.drawText(QRect(20, 0, 400, 52), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("NORVIK"));
  QFont subtitle(QStringLiteral("DejaVu Sans"), 10);
  p.setFont(subtitle);
  p.setPen(QColor(0x9a, 0xa7, 0xb6));
  p.drawText(QRect(140, 0, 400, 52), Qt::AlignVCenter | Qt::AlignLeft,
             QStringLiteral("Surveillance playback"));

  // View area: a recessed black screen.
  p.fillRect(kViewArea.adjusted(-3, -3, 3, 3), QColor(0x0b, 0x0d, 0x10));
  p.setPen(QColor(0x46, 0x50, 0x5c));
  p.drawRect(kViewArea.adjusted(-3, -3, 2, 2));
  p.fillRect(kViewArea, Qt::black);

  // Control deck.
  QLinearGradient deck(kDeck.left(), 0, kDeck.right(), 0);
  deck.setColorAt(0.0, QColor(0x33, 0x3a, 0x44));
  deck.setColorAt(1.0, QColor(0x26, 0x2c, 0x34));
  p.setPen(QColor(0x46, 0x50, 0x5c));
  p.setBrush(deck);
  p.drawRoundedRect(kDeck, 6, 6);

  // Status strip under the view area.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x1c, 0x21, 0x27));
  p.drawRoundedRect(QRect(15, 690, 994, 60), 6, 6);
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: skingen OUTPUT_FOLDER\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  if (!out.exists() && !QDir().mkpath(out.path())) {
    std::fprintf(stderr, "skingen: cannot make %s\n", argv[1]);
    return 1;
  }
  if (!drawPanel().save(out.filePath(QStringLiteral("panel.bmp")), "BMP")) {
    std::fprintf(stderr, "skingen: cannot write panel.bmp\n");
    return 1;
  }
  return 0;
}
