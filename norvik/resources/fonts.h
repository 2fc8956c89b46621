// The viewer's user-interface font: a Traditional Chinese face, chosen explicitly so Qt
// never falls back to Japanese letterforms under another locale.
#pragma once

class QApplication;

namespace norvik {

/// Sets the application font to the first installed Traditional Chinese face.
void applyViewerFont(QApplication& app);

}  // namespace norvik
