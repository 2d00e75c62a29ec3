// The selector table and the marks: the table is a view of the marks and is
// rebuilt whole after every change; each rebuild also sets the total label
// and shows or hides the Update button.
#include "app/instrument_selector_app.h"
#include "app/selector_rows.h"

namespace mirelo {

namespace {

GroupFlags current_marks(const OrderedMap<std::string, tk::BoolVar>& marks) {
  GroupFlags flags;
  for (const auto& [group, mark] : marks) flags.insert_or_assign(group, mark.get());
  return flags;
}

}  // namespace

std::int64_t InstrumentSelectorApp::sum_group_sizes(const std::vector<PianoFile>& files) {
  return total_file_bytes(files);
}

std::vector<SelectorItem> InstrumentSelectorApp::get_selector_items() const {
  return selector_items(PIANO_GROUPS, PIANO_CATEGORY_MAP, current_marks(piano_vars));
}

std::vector<std::string> InstrumentSelectorApp::get_selector_categories() const { return selector_categories(); }

std::int64_t InstrumentSelectorApp::get_selected_total_size() const {
  return selected_total_bytes(PIANO_GROUPS, current_marks(piano_vars));
}

void InstrumentSelectorApp::update_total_label() {
  root.call({selector_total_label.value(), "configure", "-text", selected_total_text(T, get_selected_total_size())});
}

void InstrumentSelectorApp::update_selector_table(const std::string& category) {
  const std::string& tree = selector_tree.value();
  root.call({tree, "delete", root.call({tree, "children", ""})});
  for (const SelectorItem& item : get_selector_items()) {
    if (!shown_in_category(item, category)) continue;
    const auto values = selector_row_values(item);
    root.call({tree, "insert", "", "end", "-id", item.name, "-values",
               tk::Obj::list({values[0], values[1], values[2], values[3], values[4]})});
  }
  update_total_label();
  update_download_button_visibility();
}

void InstrumentSelectorApp::update_download_button_visibility() {
  if (!download_btn) return;
  // The toolkit's mapped state decides: a button packed a moment ago reads
  // as not mapped until the window has been laid out again, and packing it
  // once more changes nothing.
  const bool shown = root.to_bool(root.call({"winfo", "ismapped", *download_btn}));
  if (has_pending_changes()) {
    if (!shown) root.call({"pack", *download_btn, "-side", "left"});
  } else if (shown) {
    root.call({"pack", "forget", *download_btn});
  }
}

void InstrumentSelectorApp::apply_tree_toggle() {
  const std::vector<tk::Obj> selected = root.to_list(root.call({selector_tree.value(), "selection"}));
  if (selected.empty()) return;
  for (const tk::Obj& row : selected) {
    auto mark = piano_vars.find(row.str());
    if (mark != piano_vars.end()) mark->second.set(!mark->second.get());
  }
  update_selector_table(current_selector_category);
}

void InstrumentSelectorApp::mark_all_selector() {
  for (auto& [group, mark] : piano_vars) mark.set(true);
  update_selector_table(current_selector_category);
}

void InstrumentSelectorApp::unmark_all_selector() {
  for (auto& [group, mark] : piano_vars) mark.set(false);
  update_selector_table(current_selector_category);
}

void InstrumentSelectorApp::on_category_change() {
  const std::string& list = category_listbox.value();
  const std::vector<tk::Obj> indices = root.to_list(root.call({list, "curselection"}));
  if (indices.empty()) return;
  current_selector_category = root.call({list, "get", indices.front()}).str();
  update_selector_table(current_selector_category);
}

void InstrumentSelectorApp::on_tree_double_click() { apply_tree_toggle(); }

}  // namespace mirelo
