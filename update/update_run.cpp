// The body of one update run, on the update worker thread.
//
// The worker touches no widget and no Tk variable: everything the user sees
// of the run is posted to the window thread, in order.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "app/instrument_selector_app.h"
#include "catalogue/library_folders.h"
#include "sys/flush.h"
#include "tk/message_box.h"

namespace mirelo {

namespace {

constexpr int kReopenDelayMs = 1000;

// The run's HTTP client in the application object's transfer_client for
// as long as the scope lasts: the pictures and the sample files. It goes
// when the scope ends, also when a transfer fails, before the run posts its
// ending: once those posts have run, the next run may start and make its
// own.
class RunTransferClient {
 public:
  explicit RunTransferClient(std::unique_ptr<HttpClient>& slot) : slot_(slot) {
    slot_ = std::make_unique<HttpClient>(program_http_options());
  }
  ~RunTransferClient() { slot_.reset(); }
  RunTransferClient(const RunTransferClient&) = delete;
  RunTransferClient& operator=(const RunTransferClient&) = delete;

 private:
  std::unique_ptr<HttpClient>& slot_;
};

// The folders whose entries a run changes, flushed to the disk before the
// state file records the run: a rename or a deletion that a crash undoes
// would otherwise leave a file that the state file calls installed with
// its old content (or a picture that it calls deleted). Each file's content
// is flushed before its rename (TempFile); this flushes the names.
class ChangedFolders {
 public:
  void add(const std::string& folder) { folders_.push_back(folder); }

  // Before the run may create `folder` with its missing parents: each
  // folder that is missing now will have a new entry in the one holding it.
  void add_holders_of_missing(const std::string& folder) {
    std::error_code error;
    for (std::filesystem::path path = folder; !path.empty() && !std::filesystem::exists(path, error);) {
      const std::filesystem::path holder = path.parent_path();
      if (holder == path) break;
      holders_.push_back(holder.string());
      path = holder;
    }
  }

  // Flushes the folders added, in the order added, then the holders of
  // those the run creates, the deepest first; a failure fails the run.
  void flush() const {
    for (const auto* list : {&folders_, &holders_}) {
      for (const std::string& folder : *list) {
        if (const int error = flush_folder(folder)) {
          throw std::runtime_error("cannot write the folder '" + folder + "': " + std::strerror(error));
        }
      }
    }
  }

 private:
  std::vector<std::string> folders_;
  std::vector<std::string> holders_;  // of folders the run created
};

std::int64_t sum_plan_sizes(const std::vector<ChangeItem>& items) {
  std::int64_t total = 0;
  for (const ChangeItem& item : items) total += item.size;
  return total;
}

}  // namespace

void InstrumentSelectorApp::apply_download_changes_thread(GroupFlags marks, bool reopen_preference) {
  try {
    const std::optional<std::string> samples_folder = get_samples_folder();
    if (!samples_folder) throw std::runtime_error(T.at("install_not_found"));
    std::error_code error;
    if (!std::filesystem::is_directory(*samples_folder, error)) throw std::runtime_error(T.at("samples_not_found"));

    const std::vector<ChangeItem> changed_files = build_changed_download_list(marks);
    if (changed_files.empty()) {
      root.post(0, [this] { close_progress_window(); });
      root.post(0, [this] { show_no_changes_info(); });
      return;
    }

    std::vector<ChangeItem> group_image_items, nkx_items;
    for (const ChangeItem& item : changed_files) {
      (item.type == "group_image_sync" ? group_image_items : nkx_items).push_back(item);
    }
    const std::int64_t total_bytes_all = sum_plan_sizes(nkx_items);
    DownloadedBytes downloaded_bytes_state;

    ChangedFolders changed_folders;
    if (!nkx_items.empty()) changed_folders.add(*samples_folder);
    if (!group_image_items.empty()) {
      if (const std::optional<std::string> pictures = get_pictures_folder()) {
        changed_folders.add(*pictures);
        changed_folders.add_holders_of_missing(*pictures);
      }
    }

    {
      const RunTransferClient client(transfer_client);
      for (const ChangeItem& item : group_image_items) sync_off_image_for_group(item.group_name, item.action);
      for (const ChangeItem& item : nkx_items) {
        download_file_with_progress(item.url, join_path(*samples_folder, item.name), item.display_name,
                                    total_bytes_all, downloaded_bytes_state);
      }
    }

    // Every file is in place and flushed; the names go to the disk before
    // the state file says the run is done.
    changed_folders.flush();
    save_state(marks, reopen_preference);

    GroupFlags new_saved_state;
    for (const auto& [group, files] : PIANO_GROUPS) new_saved_state.insert_or_assign(group, flag_of(marks, group));
    saved_pianos_from_dat = std::move(new_saved_state);

    root.post(0, [this] { close_progress_window(); });
    root.post(0, [this] { refresh_selector_after_update(); });
    root.post(0, [this] { show_update_done_info(); });
    root.post(kReopenDelayMs, [this] { reopen_varenta_pro(); });
  } catch (const std::exception& e) {
    const std::string failure_text = e.what();
    try {
      root.post(0, [this] { close_progress_window(); });
      root.post(0, [this, failure_text] { show_update_error(failure_text); });
    } catch (...) {
      // Nothing more can reach the window.
    }
  }
}

void InstrumentSelectorApp::show_no_changes_info() {
  tk::message_box(root, tk::BoxIcon::info, "OK", T.at("no_changes"));
}

void InstrumentSelectorApp::refresh_selector_after_update() { update_selector_table(current_selector_category); }

void InstrumentSelectorApp::show_update_done_info() {
  tk::message_box(root, tk::BoxIcon::info, T.at("done_title"), T.at("done_msg"));
}

void InstrumentSelectorApp::show_update_error(const std::string& failure_text) {
  tk::message_box(root, tk::BoxIcon::error, T.at("error_title"), T.at("update_error") + "\n\n" + failure_text);
}

}  // namespace mirelo
