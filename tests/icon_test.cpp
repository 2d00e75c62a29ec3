#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app/instrument_selector_app.h"
#include "tests/support/app_harness.h"
#include "tests/support/child_process.h"
#include "tests/support/program_copy.h"

namespace mirelo::testing {
namespace {

// The images made since the interpreter started (Tk's own are left out).
std::set<std::string> image_names(tk::Interp& interp) {
  std::set<std::string> names;
  for (const std::string& name : list_of(interp, interp.call({"image", "names"}))) {
    if (name.rfind("::tk::", 0) != 0) names.insert(name);
  }
  return names;
}

std::string image_size(tk::Interp& interp, const std::string& image) {
  return interp.call({"image", "width", image}).str() + "x" + interp.call({"image", "height", image}).str();
}

// Whether the window manager frame of `window` carries an icon picture.
bool has_window_icon(AppHarness& h, const std::string& window) {
  h.show();
  // Tk puts the properties of a top-level window on the window that wraps
  // it, its parent in the X window tree.
  ProcessRun tree = run_process({"xwininfo", "-tree", "-id", h.tk.call_str({"winfo", "id", window})});
  const std::string marker = "Parent window id: ";
  const size_t at = tree.output.find(marker);
  EXPECT_NE(at, std::string::npos) << tree.output;
  if (at == std::string::npos) return false;
  const std::string wrapper =
      tree.output.substr(at + marker.size(), tree.output.find(' ', at + marker.size()) - at - marker.size());
  ProcessRun run = run_process({"xprop", "-id", wrapper, "_NET_WM_ICON"});
  EXPECT_EQ(run.status, 0) << run.output;
  return run.output.find("_NET_WM_ICON(CARDINAL) =") != std::string::npos;
}

// Images that no attribute of the application object refers to.
std::set<std::string> held_images(AppHarness& h) {
  std::set<std::string> names = image_names(h.interp());
  for (const ImageRef& own : {h.app().icon_image, h.app().icon_button_image, h.app().icon_about_image}) {
    if (own) names.erase(*own);
  }
  return names;
}

TEST(Icon, FitsGeneratedPicturesByIntegerSubsampling) {
  AppHarness h(state_with("en"));
  tk::Interp& tk = h.interp();
  struct Case {
    int width, height, max_size;
    const char* result;  // nullptr: the same image comes back
  };
  const Case cases[] = {
      {512, 512, 28, "27x27"},   {512, 512, 56, "52x52"}, {1024, 1024, 28, "28x28"},
      {1024, 1024, 56, "54x54"}, {28, 28, 28, nullptr},   {29, 29, 28, "15x15"},
      {300, 100, 56, "50x17"},   {56, 20, 56, nullptr},   {512, 512, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " in " + std::to_string(c.max_size));
    const std::string source = tk.call({"image", "create", "photo", "-width", c.width, "-height", c.height}).str();
    const ImageRef fitted = h.app().make_icon_for_size(source, c.max_size);
    ASSERT_TRUE(fitted);
    if (c.result == nullptr) {
      EXPECT_EQ(*fitted, source);
    } else {
      EXPECT_NE(*fitted, source);
      EXPECT_EQ(image_size(tk, *fitted), c.result);
    }
    EXPECT_EQ(image_size(tk, source), std::to_string(c.width) + "x" + std::to_string(c.height));
  }

  // Every factor-th pixel, beginning with the first.
  const std::string striped = tk.call({"image", "create", "photo", "-width", 29, "-height", 29}).str();
  tk.call({striped, "put", "#ff0000", "-to", 0, 0, 29, 29});
  for (int column = 0; column < 29; column += 2) tk.call({striped, "put", "#0000ff", "-to", column, 0, column + 1, 29});
  const std::string fitted = *h.app().make_icon_for_size(striped, 28);
  for (int column = 0; column < 15; ++column) {
    EXPECT_EQ(tk.call({fitted, "get", column, 7}).str(), "0 0 255") << column;
  }

  EXPECT_FALSE(h.app().make_icon_for_size(std::nullopt, 28));
  // An image that is gone comes back as it was given.
  EXPECT_EQ(h.app().make_icon_for_size(std::string("no_such_image"), 28), "no_such_image");
}

TEST(Icon, WithoutTheFileThereIsNoIconAndNoMessage) {
  AppHarness h(state_with("en"));
  EXPECT_FALSE(h.app().load_mirelo_icon());
  h.app().set_app_icon();
  h.app().set_app_icon(std::string("."));
  EXPECT_TRUE(image_names(h.interp()).empty());
  EXPECT_FALSE(has_window_icon(h, "."));
  EXPECT_EQ(h.tk.cget(*h.app().about_btn, "-text"), "Mirelo");
  EXPECT_TRUE(h.tk.boxes.empty());
}

std::string shipped_icon() { return read_file(std::string(MIRELO_SOURCE_DIR) + "/resources/mirelo_icon.png"); }

TEST(Icon, TheShippedIconBesideTheProgram) {
  ProcessRun run = run_in_program_copy("IconInProgramCopy.Shipped", {{"mirelo_icon.png", shipped_icon()}});
  EXPECT_TRUE(copy_passed(run)) << run.output;
}

TEST(IconInProgramCopy, Shipped) {
  if (!in_program_copy()) GTEST_SKIP() << "runs in a copy of the program with the icon beside it";
  AppHarness h(state_with("en"));
  InstrumentSelectorApp& app = h.app();
  tk::Interp& tk = h.interp();
  ASSERT_TRUE(app.icon_image && app.icon_button_image && app.icon_about_image);
  EXPECT_EQ(image_size(tk, *app.icon_image), "512x512");
  EXPECT_EQ(image_size(tk, *app.icon_button_image), "27x27");
  EXPECT_EQ(image_size(tk, *app.icon_about_image), "52x52");
  EXPECT_EQ(h.tk.cget(*app.about_btn, "-image"), *app.icon_button_image);
  EXPECT_EQ(h.tk.cget(*app.about_btn, "-text"), "");
  EXPECT_TRUE(has_window_icon(h, "."));
  EXPECT_TRUE(h.tk.boxes.empty());

  // The main window holds one image of its own; a new icon replaces it.
  std::set<std::string> held = held_images(h);
  ASSERT_EQ(held.size(), 1u);
  app.set_app_icon();
  std::set<std::string> now = held_images(h);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(*now.begin(), *held.begin());
  EXPECT_EQ(image_size(tk, *now.begin()), "512x512");

  // Every loading makes a new image.
  const ImageRef loaded = app.load_mirelo_icon();
  ASSERT_TRUE(loaded);
  EXPECT_NE(*loaded, *app.icon_image);
  tk.call({"image", "delete", *loaded});

  // The About window gets its own, which goes with it; the main window
  // keeps its image, and later windows get the icon by default.
  tk.call({*app.about_btn, "invoke"});
  EXPECT_EQ(held_images(h).size(), 2u);
  EXPECT_TRUE(has_window_icon(h, ".about1"));
  tk.call({".about1.container.close", "invoke"});
  EXPECT_EQ(held_images(h), now);
  tk.call({"toplevel", ".later"});
  EXPECT_TRUE(has_window_icon(h, ".later"));
  EXPECT_TRUE(has_window_icon(h, "."));
  // Destroying a child of a window does not release the window's image.
  tk.call({"destroy", ".later"});
  tk.call({"destroy", ".main.right.header.title"});
  EXPECT_EQ(held_images(h), now);
}

TEST(Icon, ABrokenFileIsLikeNoFile) {
  ProcessRun run = run_in_program_copy("IconInProgramCopy.Broken", {{"mirelo_icon.png", "\x89PNG\r\n not a picture"}});
  EXPECT_TRUE(copy_passed(run)) << run.output;
}

TEST(IconInProgramCopy, Broken) {
  if (!in_program_copy()) GTEST_SKIP() << "runs in a copy of the program with a broken icon beside it";
  AppHarness h(state_with("en"));
  EXPECT_FALSE(h.app().icon_image || h.app().icon_button_image || h.app().icon_about_image);
  EXPECT_FALSE(h.app().load_mirelo_icon());
  h.app().set_app_icon();
  EXPECT_TRUE(image_names(h.interp()).empty());
  EXPECT_FALSE(has_window_icon(h, "."));
  EXPECT_EQ(h.tk.cget(*h.app().about_btn, "-text"), "Mirelo");
  EXPECT_EQ(h.tk.cget(*h.app().about_btn, "-font"), tk::Obj::list({"Segoe UI", 9, "bold"}).str());
  EXPECT_TRUE(h.tk.boxes.empty());
}

}  // namespace
}  // namespace mirelo::testing
