// The Update command, on the window thread.
#include <system_error>
#include <thread>

#include "app/instrument_selector_app.h"
#include "tk/message_box.h"

namespace mirelo {

namespace {

// The marks as plain values, one per catalogue group in catalogue order.
GroupFlags read_marks(const OrderedMap<std::string, tk::BoolVar>& piano_vars) {
  GroupFlags marks;
  for (const auto& [group, files] : PIANO_GROUPS) {
    auto mark = piano_vars.find(group);
    marks.insert_or_assign(group, mark != piano_vars.end() && mark->second.get());
  }
  return marks;
}

}  // namespace

void InstrumentSelectorApp::start_download_changes() {
  if (!get_samples_folder()) {
    tk::message_box(root, tk::BoxIcon::error, T.at("error_title"), T.at("install_not_found"));
    return;
  }
  if (build_changed_download_list(read_marks(piano_vars)).empty()) {
    tk::message_box(root, tk::BoxIcon::info, "OK", T.at("no_changes"));
    return;
  }
  if (!confirm_and_close_kontakt_if_needed()) return;

  open_progress_window();
  GroupFlags marks = read_marks(piano_vars);
  const bool reopen_preference = reopen_varenta_after_update.get();
  try {
    std::thread([this, marks = std::move(marks), reopen_preference]() mutable {
      apply_download_changes_thread(std::move(marks), reopen_preference);
      tk::Interp::end_posting_thread();
    }).detach();
  } catch (const std::system_error& e) {
    // Without a worker nothing would ever close the progress window.
    close_progress_window();
    show_update_error(e.what());
  }
}

}  // namespace mirelo
