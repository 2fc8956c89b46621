// The default skin's artwork: a dark recorder console drawn with vector shapes only.
#include "tools/skingen/skin_art.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <algorithm>
#include <array>

namespace skingen {
namespace {

using norvik::SkinSettings;

// Size of the panel image. It is also the width of the title strip and the starting value in the
// deck's caption search.
constexpr QSize kPanelSize(1024, 768);
// Matches the logo label's height in labelSize, so the logo art fills the strip top to bottom.
constexpr int kTitleStripHeightPx = 52;
// The bezel around the screen, and how far the deck and bar plates reach past their controls.
constexpr int kBezelPx = 4;
// QMargins order is left, top, right, bottom. The 30-pixel top leaves room for the first group
// caption, drawn 20 pixels above its row.
constexpr QMargins kDeckMargins(6, 30, 6, 6);
constexpr QMargins kBarMargins(4, 8, 4, 10);
// A deck caption sits this far above the first row of its group.
constexpr int kCaptionAbovePx = 20;

// Palette: one calm blue accent on graphite.
const QColor kBackTop(0x1d, 0x21, 0x27);
const QColor kBackBottom(0x10, 0x12, 0x16);
const QColor kStripTop(0x2e, 0x35, 0x3f);
const QColor kStripBottom(0x1b, 0x20, 0x27);
const QColor kAccent(0x3f, 0xa9, 0xe0);
// Deck and bar interiors are flat so the controls' own backgrounds meet them without a seam.
const QColor kDeck(0x23, 0x28, 0x2f);
const QColor kDeckEdge(0x36, 0x3e, 0x48);
const QColor kCaption(0x7f, 0x8b, 0x99);
const QColor kRule(0x33, 0x3a, 0x43);
const QColor kInk(0xdc, 0xe2, 0xe9);
const QColor kInkDisabled(0x55, 0x5d, 0x67);
const QColor kInkPressed(0x72, 0xc8, 0xff);
const QColor kPlayInk(0x84, 0xd9, 0x95);
const QColor kExitInk(0xf0, 0x7e, 0x6e);

// Letter spacing is set only when asked for; the other settings apply to every caption, logo and
// badge font.
QFont artFont(double points, bool bold, double spacingPx = 0) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPointSizeF(points);
  font.setBold(bold);
  font.setHintingPreference(QFont::PreferFullHinting);
  if (spacingPx != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, spacingPx);
  return font;
}

// On the panel a button takes one frame's size at its settings position, although its own bitmap
// holds four frames.
QRect buttonRect(const norvik::ControlSkin& control) {
  return QRect(QPoint(control.x, control.y), kButtonFrameSize);
}

QRect labelRect(const SkinSettings& skin, norvik::SkinLabel label) {
  const norvik::ControlSkin& control = skin.labels[label];
  return QRect(QPoint(control.x, control.y), labelSize(label));
}

// --- Panel ---------------------------------------------------------------------------------

void drawRaisedPlate(QPainter& p, const QRect& rect) {
  // A near-black copy shifted 2 pixels down is drawn first, so it shows as a shadow under the
  // plate. The edge rectangle is inset half a pixel so its 1-pixel pen lands on whole pixels.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x0b, 0x0d, 0x10));
  p.drawRoundedRect(QRectF(rect).translated(0, 2), 7, 7);
  p.setBrush(kDeck);
  p.setPen(QPen(kDeckEdge, 1));
  p.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
  // A faint highlight along the top edge lifts the plate off the background.
  p.setPen(QPen(QColor(255, 255, 255, 22), 1));
  p.drawLine(QPointF(rect.left() + 7, rect.top() + 1.5),
             QPointF(rect.right() - 7, rect.top() + 1.5));
}

void drawScreen(QPainter& p, const QRect& view) {
  // The bezel reaches kBezelPx beyond the video rectangle on every side; drawPanel later blacks
  // out only the inner rectangle.
  const QRectF bezel = QRectF(view).adjusted(-kBezelPx, -kBezelPx, kBezelPx, kBezelPx);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x07, 0x08, 0x0a));
  p.drawRoundedRect(bezel, 5, 5);
  // Dark above, light below: the screen reads as set into the panel.
  QLinearGradient rim(bezel.topLeft(), bezel.bottomLeft());
  rim.setColorAt(0.0, QColor(0x05, 0x06, 0x08));
  rim.setColorAt(1.0, QColor(0x3a, 0x42, 0x4c));
  p.setPen(QPen(QBrush(rim), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(bezel.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
}

void drawDeckCaption(QPainter& p, const QRect& deck, int top, const QString& text) {
  const QFont font = artFont(6.5, true, 1.2);
  p.setFont(font);
  p.setPen(kCaption);
  // The caption box is 12 pixels tall and 8 pixels in from each side of the deck. The rule starts
  // 6 pixels past the right edge of the text actually drawn (from `used`) and ends 8 pixels inside
  // the deck's right edge.
  const QRect textRect(deck.left() + 8, top, deck.width() - 16, 12);
  QRect used;
  p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, text, &used);
  p.setPen(QPen(kRule, 1));
  const double y = textRect.center().y() + 0.5;
  p.drawLine(QPointF(used.right() + 6, y), QPointF(deck.right() - 8, y));
}

void drawLogoArt(QPainter& p, const QRect& area) {
  // Emblem: an accent tile with a play triangle knocked out.
  const QRectF tile(area.left() + 18, area.top() + 12, 28, 28);
  QLinearGradient tileFill(tile.topLeft(), tile.bottomLeft());
  tileFill.setColorAt(0.0, kAccent.lighter(115));
  tileFill.setColorAt(1.0, kAccent.darker(135));
  p.setPen(Qt::NoPen);
  p.setBrush(tileFill);
  p.drawRoundedRect(tile, 6, 6);
  QPainterPath triangle;
  triangle.moveTo(tile.left() + 10.5, tile.top() + 7.5);
  triangle.lineTo(tile.left() + 10.5, tile.bottom() - 7.5);
  triangle.lineTo(tile.right() - 7, tile.center().y());
  triangle.closeSubpath();
  // The triangle is filled with the strip's bottom colour, so it reads as cut out of the tile.
  p.setBrush(kStripBottom);
  p.drawPath(triangle);

  // The wordmark starts 58 pixels in: 12 pixels past the tile's right edge at 18 + 28.
  p.setFont(artFont(19, true, 4));
  p.setPen(QColor(0xee, 0xf2, 0xf6));
  p.drawText(QRect(area.left() + 58, area.top(), area.width() - 58, area.height()),
             Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("NORVIK"));
}

void drawMarkArt(QPainter& p, const QRect& area) {
  // A divider line on the left edge, then two text lines: a 14-pixel one at top + 3 and a 13-pixel
  // one at top + 17.
  p.setPen(QPen(QColor(0x46, 0x50, 0x5c), 1));
  p.drawLine(QPointF(area.left() + 0.5, area.top() + 4),
             QPointF(area.left() + 0.5, area.bottom() - 3));
  p.setFont(artFont(7.5, true, 1.6));
  p.setPen(QColor(0xc6, 0xce, 0xd8));
  p.drawText(QRect(area.left() + 14, area.top() + 3, area.width() - 14, 14),
             Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("SURVEILLANCE PLAYBACK"));
  p.setFont(artFont(7, false, 0.6));
  p.setPen(kCaption);
  p.drawText(QRect(area.left() + 14, area.top() + 17, area.width() - 14, 13),
             Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("multi-channel recorder console"));
}

void drawTitleStrip(QPainter& p, const SkinSettings& skin) {
  QLinearGradient strip(0, 0, 0, kTitleStripHeightPx);
  strip.setColorAt(0.0, kStripTop);
  strip.setColorAt(1.0, kStripBottom);
  // The gradient strip is followed by a 1-pixel accent line and a 1-pixel near-black line, so the
  // strip's art covers rows 0 to kTitleStripHeightPx + 1.
  p.fillRect(QRect(0, 0, kPanelSize.width(), kTitleStripHeightPx), strip);
  p.fillRect(QRect(0, kTitleStripHeightPx, kPanelSize.width(), 1), kAccent.darker(140));
  p.fillRect(QRect(0, kTitleStripHeightPx + 1, kPanelSize.width(), 1), QColor(0x08, 0x09, 0x0b));
  // Logo and mark art are painted into the panel at their label positions; drawLabel later copies
  // these areas back out as the label bitmaps.
  drawLogoArt(p, labelRect(skin, norvik::kLabelLogo));
  drawMarkArt(p, labelRect(skin, norvik::kLabelMark));
}

struct ButtonGroup {
  const char* caption;
  std::array<norvik::SkinButton, 4> members;
  // Only the first `count` entries of members are read.
  int count;
};

// The deck's groups, top to bottom; exit stands apart under a rule of its own.
constexpr ButtonGroup kGroups[] = {
    {"PLAY", {norvik::kButtonPlay, norvik::kButtonPause, norvik::kButtonStop}, 3},
    {"STEP",
     {norvik::kButtonPrev, norvik::kButtonNext, norvik::kButtonFirst, norvik::kButtonLast},
     4},
    {"SPEED", {norvik::kButtonSpeedDown, norvik::kButtonSpeedUp}, 2},
    {"VIEW", {norvik::kButtonZoomIn, norvik::kButtonZoomOut, norvik::kButtonImageProcess}, 3},
    {"FIND", {norvik::kButtonSearch, norvik::kButtonList}, 2},
};

void drawDeck(QPainter& p, const SkinSettings& skin) {
  QRect buttons;
  // The union starts from a null QRect, so the first button's rectangle becomes the union; the
  // deck is the bounding box of every button plus kDeckMargins.
  for (const norvik::ControlSkin& b : skin.buttons) buttons |= buttonRect(b);
  const QRect deck = buttons.marginsAdded(kDeckMargins);
  drawRaisedPlate(p, deck);

  for (const ButtonGroup& group : kGroups) {
    // Starts at the panel height and takes the minimum y of the group's members, so the caption
    // sits 20 pixels above the group's highest row.
    int top = kPanelSize.height();
    for (int i = 0; i < group.count; ++i) top = std::min(top, skin.buttons[group.members[i]].y);
    drawDeckCaption(p, deck, top - kCaptionAbovePx, QString::fromLatin1(group.caption));
  }
  // The rule above exit lies 14 pixels above exit's row (20 up, 6 back).
  const int ruleY = skin.buttons[norvik::kButtonExit].y - kCaptionAbovePx + 6;
  p.setPen(QPen(kRule, 1));
  p.drawLine(QPointF(deck.left() + 8, ruleY + 0.5), QPointF(deck.right() - 8, ruleY + 0.5));
}

void drawBar(QPainter& p, const SkinSettings& skin) {
  // The bar plate bounds the slider channel and the four lower labels; logo and mark belong to the
  // title strip and are left out.
  QRect controls(QPoint(skin.slider.x, skin.slider.y), kChannelSize);
  for (norvik::SkinLabel label :
       {norvik::kLabelPbText, norvik::kLabelStatus, norvik::kLabelTime, norvik::kLabelSpeedText}) {
    controls |= labelRect(skin, label);
  }
  drawRaisedPlate(p, controls.marginsAdded(kBarMargins));

  // Captions left of the plates whose numbers need a name.
  const struct {
    norvik::SkinLabel label;
    const char* text;
  } captions[] = {{norvik::kLabelSpeedText, "SPEED"}, {norvik::kLabelTime, "TIME"}};
  p.setFont(artFont(6.5, true, 1.2));
  p.setPen(kCaption);
  for (const auto& c : captions) {
    const QRect plate = labelRect(skin, c.label);
    // Each caption is right-aligned in an 80-pixel box that ends 8 pixels left of its label.
    p.drawText(QRect(plate.left() - 88, plate.top(), 80, plate.height()),
               Qt::AlignRight | Qt::AlignVCenter, QString::fromLatin1(c.text));
  }
}

// --- Buttons -------------------------------------------------------------------------------

enum class Face { kNormal, kPressed, kHover, kDisabled };

// The list must not be empty, since the first point is dereferenced without a check.
QPainterPath polygonPath(std::initializer_list<QPointF> points) {
  QPainterPath path;
  const QPointF* it = points.begin();
  path.moveTo(*it);
  for (++it; it != points.end(); ++it) path.lineTo(*it);
  path.closeSubpath();
  return path;
}

// Turns a line into the filled area its pen would cover, so that strokes can be united and
// subtracted with filled shapes; every icon is filled, never stroked.
QPainterPath strokePath(const QPainterPath& path, double width,
                        Qt::PenCapStyle cap = Qt::RoundCap) {
  QPainterPathStroker stroker;
  stroker.setWidth(width);
  stroker.setCapStyle(cap);
  stroker.setJoinStyle(Qt::RoundJoin);
  return stroker.createStroke(path);
}

QPainterPath roundedRectPath(const QRectF& rect, double radius) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  return path;
}

