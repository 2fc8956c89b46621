// Controls that show a bitmap: CImage (the bitmap alone) and CLabel (the bitmap with one line of
// text over it, placed by an alignment code).
#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QPoint>
#include <QSize>
#include <QString>

#include "norvik/controls/glyph.h"

namespace norvik {

/// A window showing one bitmap at its top-left corner at its natural size.
class CImage : public CGlyph {
  Q_OBJECT

 public:
  CImage() = default;

  /// Makes the window "itcImage" at `rect` (parent coordinates) and keeps `bitmap`. False, and
  /// no window, without a bitmap.
  bool Create(QWidget* parent, const QPixmap& bitmap, const QRect& rect, int id);

  const QPixmap& Bitmap() const { return bitmap_; }

  void Draw(QPainter& painter) override;

 private:
  QPixmap bitmap_;
};

/// Label alignment codes.
enum LabelAlignment : int {
  kLabelAuto = 2,    // centred when the window is as wide as the text, else left at 3
  kLabelLeft = 3,    // left edge at x = 3
  kLabelRight = 4,   // right edge at x = width - 3
  kLabelCentre = 5,  // centred at width / 2
};

/// Where a label's text goes: the anchor x, the shadow's anchor x, the top y, and whether the
/// text starts, is centred or ends at the anchor.
struct LabelTextPlacement {
  enum Anchor { kStart, kCentre, kEnd };
  Anchor anchor = kStart;
  int x = 0;
  int shadowX = 0;
  int y = 0;
};

/// Places a text of size `text` in a label of client size `client` whose window is
/// `windowWidth` wide. An unknown alignment puts the text's left edge at 0.
LabelTextPlacement placeLabelText(int alignment, QSize client, int windowWidth, QSize text);

/// A bitmap with a line of text drawn over it. Colours, shadow, font and alignment are set on the
/// public fields before Create, which makes the font once.
class CLabel : public CImage {
  Q_OBJECT

 public:
  CLabel();

  /// Creates the CImage window with `bitmap` and keeps `text`; makes the font from face, bold,
  /// fontHeight (pixels of character height; the sign is ignored) and fontWidth (0: the face's
  /// own width). False without a bitmap.
  bool Create(QWidget* parent, const QString& text, const QPixmap& bitmap, const QRect& rect,
              int id);

  /// Stores the text and redraws.
  void SetText(const QString& text);
  QString GetText() const { return text_; }

  /// The font made at Create.
  const QFont& Font() const { return font_; }

  /// The bitmap, then the text (first its shadow, if on) placed by placeLabelText.
  void Draw(QPainter& painter) override;

  QColor textColor;    // initially the tooltip text colour
  QColor shadowColor;  // initially the tooltip background colour
  bool shadow = false;
  QString face = "Arial";
  bool bold = false;
  int alignment = kLabelAuto;
  int fontHeight = 20;
  int fontWidth = 0;

 private:
  void makeFont();

  QString text_;
  QFont font_;
};

}  // namespace norvik
