// The default skin's artwork: the panel, the button strips, the slider and the label plates,
// all drawn with QPainter from the positions of the skin settings file.
#pragma once

#include <QImage>
#include <QSize>

#include "norvik/settings/settings.h"

namespace skingen {

/// Size of one button frame; every button strip is four of these side by side.
inline constexpr QSize kButtonFrameSize(44, 40);
/// Size of the slider's channel bitmap and of one thumb frame.
inline constexpr QSize kChannelSize(880, 24);
inline constexpr QSize kThumbFrameSize(14, 16);
/// The slider draws its thumb this far below the slider's top.
inline constexpr int kThumbTopPx = 5;

/// Size of each label's bitmap, indexed by norvik::SkinLabel.
QSize labelSize(norvik::SkinLabel label);

/// The window's background, 1024 x 768: title strip, recessed screen under both view areas,
/// the button deck and the slider bar laid around the controls' positions in `skin`.
QImage drawPanel(const norvik::SkinSettings& skin);

/// The four-frame strip (normal, pressed, hover, disabled) of one button.
QImage drawButtonStrip(norvik::SkinButton button);

/// The slider's groove.
QImage drawSliderChannel();

/// The slider's four thumb frames; each frame's background repeats the groove under it, so the
/// thumb sits in the channel without a visible box.
QImage drawSliderThumb(const QImage& channel);

/// A label's bitmap. The logo and the mark are cut from `panel` at their positions so they
/// match the title strip; the others are plates of their own.
QImage drawLabel(norvik::SkinLabel label, const norvik::SkinSettings& skin, const QImage& panel);

}  // namespace skingen