QPainterPath linePath(QPointF from, QPointF to, double width) {
  QPainterPath path;
  path.moveTo(from);
  path.lineTo(to);
  return strokePath(path, width);
}

QPainterPath magnifier(QPointF centre, double radius, double width) {
  QPainterPath lens;
  lens.addEllipse(centre, radius, radius);
  QPainterPath shape = strokePath(lens, width);
  // 0.7071 is cos 45°, so the handle leaves the lens at the lower-right diagonal. The half width
  // puts its start at the ring's outer edge: radius 6.2 and width 2 give reach 5.38 and a handle
  // 4.65 long on each axis.
  const double reach = radius * 0.7071 + width * 0.5;
  const QPointF handleFrom = centre + QPointF(reach, reach);
  return shape.united(
      linePath(handleFrom, handleFrom + QPointF(radius * 0.75, radius * 0.75), width * 1.5));
}

QPainterPath speedGauge(bool faster) {
  // A dial over a plus or minus sign: the needle leans towards the fast or the slow end.
  const QPointF hub(10, 9.5);
  constexpr double kRadius = 8;
  QPainterPath arc;
  const QRectF dial(hub.x() - kRadius, hub.y() - kRadius, 2 * kRadius, 2 * kRadius);
  // Starting at 180° with a -180° sweep traces the upper half circle from the left point over the
  // top to the right point.
  arc.arcMoveTo(dial, 180);
  arc.arcTo(dial, 180, -180);
  QPainterPath shape = strokePath(arc, 2.0);
  // The needle points up and to the right for faster and up and to the left for slower.
  const QPointF tip = faster ? hub + QPointF(4.6, -4.4) : hub + QPointF(-4.6, -4.4);
  shape = shape.united(linePath(hub, tip, 2.0));
  QPainterPath dot;
  dot.addEllipse(hub, 2.0, 2.0);
  shape = shape.united(dot);
  // Both gauges get a minus bar below the dial; only faster adds the vertical bar that makes it a
  // plus.
  const QPointF sign(10, 16.8);
  shape = shape.united(linePath(sign - QPointF(3.2, 0), sign + QPointF(3.2, 0), 2.0));
  if (faster) shape = shape.united(linePath(sign - QPointF(0, 3.2), sign + QPointF(0, 3.2), 2.0));
  return shape;
}

