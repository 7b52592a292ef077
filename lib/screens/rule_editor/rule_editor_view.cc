/*
 * Builds the rule editor page around one RuleEditor. A list card holds the system rules entry and,
 * for each user rule set, an enable toggle, its name and a delete button. Beside it, a stack shows
 * either the switch card or the user card, which has the name, the content, a line generator and
 * save. Widget signals write into the editor's public fields or call its methods. The editor calls
 * back through onChanged, and showState then copies its state into the widgets with showing_ set,
 * so those writes do not echo back. The destructor clears both callbacks.
 */
#include "lib/screens/rule_editor/rule_editor_view.h"

#include "lib/screens/acceleration/notice_snackbar.h"
#include "lib/ui/confirm_dialog.h"
#include "lib/ui/control_names.h"
#include "lib/ui/modal_dialog.h"
#include "lib/ui/tooltip.h"
#include "lib/utils/app_translations.h"

namespace corvelo {
namespace {

// Fixed width of the list card.
constexpr int kListWidth = 200;

constexpr const char* kTexts = "network_acceleration.rule_editor_page.";

// All texts share the prefix the editor uses for its notices.
std::string text(const std::string& key) {
  return tr(kTexts + key);
}

// The add dialog: one name field; add (or Enter) does nothing while it is empty.
class AddRuleDialog : public ui::ModalDialog {
 public:
  AddRuleDialog() : ModalDialog(text("add_new_rule"), 360, 140) {
    name_.set_name("rule_editor.new_rule_name");
    name_.set_placeholder_text(text("rule_name_hint"));
    ui::setAccessibleName(name_, text("rule_name_hint"));
    content().pack_start(name_, Gtk::PACK_SHRINK);
    content().set_margin_start(16);
    content().set_margin_end(16);
    add_button(text("cancel"), Gtk::RESPONSE_CANCEL);
    add_ = add_button(text("add"), Gtk::RESPONSE_OK);
    add_->set_name("rule_editor.new_rule_add");
    // Add, and Enter in the field, do nothing while the field is empty.
    add_->set_sensitive(false);
    // The button only tracks emptiness; a name made only of spaces passes here and is checked by
    // the editor.
    name_.signal_changed().connect([this] { add_->set_sensitive(!name_.get_text().empty()); });
    // Enter does not depend on the button's sensitivity, so confirm checks the text itself.
    name_.signal_activate().connect([this] { confirm(); });
    show_all_children();
    name_.grab_focus();
  }
  std::string name() const { return name_.get_text(); }

