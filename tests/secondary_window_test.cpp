// Paths for new secondary windows, in a real Tk.
#include <gtest/gtest.h>

#include "app/secondary_window.h"
#include "tests/support/tk_session.h"

namespace mirelo::testing {
namespace {

TEST(SecondaryWindow, UnusedPathIsTheFirstNumberNoWindowHas) {
  TkSession tk;
  tk::Interp& interp = tk.interp();
  EXPECT_EQ(unused_window_path(interp, "probe"), ".probe1");
  interp.call({"toplevel", ".probe1"});
  interp.call({"toplevel", ".probe3"});
  EXPECT_EQ(unused_window_path(interp, "probe"), ".probe2");
  interp.call({"toplevel", ".probe2"});
  EXPECT_EQ(unused_window_path(interp, "probe"), ".probe4");
  // A closed window's path is free again; other stems and children do not count.
  interp.call({"destroy", ".probe1"});
  interp.call({"frame", ".probe2.other1"});
  EXPECT_EQ(unused_window_path(interp, "probe"), ".probe1");
  EXPECT_EQ(unused_window_path(interp, "other"), ".other1");
}

TEST(SecondaryWindow, NeverUsedPathCountsOnForEachStem) {
  TkSession tk;
  tk::Interp& interp = tk.interp();
  const std::string first = never_used_window_path("probe_once");
  EXPECT_EQ(first, ".probe_once1");
  interp.call({"toplevel", first});
  interp.call({"destroy", first});
  // The window is gone, yet its path is not handed out again.
  EXPECT_EQ(never_used_window_path("probe_once"), ".probe_once2");
  EXPECT_EQ(never_used_window_path("probe_twice"), ".probe_twice1");
  EXPECT_EQ(never_used_window_path("probe_once"), ".probe_once3");
}

}  // namespace
}  // namespace mirelo::testing