// Icons are drawn in a 20 x 20 box.
QPainterPath iconPath(norvik::SkinButton button) {
  // drawButtonStrip translates this 20 x 20 box onto each frame's centre.
  switch (button) {
    case norvik::kButtonPlay:
      return polygonPath({{5.5, 2.5}, {5.5, 17.5}, {17.5, 10}});
    case norvik::kButtonPause:
      return roundedRectPath({4, 3, 4.5, 14}, 1).united(roundedRectPath({11.5, 3, 4.5, 14}, 1));
    case norvik::kButtonStop:
      return roundedRectPath({3.5, 3.5, 13, 13}, 2);
    case norvik::kButtonNext:
      return polygonPath({{3.5, 3}, {3.5, 17}, {13, 10}})
          .united(roundedRectPath({13.5, 3, 3, 14}, 0.8));
    case norvik::kButtonPrev:
      return polygonPath({{16.5, 3}, {16.5, 17}, {7, 10}})
          .united(roundedRectPath({3.5, 3, 3, 14}, 0.8));
    case norvik::kButtonLast:
      return polygonPath({{1.5, 4}, {1.5, 16}, {8.5, 10}})
          .united(polygonPath({{8.5, 4}, {8.5, 16}, {15.5, 10}}))
          .united(roundedRectPath({15.5, 4, 2.8, 12}, 0.8));
    case norvik::kButtonFirst:
      return polygonPath({{18.5, 4}, {18.5, 16}, {11.5, 10}})
          .united(polygonPath({{11.5, 4}, {11.5, 16}, {4.5, 10}}))
          .united(roundedRectPath({1.7, 4, 2.8, 12}, 0.8));
    case norvik::kButtonSpeedUp:
      return speedGauge(true);
    case norvik::kButtonSpeedDown:
      return speedGauge(false);
    case norvik::kButtonZoomIn:
    case norvik::kButtonZoomOut: {
      const QPointF lens(8.5, 8.5);
      QPainterPath shape = magnifier(lens, 6.2, 2.0);
      shape = shape.united(linePath(lens - QPointF(3, 0), lens + QPointF(3, 0), 1.8));
      if (button == norvik::kButtonZoomIn) {
        shape = shape.united(linePath(lens - QPointF(0, 3), lens + QPointF(0, 3), 1.8));
      }
      return shape;
    }
    case norvik::kButtonSearch: {
      // A calendar page with a magnifier over its corner; the page is cut away round the lens.
      QPainterPath page = roundedRectPath({1, 2.5, 14, 13.5}, 1.5)
                              .subtracted(roundedRectPath({2.6, 7, 10.8, 7.4}, 0.5));
      for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 3; ++col) {
          page.addRect(QRectF(4 + col * 3.3, 8.6 + row * 3, 1.8, 1.6));
        }
      }
      page = page.united(roundedRectPath({4, 0.5, 1.6, 3.5}, 0.6))
                 .united(roundedRectPath({10.4, 0.5, 1.6, 3.5}, 0.6));
      const QPointF lens(13.5, 13);
      QPainterPath clearance;
      // The clearance radius is 6.3 against the lens ring's outer edge at 4.0 + 0.9, leaving about
      // a 1.4-pixel gap between page and magnifier.
      clearance.addEllipse(lens, 6.3, 6.3);
      return page.subtracted(clearance).united(magnifier(lens, 4.0, 1.8));
    }
    case norvik::kButtonList: {
      QPainterPath shape;
      for (int row = 0; row < 4; ++row) {
        // Rows fall at y 3, 7.5, 12 and 16.5, each with a square bullet and a bar.
        const double y = 3 + row * 4.5;
        shape = shape.united(roundedRectPath({2, y, 2.6, 2.6}, 0.6))
                    .united(roundedRectPath({6.5, y + 0.2, 11.5, 2.2}, 1.1));
      }
      return shape;
    }
    case norvik::kButtonImageProcess: {
      // Three adjustment sliders.
      QPainterPath shape;
      // One knob height per slider, at x 4, 10 and 16.
      const double knobs[] = {12.5, 5.5, 9.5};
      for (int i = 0; i < 3; ++i) {
        const double x = 4 + i * 6;
        shape = shape.united(linePath({x, 2.5}, {x, 17.5}, 1.4))
                    .united(roundedRectPath({x - 2.8, knobs[i] - 2, 5.6, 4}, 1.2));
      }
      return shape;
    }
    case norvik::kButtonExit: {
      QPainterPath arc;
      const QRectF ring(3, 4, 14, 14);
      arc.arcMoveTo(ring, 55);
      // A -290° sweep from 55° leaves a 70° gap centred on the top (90°); the vertical line at x
      // 10 runs down through that gap.
      arc.arcTo(ring, 55, -290);
      return strokePath(arc, 2.2).united(linePath({10, 1.8}, {10, 10}, 2.2));
    }
    // The count is not a button: it falls through to an empty path.
    case norvik::kSkinButtonCount:
      break;
  }
  return {};
}

