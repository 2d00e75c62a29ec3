// The main window: frames, module selector, category list, selector table,
// buttons and total label, built once by the constructor.
#include <functional>
#include <string>
#include <string_view>

#include "app/instrument_selector_app.h"
#include "app/window_style.h"

namespace mirelo {

namespace {

constexpr const char* kWindowBg = "#d9d7db";  // root, margins and left column
constexpr const char* kPanelBg = "#eceaec";   // right panel and its rows
constexpr const char* kText = "#222222";

// Widget paths. Only the ones kept in attributes are read again later.
constexpr const char* kMain = ".main";
constexpr const char* kLeftPanel = ".main.left";
constexpr const char* kRightPanel = ".main.right";
constexpr const char* kModuleCombo = ".main.left.module";
constexpr const char* kCategoryHeading = ".main.left.heading";
constexpr const char* kCategoryList = ".main.left.categories";
constexpr const char* kHeader = ".main.right.header";
constexpr const char* kTitle = ".main.right.header.title";
constexpr const char* kAboutButton = ".main.right.header.about";
constexpr const char* kTableWrap = ".main.right.table";
constexpr const char* kTree = ".main.right.table.tree";
constexpr const char* kYScroll = ".main.right.table.yscroll";
constexpr const char* kBottom = ".main.right.bottom";
constexpr const char* kLeftButtons = ".main.right.bottom.buttons";
constexpr const char* kMarkAll = ".main.right.bottom.buttons.mark_all";
constexpr const char* kUnmarkAll = ".main.right.bottom.buttons.unmark_all";
constexpr const char* kClose = ".main.right.bottom.buttons.close";
constexpr const char* kUpdate = ".main.right.bottom.buttons.update";
constexpr const char* kRightInfo = ".main.right.bottom.info";
constexpr const char* kTotalLabel = ".main.right.bottom.info.total";

// A Tcl command that runs `handler`, ignoring its arguments, as a one-word
// script for -command options and bindings.
tk::Obj handler_script(tk::Interp& interp, std::string_view name, std::function<void()> handler) {
  // The handler is moved into the command's closure, which ignores the Tcl arguments; scripts call
  // the command by the name make_command returns, not by `name` itself. The handlers capture this,
  // so the application object must outlive these commands.
  std::string command = interp.make_command(name, [handler = std::move(handler)](const std::vector<tk::Obj>&) {
    handler();
    return tk::Obj();
  });
  // A one-element list quotes the command name so Tcl reads it as a single word.
  return tk::Obj::list({command});
}

}  // namespace

void InstrumentSelectorApp::build_ui() {
  // The root window's own background is set first, so the margins around .main show the same grey.
  root.call({".", "configure", "-bg", kWindowBg});
  apply_program_styles(root);

  // Margins, the fixed-width left column and the right panel.
  root.call({"frame", kMain, "-bg", kWindowBg});
  root.call({"pack", kMain, "-fill", "both", "-expand", 1, "-padx", 18, "-pady", pads(14, 14)});
  root.call({"frame", kLeftPanel, "-bg", kWindowBg, "-width", 180});
  root.call({"pack", kLeftPanel, "-side", "left", "-fill", "y", "-padx", pads(0, 14)});
  // The left frame asks for 180 pixels, but pack would resize it to its children; with propagation
  // off the column keeps that width whatever the combobox and list need.
  root.call({"pack", "propagate", kLeftPanel, 0});
  root.call({"frame", kRightPanel, "-bg", kPanelBg});
  // Packed after the left column and with expand, the right panel takes all the width that is
  // left.
  root.call({"pack", kRightPanel, "-side", "right", "-fill", "both", "-expand", 1});

  // Left column: module selector, category heading and list.
  module_combo = kModuleCombo;
  // The combobox writes the chosen entry into module_var, which on_module_change reads; readonly
  // allows only the three listed values.
  root.call({"ttk::combobox", kModuleCombo, "-textvariable", module_var.name(),                          //
             "-values", tk::Obj::list({"Piano", "Synth", "Organ"}), "-state", "readonly", "-width", 18,  //
             "-font", bold_font(11), "-style", "MireloModule.TCombobox", "-justify", "center"});
  root.call({"pack", kModuleCombo, "-anchor", "w", "-fill", "x", "-pady", pads(0, 12)});
  // <<ComboboxSelected>> comes from a choice in the drop-down list, not from setting the variable
  // in code, so going back to "Piano" does not call the handler again.
  root.call({"bind", kModuleCombo, "<<ComboboxSelected>>",
             handler_script(root, "on_module_change", [this] { on_module_change(); })});

  root.call({"label", kCategoryHeading, "-text", T.at("category"), "-bg", kWindowBg, "-fg", kText,  //
             "-font", bold_font(15)});
  root.call({"pack", kCategoryHeading, "-anchor", "w", "-pady", pads(0, 8)});
  category_listbox = kCategoryList;
  root.call({"listbox", kCategoryList, "-font", regular_font(13), "-bg", "#f3f3f3", "-fg", kText,
             "-bd", 0, "-highlightthickness", 0, "-activestyle", "none", "-selectbackground", "#ffffff",
             "-selectforeground", kText, "-height", 12});
  root.call({"pack", kCategoryList, "-fill", "x"});
  for (const std::string& category : get_selector_categories()) {
    root.call({kCategoryList, "insert", "end", category});
  }
  // Index 0 is chosen from code, which fires no <<ListboxSelect>>; the list's binding is made only
  // near the end anyway.
  root.call({kCategoryList, "selection", "set", 0});

  // Header row: title at the left, About button at the right.
  root.call({"frame", kHeader, "-bg", kPanelBg});
  root.call({"pack", kHeader, "-fill", "x", "-padx", 14, "-pady", pads(14, 0)});
  root.call({"label", kTitle, "-text", T.at("sound_library"), "-bg", kPanelBg, "-fg", kText,  //
             "-font", bold_font(15)});
  root.call({"pack", kTitle, "-side", "left", "-anchor", "w"});

  // The icon is loaded once and kept, and the two sized copies come from it. make_icon_for_size
  // hands back the same image when it already fits, so a 28-pixel icon would be shared by all
  // three. A 256-pixel icon gives factor (256 + 27) / 28 = 10 for the button and (256 + 55) / 56 =
  // 5 for the About window.
  icon_image = load_mirelo_icon();
  icon_button_image = make_icon_for_size(icon_image, 28);
  icon_about_image = make_icon_for_size(icon_image, 56);

  about_btn = kAboutButton;
  // The arguments are gathered in an Argv so that either the image or the text option can be
  // appended before the one create call.
  tk::Argv about{"button", kAboutButton, "-command",
                 handler_script(root, "show_about_window", [this] { show_about_window(); }),  //
                 "-bg", kPanelBg, "-activebackground", kPanelBg, "-bd", 0, "-relief", "flat",
                 "-highlightthickness", 0, "-cursor", "hand2"};
  if (icon_button_image) {
    about.insert(about.end(), {"-image", *icon_button_image});
  } else {
    // Without an icon the button shows the program name in small bold type.
    about.insert(about.end(), {"-text", "Mirelo", "-font", bold_font(9)});
  }
  root.call(about);
  root.call({"pack", kAboutButton, "-side", "right", "-anchor", "e"});

  // The selector table with its scroll bar.
  root.call({"frame", kTableWrap, "-bg", kPanelBg});
  root.call({"pack", kTableWrap, "-fill", "both", "-expand", 1, "-padx", 14, "-pady", pads(8, 0)});
  selector_tree = kTree;
  // -show headings hides the tree column #0, so the table shows only these five columns.
  root.call({"ttk::treeview", kTree, "-columns", tk::Obj::list({"cache", "inst", "name", "format", "size"}),
             "-show", "headings", "-height", 16, "-style", "Selector.Treeview"});
  struct Column {
    const char* id;
    int width;
    const char* anchor;
  };
  // Each id is also the text key of its heading; the widths add up to 630 pixels.
  const Column columns[] = {
      {"cache", 55, "center"},  {"inst", 45, "center"},  {"name", 340, "w"},
      {"format", 80, "center"}, {"size", 110, "center"},
  };
  for (const Column& column : columns) root.call({kTree, "heading", column.id, "-text", T.at(column.id)});
  for (const Column& column : columns) {
    root.call({kTree, "column", column.id, "-width", column.width, "-anchor", column.anchor});
  }
  // The scroll bar and the tree point at each other: the bar scrolls the tree through yview, and
  // the tree reports its visible part back through set, which moves the thumb.
  root.call({"ttk::scrollbar", kYScroll, "-orient", "vertical", "-command", tk::Obj::list({kTree, "yview"})});
  root.call({kTree, "configure", "-yscrollcommand", tk::Obj::list({kYScroll, "set"})});
  root.call({"pack", kTree, "-side", "left", "-fill", "both", "-expand", 1});
  root.call({"pack", kYScroll, "-side", "right", "-fill", "y"});

  // Bottom bar: the buttons at the left, the total at the right.
  root.call({"frame", kBottom, "-bg", kPanelBg});
  root.call({"pack", kBottom, "-fill", "x", "-padx", 14, "-pady", pads(8, 12)});
  root.call({"frame", kLeftButtons, "-bg", kPanelBg});
  root.call({"pack", kLeftButtons, "-side", "left"});

  root.call({"ttk::button", kMarkAll, "-text", T.at("mark_all"),  //
             "-command", handler_script(root, "mark_all_selector", [this] { mark_all_selector(); })});
  root.call({"pack", kMarkAll, "-side", "left", "-padx", pads(0, 8)});
  root.call({"ttk::button", kUnmarkAll, "-text", T.at("unmark_all"),  //
             "-command", handler_script(root, "unmark_all_selector", [this] { unmark_all_selector(); })});
  root.call({"pack", kUnmarkAll, "-side", "left", "-padx", pads(0, 8)});
  // Closing the main window ends the event loop and the program; nothing
  // is saved.
  root.call({"ttk::button", kClose, "-text", T.at("close"), "-command", tk::Obj::list({"destroy", "."})});
  root.call({"pack", kClose, "-side", "left", "-padx", pads(0, 8)});

  // The Update button exists from here on but stays out of the layout until
  // a refresh finds a change pending.
  download_btn = kUpdate;
  root.call({"ttk::button", kUpdate, "-text", T.at("update"),  //
             "-command", handler_script(root, "start_download_changes", [this] { start_download_changes(); })});
  root.call({"pack", kUpdate, "-side", "left"});
  // pack forget keeps the widget, so a later pack of the path in download_btn shows it again
  // without making it anew.
  root.call({"pack", "forget", kUpdate});

  root.call({"frame", kRightInfo, "-bg", kPanelBg});
  // Packed to the right of the bottom bar, the info frame keeps the total at the far right.
  root.call({"pack", kRightInfo, "-side", "right"});
  selector_total_label = kTotalLabel;
  root.call({"label", kTotalLabel, "-text", "", "-bg", kPanelBg, "-fg", kText,  //
             "-font", bold_font(10)});
  root.call({"pack", kTotalLabel, "-side", "left"});

  root.call({"bind", kCategoryList, "<<ListboxSelect>>",
             handler_script(root, "on_category_change", [this] { on_category_change(); })});
  root.call({"bind", kTree, "<Double-1>",
             handler_script(root, "on_tree_double_click", [this] { on_tree_double_click(); })});

  // The table is filled last, once the tree, the total label and the Update button all exist.
  update_selector_table("All");
}

}  // namespace mirelo