 private:
  void confirm() {
    if (!name_.get_text().empty()) close(Gtk::RESPONSE_OK);
  }
  Gtk::Entry name_;
  Gtk::Button* add_;
};

}  // namespace

RuleEditorView::RuleEditorView(PageServices services)
    : PageView("rule-editor-page", "rule_editor"), editor_(std::move(services)) {
  build();
  // Set after build, so showState always finds the widgets in place.
  editor_.onChanged = [this] { showState(); };
  editor_.onNotice = showNoticeSnackbar;
  applyTexts();
  // The hint is no-show-all, so show_all leaves its visibility to showState.
  show_all();
  showState();
  // Until the load finishes, the list holds only the system rules entry and that entry is
  // selected.
  spawn(editor_.loadUserRules());
}

RuleEditorView::~RuleEditorView() {
  // Cleared so the editor cannot call into this view during its teardown.
  editor_.onChanged = nullptr;
  editor_.onNotice = nullptr;
}

void RuleEditorView::build() {
  title_.set_xalign(0);
  title_.get_style_context()->add_class("rule-editor-title");
  subtitle_.set_xalign(0);
  subtitle_.get_style_context()->add_class("dim-label");
  auto* cards = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  buildList();
  buildSystemCard();
  buildUserCard();
  content_.add(systemCard_, "system");
  content_.add(userCard_, "user");
  content_.set_hexpand(true);
  content_.get_style_context()->add_class("rule-editor-card");
  cards->pack_start(listCard_, Gtk::PACK_SHRINK);
  cards->pack_start(content_, Gtk::PACK_EXPAND_WIDGET);
  set_spacing(8);
  set_margin_start(16);
  set_margin_end(16);
  set_margin_top(16);
  set_margin_bottom(16);
  pack_start(title_, Gtk::PACK_SHRINK);
  pack_start(subtitle_, Gtk::PACK_SHRINK);
  pack_start(*cards, Gtk::PACK_EXPAND_WIDGET);
}

void RuleEditorView::buildList() {
  listCard_.set_size_request(kListWidth, -1);
  listCard_.get_style_context()->add_class("rule-editor-card");
  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  listTitle_.set_xalign(0);
  listTitle_.set_hexpand(true);
  listTitle_.get_style_context()->add_class("rule-editor-list-title");
  add_.setName("rule_editor.add_rule");
  add_.signal_clicked().connect([this] { spawn(askForNewRule()); });
  header->pack_start(listTitle_, Gtk::PACK_EXPAND_WIDGET);
  header->pack_start(add_, Gtk::PACK_SHRINK);
  listScroller_.add(list_);
  listScroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  listScroller_.set_vexpand(true);
  listCard_.pack_start(*header, Gtk::PACK_SHRINK);
  listCard_.pack_start(listScroller_, Gtk::PACK_EXPAND_WIDGET);
}

void RuleEditorView::buildSystemCard() {
  systemTitle_.set_xalign(0);
  systemTitle_.get_style_context()->add_class("rule-editor-card-title");
  systemCard_.pack_start(systemTitle_, Gtk::PACK_SHRINK);
  // Each row puts the title and description on the left and the control on the right. Rows are
  // appended to the system card in call order: the final rule first, then the switches in
  // systemSwitches order.
  auto addRow = [this](Gtk::Label& title, Gtk::Label& description, Gtk::Widget& control) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    title.set_xalign(0);
    description.set_xalign(0);
    description.set_line_wrap(true);
    description.get_style_context()->add_class("dim-label");
    texts->pack_start(title, Gtk::PACK_SHRINK);
    texts->pack_start(description, Gtk::PACK_SHRINK);
    control.set_valign(Gtk::ALIGN_CENTER);
    row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
    row->pack_start(control, Gtk::PACK_SHRINK);
    systemCard_.pack_start(*row, Gtk::PACK_SHRINK);
  };
  finalRule_.set_name("rule_editor.final_rule");
  finalRule_.setItems({{"DIRECT", "DIRECT"}, {"PROXY", "PROXY"}});
  finalRule_.signalSelected().connect([this](const std::string& id) {
    // Choosing PROXY stores true and DIRECT stores false.
    spawn(editor_.saveSystemRule(RuleEditor::kProxyFinalKey, id == "PROXY"));
  });
  addRow(finalTitle_, finalDescription_, finalRule_);
  for (const auto& info : RuleEditor::systemSwitches()) {
    SwitchRow row{&info, Gtk::make_managed<Gtk::Label>(), Gtk::make_managed<Gtk::Label>(),
                  Gtk::make_managed<ui::ToggleSwitch>()};
    row.toggle->set_name(std::string("rule_editor.switch.") + info.key);
    // Copied into a string, so the handler holds its own key.
    std::string key = info.key;
    row.toggle->signalToggled().connect(
        [this, key](bool on) { spawn(editor_.saveSystemRule(key, on)); });
    addRow(*row.title, *row.description, *row.toggle);
    // Kept for applyTexts and showState, which walk the rows again.
    switches_.push_back(row);
  }
}