QColor inkFor(norvik::SkinButton button, Face face) {
  // Disabled and pressed faces override the play and exit colours; hover lightens the button's own
  // colour to 118%.
  if (face == Face::kDisabled) return kInkDisabled;
  if (face == Face::kPressed) return kInkPressed;
  QColor ink = kInk;
  if (button == norvik::kButtonPlay) ink = kPlayInk;
  if (button == norvik::kButtonExit) ink = kExitInk;
  return face == Face::kHover ? ink.lighter(118) : ink;
}

void drawKey(QPainter& p, const QRect& frame, Face face) {
  p.fillRect(frame, kDeck);
  // The key is inset 2.5 pixels on three sides and 3.5 at the bottom, leaving room for the shadow
  // drawn 1.5 pixels lower.
  QRectF key = QRectF(frame).adjusted(2.5, 2.5, -2.5, -3.5);
  constexpr double kRadius = 6;
  p.setPen(Qt::NoPen);
  // Pressed and disabled keys have no shadow; a pressed key also drops 1 pixel to look pushed in.
  if (face != Face::kPressed && face != Face::kDisabled) {
    p.setBrush(QColor(0x0c, 0x0e, 0x11, 200));
    p.drawRoundedRect(key.translated(0, 1.5), kRadius, kRadius);
  }
  if (face == Face::kPressed) key.translate(0, 1);

  QLinearGradient fill(key.topLeft(), key.bottomLeft());
  QColor edge(0x11, 0x14, 0x18);
  switch (face) {
    case Face::kNormal:
      fill.setColorAt(0.0, QColor(0x3d, 0x45, 0x50));
      fill.setColorAt(1.0, QColor(0x2b, 0x31, 0x39));
      break;
    case Face::kHover:
      fill.setColorAt(0.0, QColor(0x4a, 0x55, 0x62));
      fill.setColorAt(1.0, QColor(0x34, 0x3c, 0x46));
      edge = kAccent;
      break;
    case Face::kPressed:
      // Darkest at the top: the key is pushed below the deck.
      fill.setColorAt(0.0, QColor(0x15, 0x18, 0x1c));
      fill.setColorAt(1.0, QColor(0x25, 0x2b, 0x32));
      edge = QColor(0x2c, 0x6d, 0x93);
      break;
    case Face::kDisabled:
      fill.setColorAt(0.0, QColor(0x29, 0x2e, 0x35));
      fill.setColorAt(1.0, QColor(0x26, 0x2b, 0x31));
      edge = QColor(0x1c, 0x20, 0x25);
      break;
  }
  p.setBrush(fill);
  p.setPen(QPen(edge, 1));
  p.drawRoundedRect(key, kRadius, kRadius);

  const QRectF inner = key.adjusted(1, 1, -1, -1);
  QLinearGradient gloss(inner.topLeft(), inner.bottomLeft());
  // Pressed keys get a dark rim fading out by 35% of the height, normal and hover a white one
  // fading by 40%, and disabled keys none.
  if (face == Face::kPressed) {
    gloss.setColorAt(0.0, QColor(0, 0, 0, 120));
    gloss.setColorAt(0.35, QColor(0, 0, 0, 0));
  } else if (face != Face::kDisabled) {
    gloss.setColorAt(0.0, QColor(255, 255, 255, face == Face::kHover ? 46 : 30));
    gloss.setColorAt(0.4, QColor(255, 255, 255, 0));
  }
  if (face != Face::kDisabled) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QBrush(gloss), 1));
    p.drawRoundedRect(inner, kRadius - 1, kRadius - 1);
  }
}

