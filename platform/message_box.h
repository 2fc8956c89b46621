// Modal message boxes with one OK button.
#pragma once

#include <functional>
#include <string>

#include "platform/export.h"

class QWidget;

namespace platform {

struct MessageBoxInfo {
  std::string caption;
  std::string text;
};

/// Shows a modal box with `caption`, `text` and an OK button, owned by `owner` (may be
/// null), and returns when it is closed. Texts are UTF-8.
PLATFORM_EXPORT void messageBox(QWidget* owner, const std::string& caption,
                                const std::string& text);

/// Tests and scripted sessions watch boxes here: while an observer is set, it is called
/// for every box first; when it returns true the box counts as shown and closed at once.
PLATFORM_EXPORT void setMessageBoxObserver(std::function<bool(const MessageBoxInfo&)> observer);

}  // namespace platform
