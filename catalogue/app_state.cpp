// The application object's saved state, library folders and state-file
// writes.
#include <stdexcept>

#include "app/instrument_selector_app.h"
#include "catalogue/library_folders.h"
#include "tk/message_box.h"

namespace mirelo {

namespace {

// Shown when the end-of-run write fails; the same in every language.
constexpr const char* kSaveErrorText = "Não foi possível salvar o estado.";

}  // namespace

bool InstrumentSelectorApp::piano_state_from_dat(const std::string& group_name) const {
  return flag_of(saved_pianos_from_dat, group_name);
}

bool InstrumentSelectorApp::has_pending_changes() const {
  for (const auto& [group, mark] : piano_vars) {
    if (piano_state_from_dat(group) != mark.get()) return true;
  }
  return false;
}

std::optional<std::string> InstrumentSelectorApp::get_samples_folder() const { return samples_folder_for(state_data); }

std::optional<std::string> InstrumentSelectorApp::get_pictures_folder() const {
  return pictures_folder_for(state_data);
}

std::optional<std::string> InstrumentSelectorApp::ensure_pictures_folder() const {
  std::optional<std::string> folder = get_pictures_folder();
  if (folder) create_folders(*folder);
  return folder;
}

void InstrumentSelectorApp::save_state(const GroupFlags& marks, bool reopen_preference) {
  try {
    ensure_state_folder(state_file);
    StateDocument pianos = StateDocument::object();
    for (const auto& [group, files] : PIANO_GROUPS) pianos[group] = flag_of(marks, group);
    state_data["pianos"] = std::move(pianos);
    state_data["reopen_varenta_after_update"] = reopen_preference;
    write_state_file(state_file, state_data);
  } catch (const std::exception& e) {
    const std::string title = T.at("error_title");
    const std::string message = std::string(kSaveErrorText) + "\n\n" + e.what();
    try {
      root.post_and_wait([this, title, message] { tk::message_box(root, tk::BoxIcon::error, title, message); });
    } catch (...) {
      // The window is gone; there is nobody left to tell.
    }
  }
}

void InstrumentSelectorApp::save_reopen_preference() {
  try {
    ensure_state_folder(state_file);
    state_data["reopen_varenta_after_update"] = reopen_varenta_after_update.get();
    write_state_file(state_file, state_data);
  } catch (...) {
    // The preference still holds for this run; the next write stores it.
  }
}

}  // namespace mirelo