// --- Labels --------------------------------------------------------------------------------

void drawRecessedPlate(QPainter& p, const QRect& rect) {
  // The deck colour goes down first so the corners outside the rounded plate match the deck the
  // label sits on.
  p.fillRect(rect, kDeck);
  const QRectF plate = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
  QLinearGradient fill(plate.topLeft(), plate.bottomLeft());
  fill.setColorAt(0.0, QColor(0x08, 0x0a, 0x0c));
  fill.setColorAt(1.0, QColor(0x11, 0x14, 0x18));
  QLinearGradient rim(plate.topLeft(), plate.bottomLeft());
  rim.setColorAt(0.0, QColor(0x05, 0x06, 0x07));
  rim.setColorAt(1.0, QColor(0x40, 0x49, 0x54));
  p.setBrush(fill);
  p.setPen(QPen(QBrush(rim), 1));
  p.drawRoundedRect(plate, 4, 4);
}

void drawPlaybackBadge(QPainter& p, const QRect& rect) {
  p.fillRect(rect, kDeck);
  // Inset 3.5 pixels top and bottom; a radius of half the height gives round pill ends.
  const QRectF badge = QRectF(rect).adjusted(0.5, 3.5, -0.5, -3.5);
  p.setPen(QPen(kAccent.darker(125), 1));
  p.setBrush(QColor(0x1a, 0x2c, 0x3a));
  p.drawRoundedRect(badge, badge.height() / 2, badge.height() / 2);
  const double cy = badge.center().y();
  p.setPen(Qt::NoPen);
  p.setBrush(kAccent);
  p.drawPath(polygonPath(
      {{badge.left() + 11, cy - 5}, {badge.left() + 11, cy + 5}, {badge.left() + 19, cy}}));
  p.setFont(artFont(7.5, true, 1.6));
  p.setPen(kAccent.lighter(125));
  // The text area starts 24 pixels in, past the triangle that ends 19 pixels in.
  p.drawText(badge.adjusted(24, 0, -6, 0), Qt::AlignCenter, QStringLiteral("PLAYBACK"));
}

}  // namespace

