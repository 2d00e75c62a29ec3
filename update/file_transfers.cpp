// The update run's file transfers and placeholder pictures.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "app/instrument_selector_app.h"
#include "catalogue/library_folders.h"
#include "update/file_download.h"
#include "update/http_client.h"
#include "update/progress_percent.h"

namespace mirelo {

namespace {

// The update run's client when a run is in progress; otherwise `own`, a
// client for this one call.
HttpClient& client_for_call(InstrumentSelectorApp& app, std::optional<HttpClient>& own) {
  if (app.transfer_client) return *app.transfer_client;
  return own.emplace(program_http_options());
}

// Hands the status text and the percent, as they stand now, to the window
// thread. The text is the same for every piece of a file and never
// changes: the posts of one file share it rather than each copying it (a
// heap block per 8 KiB piece, made on this thread and freed on the window
// thread).
void post_progress(InstrumentSelectorApp& app, const std::shared_ptr<const std::string>& status_text,
                   long long percent) {
  app.root.post(0, [&app, status_text, percent] { app.post_download_progress(*status_text, percent); });
}

}  // namespace

void InstrumentSelectorApp::download_file_with_progress(const std::string& url, const std::string& dest,
                                                        const std::string& display_name, std::int64_t total_bytes_all,
                                                        DownloadedBytes& downloaded_bytes_state) {
  std::optional<HttpClient> own;
  const auto status_text = std::make_shared<const std::string>(display_name);
  download_streamed(client_for_call(*this, own), url, dest, [&](std::size_t length) {
    downloaded_bytes_state.done += static_cast<std::int64_t>(length);
    post_progress(*this, status_text, piece_percent(downloaded_bytes_state.done, total_bytes_all));
  });
  post_progress(*this, status_text, file_done_percent(downloaded_bytes_state.done, total_bytes_all));
}

void InstrumentSelectorApp::download_simple_file(const std::string& url, const std::string& dest) {
  std::optional<HttpClient> own;
  download_whole(client_for_call(*this, own), url, dest);
}

void InstrumentSelectorApp::sync_off_image_for_group(const std::string& group_name, const std::string& action) {
  const auto entry = PIANO_OFF_IMAGES.find(group_name);
  if (entry == PIANO_OFF_IMAGES.end() || entry->second.filename.empty()) return;
  const std::optional<std::string> pictures = ensure_pictures_folder();
  if (!pictures) return;
  const std::string image_path = join_path(*pictures, entry->second.filename);
  if (action == "off") {
    download_simple_file(entry->second.url, image_path);
  } else if (action == "on") {
    // What cannot be looked at counts as not there.
    std::error_code error;
    if (std::filesystem::exists(image_path, error) && ::unlink(image_path.c_str()) != 0) {
      const int reason = errno;
      throw std::runtime_error("cannot delete the file '" + image_path + "': " + std::strerror(reason));
    }
  }
}

void InstrumentSelectorApp::post_download_progress(const std::string& status_text, long long percent) {
  set_progress_ui(status_text, static_cast<double>(percent));
}

}  // namespace mirelo
