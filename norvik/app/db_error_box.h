// The one routine that shows an error of the database layer.
#pragma once

#include <string>

#include "norvik/search/recording_index.h"

namespace norvik {

/// The box's text: "DAO error %d, SOURCE = %s, DESCR = %s".
std::string databaseErrorText(const DaoError& error);

/// Shows the error in a modal box with an OK button, owned by the main window and captioned
/// with the host window title ([Reference] Window; empty when that is empty).
void showDatabaseError(const DaoError& error);

}  // namespace norvik