void RuleEditorView::buildUserCard() {
  name_.set_name("rule_editor.rule_name");
  name_.set_has_frame(false);
  name_.get_style_context()->add_class("rule-editor-name");
  name_.signal_changed().connect([this] {
    if (!showing_) editor_.nameField = name_.get_text();
  });
  content_text_.set_name("rule_editor.rule_content");
  content_text_.set_monospace(true);
  content_text_.get_buffer()->signal_changed().connect([this] {
    // The hint is the view's own state, so it is updated even while showState writes the buffer.
    contentHint_.set_visible(content_text_.get_buffer()->size() == 0);
    if (!showing_) editor_.contentField = content_text_.get_buffer()->get_text();
  });
  contentScroller_.add(content_text_);
  contentScroller_.set_vexpand(true);
  contentHint_.set_halign(Gtk::ALIGN_START);
  contentHint_.set_valign(Gtk::ALIGN_START);
  contentHint_.get_style_context()->add_class("dim-label");
  contentHint_.set_no_show_all(true);
  contentOverlay_.add(contentScroller_);
  contentOverlay_.add_overlay(contentHint_);
  // Clicks on the hint reach the text view below it.
  contentOverlay_.set_overlay_pass_through(contentHint_, true);
  generatorCaption_.set_xalign(0);
  std::vector<ui::Dropdown::Item> types, actions;
  for (const auto& t : RuleEditor::generatorTypes()) types.push_back({t, t});
  for (const auto& a : RuleEditor::generatorActions()) actions.push_back({a, a});
  generatorType_.set_name("rule_editor.generator_type");
  generatorType_.setItems(types);
  generatorType_.signalSelected().connect([this](const std::string& id) { editor_.generatorType = id; });
  generatorAction_.set_name("rule_editor.generator_action");
  generatorAction_.setItems(actions);
  generatorAction_.signalSelected().connect(
      [this](const std::string& id) { editor_.generatorAction = id; });
  value_.set_name("rule_editor.generator_value");
  value_.set_hexpand(true);
  value_.set_width_chars(4);  // it takes the free width; a small minimum keeps the row in the page
  value_.signal_changed().connect([this] {
    if (!showing_) editor_.valueField = value_.get_text();
  });
  // Enter in the value field works the same as the add button.
  value_.signal_activate().connect([this] { editor_.clickToAddOneRule(); });
  addLine_.set_name("rule_editor.generator_add");
  addLine_.signal_clicked().connect([this] { editor_.clickToAddOneRule(); });
  auto* generator = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  generator->pack_start(generatorType_, Gtk::PACK_SHRINK);
  generator->pack_start(value_, Gtk::PACK_EXPAND_WIDGET);
  generator->pack_start(generatorAction_, Gtk::PACK_SHRINK);
  generator->pack_start(addLine_, Gtk::PACK_SHRINK);
  save_.set_name("rule_editor.save");
  save_.get_style_context()->add_class("suggested-action");
  save_.set_halign(Gtk::ALIGN_END);
  save_.signal_clicked().connect([this] { spawn(editor_.saveRuleContent()); });
  userCard_.pack_start(name_, Gtk::PACK_SHRINK);
  userCard_.pack_start(contentOverlay_, Gtk::PACK_EXPAND_WIDGET);
  userCard_.pack_start(generatorCaption_, Gtk::PACK_SHRINK);
  userCard_.pack_start(*generator, Gtk::PACK_SHRINK);
  userCard_.pack_start(save_, Gtk::PACK_SHRINK);
}

void RuleEditorView::applyTexts() {
  title_.set_text(text("title"));
  subtitle_.set_text(text("subtitle"));
  listTitle_.set_text(text("rule_list"));
  add_.setTooltipText(text("add_rule_tooltip"));
  systemTitle_.set_text(text("system_rule"));
  finalTitle_.set_text(text("final_rules"));
  finalDescription_.set_text(text("final_rules_desc"));
  ui::setAccessibleName(finalRule_, text("final_rules"));
  for (SwitchRow& row : switches_) {
    row.title->set_text(text(row.info->titleKey));
    row.description->set_text(text(row.info->descriptionKey));
    ui::setAccessibleName(*row.toggle, text(row.info->titleKey));
  }
  ui::setAccessibleName(name_, text("rule_name"));
  contentHint_.set_text(text("rule_content_hint"));
  ui::setAccessibleName(content_text_, text("rule_content_hint"));
  generatorCaption_.set_text(text("rule_generator"));
  ui::setAccessibleName(generatorType_, text("generator_type"));
  ui::setAccessibleName(generatorAction_, text("generator_action"));
  value_.set_placeholder_text(text("domain_hint"));
  ui::setAccessibleName(value_, text("domain_hint"));
  addLine_.set_label(text("add"));
  ui::setAccessibleName(addLine_, text("add"));
  save_.set_label(text("save"));
  ui::setAccessibleName(save_, text("save"));
  listRows_.request();
}

