// Qt's own texts in the viewer's language.
#include "norvik/resources/language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "platform/debug.h"

namespace norvik {

QLocale viewerLocale() {
  return QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan);
}

bool applyViewerLanguage(QCoreApplication& app) {
  // Every text of the viewer is Traditional Chinese whatever the system's locale, so the locale
  // is fixed here rather than taken from the environment; the default locale also gives the
  // file dialog's dates and sizes in the same language.
  QLocale::setDefault(viewerLocale());
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  auto* translator = new QTranslator(&app);
  if (!translator->load(viewerLocale(), QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
    platform::debugPrintf("no Qt translations for %s in %s\n",
                          viewerLocale().name().toUtf8().constData(), folder.toUtf8().constData());
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

}  // namespace norvik