// These sizes set both the label bitmaps' sizes and the rectangles the panel art uses; the count
// gives an empty size.
QSize labelSize(norvik::SkinLabel label) {
  switch (label) {
    case norvik::kLabelLogo:
      return {280, 52};
    case norvik::kLabelMark:
      return {240, 32};
    case norvik::kLabelPbText:
      return {112, 32};
    case norvik::kLabelStatus:
      return {104, 32};
    case norvik::kLabelTime:
      return {108, 32};
    case norvik::kLabelSpeedText:
      return {64, 32};
    case norvik::kSkinLabelCount:
      break;
  }
  return {};
}

// Painting order matters: background, title strip, bezels, deck, then bar, with both screens
// blacked out last.
QImage drawPanel(const SkinSettings& skin) {
  QImage image(kPanelSize, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);

  QLinearGradient background(0, 0, 0, kPanelSize.height());
  background.setColorAt(0.0, kBackTop);
  background.setColorAt(1.0, kBackBottom);
  p.fillRect(image.rect(), background);
  drawTitleStrip(p, skin);

  const QRect multi(skin.displayX, skin.displayY, skin.displayW, skin.displayH);
  const QRect single(skin.displayX1, skin.displayY1, skin.displayW1, skin.displayH1);
  drawScreen(p, multi);
  // When the single-view rectangle equals the multi-view one, its bezel is drawn only once.
  if (single != multi) drawScreen(p, single);
  drawDeck(p, skin);
  drawBar(p, skin);
  // The screens go last: video covers exactly these rectangles, so they stay pure black.
  p.fillRect(multi, Qt::black);
  p.fillRect(single, Qt::black);
  return image;
}

