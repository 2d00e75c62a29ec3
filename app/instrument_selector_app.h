// The application object: one per run of the program.
//
// It owns the state document and the path of the state file, the texts of
// the chosen language, the marks and the saved state of every catalogue
// group, the reopen preference and the references to the widgets of the
// main window and the progress window. Its operations are defined in the
// folders of their parts of the program: catalogue/ (saved state, folders,
// state-file writes), app/ (main window, selector, icon, About window),
// update/ (change plan, update run, transfers, progress window) and host/
// (Kontakt and the library's main instrument file).
//
// Everything runs on the window thread except apply_download_changes_thread
// and what it calls, which run on the update worker and touch no widget and
// no Tk variable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/selector_item.h"
#include "catalogue/catalogue.h"
#include "catalogue/ordered_map.h"
#include "catalogue/saved_state.h"
#include "catalogue/state_document.h"
#include "catalogue/texts.h"
#include "tk/interp.h"
#include "tk/variables.h"
#include "update/change_plan.h"
#include "update/downloaded_bytes.h"
#include "update/http_client.h"

namespace mirelo {

// A widget or an image, by its Tk path or name; empty when there is none.
using WidgetRef = std::optional<std::string>;
using ImageRef = std::optional<std::string>;

class InstrumentSelectorApp {
 public:
  // `root` is the interpreter whose root window "." is the main window; the
  // event loop is not running yet. The constructor builds the whole main
  // window and fills the selector table once.
  InstrumentSelectorApp(tk::Interp& root, StateDocument state_data, const std::filesystem::path& state_file);
  InstrumentSelectorApp(const InstrumentSelectorApp&) = delete;
  InstrumentSelectorApp& operator=(const InstrumentSelectorApp&) = delete;

  // --- program icon (app/) ---
  ImageRef load_mirelo_icon();
  ImageRef make_icon_for_size(const ImageRef& image, int max_size);
  void set_app_icon(const WidgetRef& window = std::nullopt);
  // --- About window (app/) ---
  void show_about_window();
  // --- module selector (app/) ---
  void on_module_change();
  // --- saved state and library folders (catalogue/) ---
  bool piano_state_from_dat(const std::string& group_name) const;
  std::optional<std::string> get_samples_folder() const;
  std::optional<std::string> get_pictures_folder() const;
  std::optional<std::string> ensure_pictures_folder() const;
  void save_state(const GroupFlags& marks, bool reopen_preference);
  bool has_pending_changes() const;
  // --- selector table and marks (app/) ---
  void update_download_button_visibility();
  std::int64_t get_selected_total_size() const;
  std::vector<SelectorItem> get_selector_items() const;
  std::vector<std::string> get_selector_categories() const;
  void update_total_label();
  void update_selector_table(const std::string& category = "All");
  void apply_tree_toggle();
  void mark_all_selector();
  void unmark_all_selector();
  // --- update engine (update/) ---
  std::vector<ChangeItem> build_changed_download_list(const GroupFlags& marks) const;
  void open_progress_window();
  void set_progress_ui(const std::string& filename, double percent);
  void close_progress_window();
  void download_simple_file(const std::string& url, const std::string& dest);
  void sync_off_image_for_group(const std::string& group_name, const std::string& action);
  void download_file_with_progress(const std::string& url, const std::string& dest, const std::string& display_name,
                                   std::int64_t total_bytes_all, DownloadedBytes& downloaded_bytes_state);
  void apply_download_changes_thread(GroupFlags marks, bool reopen_preference);
  // --- state file (catalogue/) ---
  void save_reopen_preference();
  // --- host application (host/) ---
  bool is_kontakt_running();
  bool close_kontakt();
  bool show_kontakt_restart_dialog();
  bool confirm_and_close_kontakt_if_needed();
  std::optional<std::string> find_varenta_nki();
  void reopen_varenta_pro();
  // --- Update command (update/) ---
  void start_download_changes();
  // --- main window (app/) ---
  void build_ui();

  // Helpers and handlers of the operations above.
  static std::int64_t sum_group_sizes(const std::vector<PianoFile>& files);  // app/
  void on_category_change();                                                // app/
  void on_tree_double_click();                                              // app/
  // The window-thread side of the calls the update run posts (update/).
  void post_download_progress(const std::string& status_text, long long percent);
  void show_no_changes_info();
  void refresh_selector_after_update();
  void show_update_done_info();
  void show_update_error(const std::string& failure_text);

  // --- attributes, in the order the constructor makes them ---
  tk::Interp& root;
  StateDocument state_data;
  std::filesystem::path state_file;
  std::string lang;
  const TextTable& T;
  OrderedMap<std::string, tk::BoolVar> piano_vars;
  GroupFlags saved_pianos_from_dat;
  WidgetRef selector_tree;
  WidgetRef category_listbox;
  WidgetRef selector_total_label;
  std::string current_selector_category;
  WidgetRef download_btn;
  WidgetRef progress_win;
  WidgetRef progress_label;
  WidgetRef progress_percent_label;
  WidgetRef progress_bar;
  tk::StringVar module_var;
  WidgetRef module_combo;
  bool _handling_module_change;
  tk::BoolVar reopen_varenta_after_update;
  ImageRef icon_image;
  ImageRef icon_button_image;
  ImageRef icon_about_image;
  WidgetRef about_btn;  // exists from build_ui on
  // The HTTP client of the update run in progress, shared by all of its
  // pictures and sample files so that they go over one connection; none
  // outside the run's transfers. Made and dropped by the update worker
  // (apply_download_changes_thread), which alone uses it, and dropped
  // before the run's last posts, so the next run's worker finds it free.
  std::unique_ptr<HttpClient> transfer_client;
};

}  // namespace mirelo
