// The viewer's user-interface language: Traditional Chinese (Taiwan), also for the dialogs that
// Qt itself provides (file, folder and print dialogs, standard buttons).
#pragma once

#include <QLocale>

class QCoreApplication;

namespace norvik {

/// The locale of the viewer's texts.
QLocale viewerLocale();

/// Makes the viewer's locale the default one and installs Qt's own translations for it
/// (qtbase from Qt's translations folder) on `app`. Answers false when Qt's translations for
/// the locale are not installed: Qt's dialogs then keep their English texts.
bool applyViewerLanguage(QCoreApplication& app);

}  // namespace norvik