QImage drawButtonStrip(norvik::SkinButton button) {
  const int w = kButtonFrameSize.width();
  // Four frames side by side in the order normal, pressed, hover, disabled.
  QImage image(w * 4, kButtonFrameSize.height(), QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const QPainterPath icon = iconPath(button);
  const Face faces[] = {Face::kNormal, Face::kPressed, Face::kHover, Face::kDisabled};
  for (int i = 0; i < 4; ++i) {
    const QRect frame(i * w, 0, w, kButtonFrameSize.height());
    drawKey(p, frame, faces[i]);
    // Subtracting 10 centres the 20-pixel icon box on the frame. A pressed icon moves 0.5 right
    // and 1 down to follow its key.
    const QPointF origin = QPointF(frame.center()) + QPointF(0.5 - 10, -0.5 - 10) +
                           (faces[i] == Face::kPressed ? QPointF(0.5, 1) : QPointF(0, 0));
    // save and restore undo each frame's translation before the next frame.
    p.save();
    p.translate(origin);
    p.setPen(Qt::NoPen);
    if (faces[i] != Face::kDisabled) {
      // A 1-pixel-lower translucent black copy serves as the icon's shadow; disabled icons get
      // none.
      p.setBrush(QColor(0, 0, 0, 110));
      p.drawPath(icon.translated(0, 1));
    }
    p.setBrush(inkFor(button, faces[i]));
    p.drawPath(icon);
    p.restore();
  }
  return image;
}

QImage drawSliderChannel() {
  QImage image(kChannelSize, QImage::Format_RGB32);
  image.fill(kDeck);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // The groove runs through the middle of the thumb (rows 5..20) so the thumb looks seated.
  const QRectF groove(0.5, 10.5, kChannelSize.width() - 1, 5);
  QLinearGradient fill(groove.topLeft(), groove.bottomLeft());
  fill.setColorAt(0.0, QColor(0x05, 0x06, 0x08));
  fill.setColorAt(1.0, QColor(0x12, 0x15, 0x19));
  p.setBrush(fill);
  p.setPen(QPen(QColor(0x07, 0x08, 0x0a), 1));
  p.drawRoundedRect(groove, 2.5, 2.5);
  p.setPen(QPen(QColor(0x3c, 0x45, 0x50), 1));
  p.drawLine(QPointF(3, groove.bottom() + 1),
             QPointF(kChannelSize.width() - 3, groove.bottom() + 1));

  // Tick marks below the thumb's reach, a longer one every fifth.
  p.setRenderHint(QPainter::Antialiasing, false);
  constexpr int kTicks = 40;
  for (int i = 0; i <= kTicks; ++i) {
    // 41 ticks spread across the width, clamped to 1 .. width - 2 so that i = 0 draws at x 1, not
    // at the edge. Each multiple of five (9 ticks) runs rows 21 to 23; the rest run 21 to 22.
    const int x = std::clamp(i * (kChannelSize.width() - 1) / kTicks, 1, kChannelSize.width() - 2);
    const bool major = i % 5 == 0;
    p.setPen(major ? QColor(0x5a, 0x65, 0x72) : QColor(0x3a, 0x42, 0x4c));
    p.drawLine(x, 21, x, major ? 23 : 22);
  }
  return image;
}

QImage drawSliderThumb(const QImage& channel) {
  const int w = kThumbFrameSize.width();
  const int h = kThumbFrameSize.height();
  QImage image(w * 4, h, QImage::Format_RGB32);
  // Every column of the groove away from its ends is the same, so repeat one under the knob.
  const QImage column = channel.copy(channel.width() / 2 + 3, kThumbTopPx, 1, h);
  QPainter p(&image);
  for (int x = 0; x < image.width(); ++x) p.drawImage(x, 0, column);
  p.setRenderHint(QPainter::Antialiasing);

  // Colour sets in frame order: normal, pressed, hover, disabled.
  const struct {
    QColor top, bottom, edge, grip;
  } faces[] = {
      {QColor(0xe6, 0xeb, 0xf0), QColor(0xa6, 0xb0, 0xbc), QColor(0x0c, 0x0e, 0x11),
       QColor(0x5b, 0x66, 0x73)},
      {QColor(0x8a, 0xd3, 0xff), QColor(0x2b, 0x8c, 0xc9), QColor(0x0a, 0x2c, 0x42),
       QColor(0x0f, 0x3f, 0x5e)},
      {QColor(0xff, 0xff, 0xff), QColor(0xc6, 0xd2, 0xde), kAccent, QColor(0x4f, 0x6a, 0x80)},
      {QColor(0x4a, 0x52, 0x5c), QColor(0x3b, 0x42, 0x4b), QColor(0x16, 0x19, 0x1d),
       QColor(0x2e, 0x34, 0x3b)},
  };
  for (int i = 0; i < 4; ++i) {
    // The knob is inset 1.5 pixels at each side, so the groove background shows between frames.
    const QRectF knob(i * w + 1.5, 0.5, w - 3, h - 1.5);
    QLinearGradient fill(knob.topLeft(), knob.bottomLeft());
    fill.setColorAt(0.0, faces[i].top);
    fill.setColorAt(1.0, faces[i].bottom);
    p.setPen(QPen(faces[i].edge, 1));
    p.setBrush(fill);
    p.drawRoundedRect(knob, 3, 3);
    p.setPen(QPen(faces[i].grip, 1));
    for (int g = -1; g <= 1; ++g) {
      const double x = knob.center().x() + g * 2.5;
      p.drawLine(QPointF(x, 5), QPointF(x, h - 6));
    }
  }
  return image;
}

QImage drawLabel(norvik::SkinLabel label, const SkinSettings& skin, const QImage& panel) {
  const QRect rect = labelRect(skin, label);
  // Logo and mark are copies of the panel's pixels, so `panel` must be drawn from the same `skin`.
  if (label == norvik::kLabelLogo || label == norvik::kLabelMark) return panel.copy(rect);

  QImage image(rect.size(), QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  // Painting uses the image's own coordinates, not the label's position on the panel.
  const QRect local(QPoint(0, 0), rect.size());
  if (label == norvik::kLabelPbText) {
    drawPlaybackBadge(p, local);
  } else {
    drawRecessedPlate(p, local);
  }
  return image;
}

}  // namespace skingen
