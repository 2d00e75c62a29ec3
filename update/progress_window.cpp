// The progress window of an update run.
#include "app/instrument_selector_app.h"
#include "app/secondary_window.h"
#include "app/window_style.h"
#include "update/progress_percent.h"

namespace mirelo {

namespace {

constexpr const char* kProgressWindow = ".progress";
// The close box's handler: it does nothing, so the window stays until the
// run closes it.
constexpr const char* kCloseBoxCommand = "::mirelo::progress_close_box";

bool widget_exists(tk::Interp& root, const WidgetRef& widget) {
  return widget && root.call({"winfo", "exists", *widget}).str() == "1";
}

// Sets a label's text. A label that shows the text already is left alone:
// re-setting it costs a text layout, and a run makes a post for every 8 KiB
// piece while the text changes about a hundred times.
void set_label_text(tk::Interp& root, const std::string& label, const std::string& text) {
  if (root.call({label, "cget", "-text"}).str() != text) root.call({label, "configure", "-text", text});
}

}  // namespace

void InstrumentSelectorApp::open_progress_window() {
  const std::string win = kProgressWindow;
  // The progress window sets no icon of its own.
  open_secondary_window(root, win, T.at("updating"), nullptr, "360x150", "white");
  progress_win = win;

  const std::string heading = win + ".heading";
  root.call({"label", heading, "-text", T.at("updating"), "-background", "white", "-foreground", "#1f1f1f", "-font",
             bold_font(13)});
  root.call({"pack", heading, "-pady", pads(18, 8)});

  const std::string status = win + ".status";
  root.call({"label", status, "-text", T.at("preparing"), "-background", "white", "-foreground", "#444444", "-font",
             regular_font(10)});
  progress_label = status;
  root.call({"pack", status, "-pady", pads(0, 8)});

  const std::string bar = win + ".bar";
  root.call({"ttk::progressbar", bar, "-length", 280, "-mode", "determinate"});
  progress_bar = bar;
  root.call({"pack", bar, "-pady", pads(0, 8)});
  root.call({bar, "configure", "-maximum", 100, "-value", 0});

  const std::string percent = win + ".percent";
  root.call(
      {"label", percent, "-text", "0%", "-background", "white", "-foreground", "#444444", "-font", bold_font(10)});
  progress_percent_label = percent;
  root.call({"pack", percent});

  root.create_command(kCloseBoxCommand, [](const std::vector<tk::Obj>&) { return tk::Obj(); });
  root.call({"wm", "protocol", win, "WM_DELETE_WINDOW", kCloseBoxCommand});
}

void InstrumentSelectorApp::set_progress_ui(const std::string& filename, double percent) {
  try {
    for (const WidgetRef* widget : {&progress_win, &progress_bar, &progress_label, &progress_percent_label}) {
      if (!widget_exists(root, *widget)) return;
    }
    const std::optional<int> shown = shown_percent(percent);
    if (!shown) return;
    set_label_text(root, *progress_label, filename);
    root.call({*progress_bar, "configure", "-value", *shown});
    set_label_text(root, *progress_percent_label, std::to_string(*shown) + "%");
  } catch (...) {
    // The display of progress never stops a run.
  }
}

void InstrumentSelectorApp::close_progress_window() {
  if (widget_exists(root, progress_win)) {
    try {
      root.call({"grab", "release", *progress_win});
    } catch (...) {
    }
    try {
      root.call({"destroy", *progress_win});
    } catch (...) {
    }
  }
  progress_win.reset();
  progress_label.reset();
  progress_percent_label.reset();
  progress_bar.reset();
}

}  // namespace mirelo
