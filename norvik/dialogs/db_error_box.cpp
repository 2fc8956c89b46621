// The database error box.
#include "norvik/dialogs/db_error_box.h"

#include <QApplication>

#include <cstdio>

#include "norvik/resources/strings.h"
#include "platform/message_box.h"

namespace norvik {

std::string databaseErrorText(const DaoError& error) {
  // A first pass with a null buffer and zero size writes nothing and returns the formatted length,
  // not counting the terminating null.
  const int n = std::snprintf(nullptr, 0, strings::kDaoErrorFormat, error.code,
                              error.source.c_str(), error.description.c_str());
  // One extra byte leaves snprintf room for its terminating null, so the second pass writes the
  // whole text.
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(text.data(), text.size(), strings::kDaoErrorFormat, error.code,
                error.source.c_str(), error.description.c_str());
  // Dropping that null makes the string's size equal to the text's length.
  text.resize(static_cast<std::size_t>(n));
  return text;
}

void showDatabaseError(QWidget* owner, const std::string& caption, const DaoError& error) {
  platform::messageBox(owner != nullptr ? owner : QApplication::activeWindow(), caption,
                       databaseErrorText(error));
}

}  // namespace norvik
