/*
 * Builds the restart dialog's message with the seconds count filled in.
 */
#include "host/countdown_text.h"

namespace mirelo {

std::string countdown_message(const TextTable& T, int seconds) {
  return fill_placeholder(T.at("kontakt_restart_msg"), "seconds", std::to_string(seconds));
}

}  // namespace mirelo
