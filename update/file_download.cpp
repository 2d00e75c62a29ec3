/*
 * Saves one url to a file path by way of a TempFile, which is committed only after the whole
 * transfer has returned. download_streamed() writes each piece as it arrives and reports its
 * length; download_whole() fetches the body first, at most kMostWholeBody bytes.
 */
#include "update/file_download.h"

#include <filesystem>
#include <memory>

#include "catalogue/library_folders.h"
#include "update/temp_file.h"

namespace mirelo {

namespace {

void create_parent_folder(const std::string& dest) {
  // A bare file name has no parent, so no folder is made.
  const std::string parent = std::filesystem::path(dest).parent_path().string();
  if (!parent.empty()) create_folders(parent);
}

}  // namespace

void download_streamed(HttpClient& client, const std::string& url, const std::string& dest,
                       const std::function<void(std::size_t length)>& after_piece) {
  std::unique_ptr<TempFile> file;
  client.get(
      url,
      [&](long) {
        // Folder and file are made only once a response arrives.
        create_parent_folder(dest);
        file = std::make_unique<TempFile>(dest);
      },
      [&](std::string_view piece) {
        // Empty pieces are skipped, so after_piece never sees a length of 0.
        if (piece.empty()) return;
        file->write(piece);
        if (after_piece) after_piece(piece.size());
      });
  // No response callback ran, so there is no file to commit.
  if (!file) throw HttpError("no response for url: " + url);
  file->commit();
}

void download_whole(HttpClient& client, const std::string& url, const std::string& dest) {
  const std::string body = client.get_body(url, kMostWholeBody);
  create_parent_folder(dest);
  TempFile file(dest);
  file.write(body);
  file.commit();
}

}  // namespace mirelo
