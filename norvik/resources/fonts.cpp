// Choice of the Traditional Chinese user-interface font.
#include "norvik/resources/fonts.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

namespace norvik {

void applyViewerFont(QApplication& app) {
  // The dialogs' face "新細明體" is a Ming face; these stand in for it, best first.
  static const char* const kFaces[] = {"Noto Sans CJK TC", "Noto Serif CJK TC", "AR PL UMing TW",
                                       "AR PL UKai TW"};
  const QStringList families = QFontDatabase::families();
  for (const char* face : kFaces) {
    if (!families.contains(QString::fromUtf8(face))) continue;
    QFont font(QString::fromUtf8(face), 9);
    app.setFont(font);
    return;
  }
}

}  // namespace norvik
