// The window icon of the viewer (resource icon 128), drawn from code.
#pragma once

#include <QIcon>

namespace norvik {

/// The viewer's icon in 16, 32 and 48 pixel sizes.
QIcon appIcon();

}  // namespace norvik
