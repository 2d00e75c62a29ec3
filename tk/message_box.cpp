/*
 * Shows a modal tk_messageBox with one OK button, runs it at global level, and returns what Tk
 * reports.
 */
#include "tk/message_box.h"

namespace tk {

std::string message_box(Interp& interp, BoxIcon icon, const std::string& title, const std::string& message) {
  const char* icon_name = icon == BoxIcon::error ? "error" : icon == BoxIcon::warning ? "warning" : "info";
  return interp.call({"tk_messageBox", "-icon", icon_name, "-type", "ok", "-title", title, "-message", message}).str();
}

}  // namespace tk
