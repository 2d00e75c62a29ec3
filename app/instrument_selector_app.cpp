// The application object's constructor.
#include "app/instrument_selector_app.h"

namespace mirelo {

namespace {

// The document's language, or "pt" when it is missing or not a known code.
std::string language_code(const StateDocument& document) {
  auto entry = document.find("language");
  if (entry == document.end()) return "pt";
  // A non-string entry counts as missing, so get<std::string>() is only reached for a string; an
  // unknown code such as "de" also falls back to "pt".
  if (!entry->is_string() || !LANG_TEXTS.contains(entry->get<std::string>())) return "pt";
  return entry->get<std::string>();
}

bool reopen_start_value(const StateDocument& document) {
  auto entry = document.find("reopen_varenta_after_update");
  // A missing key means reopen is on; a present one goes through truth_value.
  return entry == document.end() || truth_value(*entry);
}

}  // namespace

// Members are set in their declaration order, and T is looked up from lang, so lang must stay
// declared before T in the class.
InstrumentSelectorApp::InstrumentSelectorApp(tk::Interp& root_window, StateDocument state,
                                             const std::filesystem::path& state_path)
    : root(root_window),
      state_data(std::move(state)),
      state_file(state_path),
      lang(language_code(state_data)),
      T(LANG_TEXTS.at(lang)),
      current_selector_category("All"),
      module_var(root_window, "Piano"),
      _handling_module_change(false),
      reopen_varenta_after_update(root_window, reopen_start_value(state_data)) {
  root.call({"wm", "title", ".", T.at("app_title")});
  set_app_icon();
  root.call({"wm", "geometry", ".", "1120x650"});
  root.call({"wm", "resizable", ".", 0, 0});

  StateDocument raw_saved_pianos = StateDocument::object();
  // A missing or non-object "pianos" entry leaves an empty object, so no saved group and no
  // variable is made.
  if (auto pianos = state_data.find("pianos"); pianos != state_data.end() && pianos->is_object()) {
    raw_saved_pianos = *pianos;
  }
  saved_pianos_from_dat = saved_state_from_pianos(raw_saved_pianos);
  for (const auto& [group, installed] : saved_pianos_from_dat) {
    piano_vars.insert_or_assign(group, tk::BoolVar(root, installed));
  }

  build_ui();
}

}  // namespace mirelo
