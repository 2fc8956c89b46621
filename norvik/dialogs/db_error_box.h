// The one routine that shows an error of the database layer.
#pragma once

#include <string>

#include "norvik/search/recording_index.h"

class QWidget;

namespace norvik {

/// The box's text: "DAO error %d, SOURCE = %s, DESCR = %s".
std::string databaseErrorText(const DaoError& error);

/// Shows the error in a modal box with an OK button, owned by `owner` (the active window when
/// null) and captioned with `caption`.
void showDatabaseError(QWidget* owner, const std::string& caption, const DaoError& error);

}  // namespace norvik