// Builds the system rules entry first and each set after it. The index each row captures matches
// the editor's numbering: 0 for the system rules, n for names()[n-1].
void RuleEditorView::rebuildList() {
  for (Gtk::Widget* child : list_.get_children()) delete child;
  auto* system = Gtk::make_managed<Gtk::Button>(text("system_rule"));
  system->set_name("rule_editor.system_rules");
  system->set_relief(Gtk::RELIEF_NONE);
  system->get_style_context()->add_class("rule-entry");
  // A button made with a label holds a Gtk::Label, left-aligned here like the set names.
  if (auto* label = dynamic_cast<Gtk::Label*>(system->get_child())) label->set_xalign(0);
  if (editor_.selectedIndex() == 0) system->get_style_context()->add_class("selected");
  system->signal_clicked().connect([this] { spawn(editor_.select(0)); });
  list_.pack_start(*system, Gtk::PACK_SHRINK);
  int index = 1;
  for (const std::string& name : editor_.names()) {
    auto* entry = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 2);
    entry->get_style_context()->add_class("rule-entry");
    bool on = editor_.enabled(name);
    auto* toggle = Gtk::make_managed<ui::IconButton>(on ? "checkbox-checked-symbolic"
                                                        : "checkbox-symbolic");
    toggle->setName("rule_editor.toggle." + name);
    toggle->setTooltipText(text(on ? "disable_rule" : "enable_rule"));
    if (on) toggle->get_style_context()->add_class("rule-enabled");
    // Toggle and delete capture the name, while the title captures the index.
    toggle->signal_clicked().connect([this, name] { editor_.toggleRuleEnabled(name); });
    auto* title = Gtk::make_managed<Gtk::Button>();
    auto* label = Gtk::make_managed<Gtk::Label>(name);
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    label->set_xalign(0);
    title->add(*label);
    title->set_relief(Gtk::RELIEF_NONE);
    title->set_hexpand(true);
    ui::nameControl(*title, "rule_editor.rule." + name, name);
    if (editor_.selectedIndex() == index) entry->get_style_context()->add_class("selected");
    title->signal_clicked().connect([this, index] { spawn(editor_.select(index)); });
    auto* remove = Gtk::make_managed<ui::IconButton>("user-trash-symbolic");
    remove->setName("rule_editor.delete." + name);
    remove->setTooltipText(text("delete_rule"));
    remove->signal_clicked().connect([this, name] { spawn(askToDelete(name)); });
    entry->pack_start(*toggle, Gtk::PACK_SHRINK);
    entry->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
    entry->pack_start(*remove, Gtk::PACK_SHRINK);
    list_.pack_start(*entry, Gtk::PACK_SHRINK);
    ++index;
  }
  list_.show_all();
}

// Text widgets are set only when they differ from the editor's fields, so an entry the user is
// typing in is left untouched when the editor reports a change.
void RuleEditorView::showState() {
  showing_ = true;
  listRows_.request();
  // Index 0 shows the switch card; any rule set shows the user card.
  content_.set_visible_child(editor_.selectedIndex() == 0 ? "system" : "user");
  // The final rule's off state is shown as DIRECT.
  finalRule_.select(editor_.switchOn(RuleEditor::kProxyFinalKey) ? "PROXY" : "DIRECT");
  for (SwitchRow& row : switches_) row.toggle->setOn(editor_.switchOn(row.info->key));
  if (name_.get_text() != editor_.nameField) name_.set_text(editor_.nameField);
  auto buffer = content_text_.get_buffer();
  if (buffer->get_text() != editor_.contentField) buffer->set_text(editor_.contentField);
  contentHint_.set_visible(buffer->size() == 0);
  if (value_.get_text() != editor_.valueField) value_.set_text(editor_.valueField);
  generatorType_.select(editor_.generatorType);
  generatorAction_.select(editor_.generatorAction);
  showing_ = false;
}

Task<void> RuleEditorView::askForNewRule() {
  // The token is taken before the dialog, since the page may close while the dialog is open.
  LifetimeToken alive = lifetime();
  auto dialog = std::make_unique<AddRuleDialog>();
  int response = co_await dialog->showAndWait();
  if (!alive || response != Gtk::RESPONSE_OK) co_return;
  // The dialog is still owned here, so its text can be read after the await.
  std::string name = dialog->name();
  co_await editor_.addNewRule(name);
}

Task<void> RuleEditorView::askToDelete(std::string name) {
  LifetimeToken alive = lifetime();
  ui::ConfirmRequest request;
  request.title = text("delete_rule");
  // The set's name fills the name placeholder of the confirmation text.
  request.message = fillPlaceholders(text("delete_confirm"), {{"name", name}});
  request.confirmText = text("delete");
  request.cancelText = text("cancel");
  request.destructive = true;
  bool confirmed = co_await ui::confirm(request);
  // A cancelled dialog, or a page closed in the meantime, deletes nothing.
  if (!alive || !confirmed) co_return;
  co_await editor_.deleteRule(name);
}

}  // namespace corvelo
