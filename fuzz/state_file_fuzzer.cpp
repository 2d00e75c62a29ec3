// Fuzzing the state file's reader, its normalisation and its writer.
//
// For every input:
// - nothing crashes or hangs, and the reader refuses bad input only with
//   std::runtime_error;
// - normalisation refuses only a `language` that is an array or an object;
// - every document that reads and normalises also writes, to a real file;
// - reading the written file gives the same document, members in the same
//   order, and normalising it again changes nothing;
// - writing that document again gives the same bytes.
// A broken property aborts, which libFuzzer reports with the input.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "catalogue/state_document.h"
#include "catalogue/state_file.h"

namespace {

namespace fs = std::filesystem;
using mirelo::StateDocument;

[[noreturn]] void broken(const char* property, const std::string& detail = "") {
  std::fprintf(stderr, "state file property broken: %s\n%s\n", property, detail.c_str());
  std::abort();
}

// One folder per fuzzing process, on a memory file system when there is
// one, removed when the process ends.
struct StateFolder {
  StateFolder() {
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    folder = base / ("mirelo-state-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(folder);
  }
  ~StateFolder() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  fs::path folder;
};

fs::path state_path() {
  static const StateFolder state_folder;
  return state_folder.folder / "sys_cache.dat";
}

bool language_cannot_be_read(const StateDocument& document) {
  if (!document.is_object()) return false;
  const auto language = document.find("language");
  return language != document.end() && (language->is_array() || language->is_object());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  StateDocument read;
  try {
    read = mirelo::parse_state_text(bytes);
  } catch (const std::runtime_error&) {
    return 0;  // refused: the program shows its read-error box
  }

  StateDocument document = read;
  try {
    mirelo::normalise_state(document);
  } catch (const std::runtime_error& e) {
    if (!language_cannot_be_read(read)) broken("normalisation refused a readable document", e.what());
    return 0;
  }
  if (!document.is_object()) broken("normalisation left something other than an object");

  // Writes: the written form, then the file itself.
  const std::string text = mirelo::serialise_state(document);
  if (!text.empty() && text.back() == '\n') broken("the written form ends in a line feed");
  try {
    mirelo::write_state_file(state_path(), document);
  } catch (const std::exception& e) {
    broken("a readable document could not be written", e.what());
  }

  // Reads what was written, through the program's own reader.
  const mirelo::StateRead again = mirelo::read_state({state_path()});
  if (again.outcome != mirelo::StateRead::Outcome::loaded) broken("the written file cannot be read", again.error);
  if (again.document != document) {
    broken("reading the written file gives another document", text + "\n---\n" + again.document.dump(2));
  }
  StateDocument twice = again.document;
  mirelo::normalise_state(twice);
  if (twice != again.document) broken("normalising a normalised document changed it", text);
  if (mirelo::serialise_state(again.document) != text) broken("writing the document again gives other bytes", text);
  return 0;
}
