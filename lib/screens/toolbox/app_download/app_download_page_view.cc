/*
 * Builds the app download page: a header over a notebook of five scrolled tabs, each holding a
 * vertical column of cards. The constructor makes the tab chrome once. After that, rebuild()
 * empties every column and refills it from the AppDownload page's current state, keeping the
 * chosen tab. The page's onChanged hook only requests a rebuild through cards_ instead of
 * rebuilding in place. Cards and column titles are made with new and freed by ui::deleteChildren
 * at the next rebuild or in the destructor; the widgets inside them are managed by their parent
 * boxes.
 */
#include "lib/screens/toolbox/app_download/app_download_page_view.h"

#include "lib/markdown_renderer/markdown_content_widget.h"
#include "lib/screens/toolbox/app_download/qr_code.h"
#include "lib/screens/toolbox/help_texts/help_texts.h"
#include "lib/ui/confirm_dialog.h"
#include "lib/ui/container_children.h"
#include "lib/ui/control_names.h"
#include "lib/ui/notebook_pages.h"
#include "lib/utils/app_translations.h"

namespace corvelo {
namespace {

// Prefix of every translation key read through text(); text("title") looks up this prefix followed
// by "title".
constexpr const char* kTexts = "network_acceleration.app_download.";

// Translates one key below kTexts, e.g. text("tabs.ios") reads the "tabs.ios" entry under the
// prefix.
std::string text(const std::string& key) {
  return tr(std::string(kTexts) + key);
}

// The tabs in their order: the key under "tabs." and the icon above the label.
constexpr const char* kTabKeys[] = {"ios", "android", "macos", "windows", "other_devices"};
// Parallel to kTabKeys by index; both must hold as many entries as tabPages_, since the
// constructor and applyTexts index them with the same i.
constexpr const char* kTabIcons[] = {"phone-apple-iphone-symbolic", "phone-symbolic",
                                     "computer-symbolic", "video-display-symbolic",
                                     "network-workgroup-symbolic"};

// Makes a managed, left-aligned label that wraps at about 70 characters, between words or inside a
// word too long for a line; the box it is packed into owns it. An empty name leaves the widget
// name unset.
Gtk::Label& paragraph(const std::string& content, const std::string& name = "") {
  auto* label = Gtk::make_managed<Gtk::Label>(content);
  label->set_xalign(0);
  label->set_line_wrap(true);
  label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label->set_max_width_chars(70);
  if (!name.empty()) label->set_name(name);
  return *label;
}

// A paragraph with the toolbox-strong style class, used for card and section titles.
Gtk::Label& strong(const std::string& content) {
  Gtk::Label& label = paragraph(content);
  label.get_style_context()->add_class("toolbox-strong");
  return label;
}

// Replaces every occurrence of from with to. The search resumes after the inserted text, so a
// replacement containing from is not scanned again: "a-b-c" with "-" to "--" gives "a--b--c".
void replaceAll(std::string& content, const std::string& from, const std::string& to) {
  for (size_t at = content.find(from); at != std::string::npos;
       at = content.find(from, at + to.size()))
    content.replace(at, from.size(), to);
}

// Makes a managed markdown widget from either literal text or a URL to load; callers pass exactly
// one of them. It uses the help texts' time limit, converted to milliseconds, and the "Load
// failed" error prefix.
markdown::MarkdownContentWidget& markdownBlock(std::optional<std::string> content,
                                               std::optional<std::string> url,
                                               const std::string& name) {
  markdown::MarkdownContent::Options options{
      .errorPrefix = "Load failed",
      .timeLimit = std::chrono::duration_cast<std::chrono::milliseconds>(kHelpTextsTimeLimit)};
  auto* widget = Gtk::make_managed<markdown::MarkdownContentWidget>(
      std::move(content), std::move(url), std::move(options), std::nullopt);
  widget->set_name(name);
  widget->set_hexpand(true);
  return *widget;
}

}  // namespace

// Each tab gets a vertical icon-over-label box as its notebook label, and a scroller that scrolls
// only vertically around that tab's column. The onChanged hook is installed before the first
// rebuild and before initializeApp starts, so any change that initialization reports leads to a
// new rebuild.
AppDownloadPageView::AppDownloadPageView(AppDownload::Services services)
    : PageView("app-download-page", "app_download"), page_(std::move(services)) {
  set_spacing(8);
  set_border_width(20);
  tabs_.set_name("app_download.tabs");
  for (size_t i = 0; i < tabPages_.size(); ++i) {
    auto* label = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name(kTabIcons[i], Gtk::ICON_SIZE_LARGE_TOOLBAR);
    label->pack_start(*icon, Gtk::PACK_SHRINK);
    label->pack_start(tabLabels_[i], Gtk::PACK_SHRINK);
    label->show_all();
    tabPages_[i].set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    tabPages_[i].set_name(std::string("app_download.tab.") + kTabKeys[i]);
    columns_[i].set_orientation(Gtk::ORIENTATION_VERTICAL);
    columns_[i].set_spacing(12);
    columns_[i].set_border_width(16);
    tabPages_[i].add(columns_[i]);
    tabs_.append_page(tabPages_[i], *label);
  }
  pack_start(header_, Gtk::PACK_SHRINK);
  pack_start(tabs_, Gtk::PACK_EXPAND_WIDGET, 8);
  // The hook only asks cards_ for a rebuild; cards_ then calls rebuild() itself.
  page_.onChanged = [this] { cards_.request(); };
  applyTexts();
  rebuild();
  show_all();
  spawn(page_.initializeApp());
}

AppDownloadPageView::~AppDownloadPageView() {
  // The cards were made with new; the page's changes reach this view no more. The tab pages
  // are members and leave the tabs quietly first (see notebook_pages.h).
  for (Gtk::Box& column : columns_) ui::deleteChildren(column);
  page_.onChanged = nullptr;
  ui::removeNotebookPages(tabs_);
}

// Sets only the header and tab labels; card texts are read when rebuild() builds them, so they
// follow a language change only at the next rebuild.
void AppDownloadPageView::applyTexts() {
  header_.setTexts(text("title"), text("subtitle"));
  for (size_t i = 0; i < tabLabels_.size(); ++i)
    tabLabels_[i].set_text(text(std::string("tabs.") + kTabKeys[i]));
}

// Empties the column at index (0 to 4, not checked) and puts the heading at its top. The heading
// is made with new so that the next deleteChildren frees it together with the cards.
Gtk::Box& AppDownloadPageView::tabPage(int index, const std::string& heading) {
  Gtk::Box& column = columns_[index];
  ui::deleteChildren(column);
  auto* title = new Gtk::Label(heading);
  title->set_xalign(0);
  title->get_style_context()->add_class("toolbox-dialog-title");
  column.pack_start(*title, Gtk::PACK_SHRINK);
  return column;
}

// A card of a tab page: made with new, so that the next rebuild deletes it with its content.
Gtk::Box& AppDownloadPageView::card(Gtk::Box& column, const std::string& name) {
  auto* box = new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8);
  box->set_name(name);
  box->get_style_context()->add_class("toolbox-card-box");
  column.pack_start(*box, Gtk::PACK_SHRINK);
  return *box;
}

// Refills all five columns from the current state. The current page is read before the columns are
// emptied and set again afterwards, so the user's tab is kept; -1 (no page) is left alone.
// show_all makes the new children visible, and tabsBuilt() is called only after every tab holds
// its new widgets.
void AppDownloadPageView::rebuild() {
  int chosen = tabs_.get_current_page();
  buildIos(tabPage(0, text("tabs.ios")));
  buildAndroid(tabPage(1, text("tabs.android")));
  // Both desktop tabs share buildDesktop; the system string picks both text keys and widget names,
  // e.g. "macos" gives the key "macos.instructions" and the card name
  // "app_download.macos.download".
  buildDesktop(tabPage(2, text("tabs.macos")), "macos", page_.state().macos);
  buildDesktop(tabPage(3, text("tabs.windows")), "windows", page_.state().windows);
  buildOtherDevices(tabPage(4, text("tabs.other_devices")));
  for (auto& scroller : tabPages_) scroller.show_all();
  if (chosen >= 0) tabs_.set_current_page(chosen);
  page_.tabsBuilt();
}

void AppDownloadPageView::buildIos(Gtk::Box& column) {
  const AppDownload::Links& links = page_.state();
  // With useBackTxtLink set, the tab holds only a help card loaded from iosHelpUrl. Otherwise it
  // holds the pairing QR card and the usage notice card.
  if (links.useBackTxtLink) {
    Gtk::Box& help = card(column, "app_download.ios.help");
    help.pack_start(markdownBlock(std::nullopt, links.iosHelpUrl, "app_download.ios.help_text"),
                    Gtk::PACK_SHRINK);
    return;
  }
  Gtk::Box& pairing = card(column, "app_download.ios.pairing");
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 16);
  auto* qr = Gtk::make_managed<QrCodeView>("app_download.ios.qrcode", 256);
  // An empty iosQrContent leaves an empty white box; content too long for any QR code shows the
  // translated message in its place.
  qr->setText(links.iosQrContent, text("ios.qrcode_too_long"));
  auto* side = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  std::string instructions = text("ios.instructions");
  // The translated instructions name the app with one fixed word, replaced here everywhere by
  // links.appName.
  replaceAll(instructions, "LumenoLink", links.appName);
  auto* generate = Gtk::make_managed<Gtk::Button>(text("ios.generate_qrcode"));
  generate->set_image_from_icon_name("view-grid-symbolic", Gtk::ICON_SIZE_BUTTON);
  generate->set_always_show_image(true);
  generate->set_halign(Gtk::ALIGN_START);
  generate->get_style_context()->add_class("suggested-action");
  ui::nameControl(*generate, "app_download.ios.generate_qrcode", text("ios.generate_qrcode"));
  // The click only starts the coroutine. If generatePairingCode changes the state, onChanged
  // requests a rebuild, which replaces this button and its card.
  generate->signal_clicked().connect([this] { spawn(page_.generatePairingCode()); });
  side->pack_start(strong(text("ios.instructions_title")), Gtk::PACK_SHRINK);
  side->pack_start(paragraph(instructions, "app_download.ios.instructions"), Gtk::PACK_SHRINK);
  side->pack_start(*generate, Gtk::PACK_SHRINK);
  row->pack_start(*qr, Gtk::PACK_SHRINK);
  row->pack_start(*side, Gtk::PACK_EXPAND_WIDGET);
  pairing.pack_start(*row, Gtk::PACK_SHRINK);

  Gtk::Box& notice = card(column, "app_download.ios.usage_notice");
  auto* head = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  auto* badge = Gtk::make_managed<Gtk::Label>(text("ios.important"));
  badge->get_style_context()->add_class("toolbox-badge");
  badge->get_style_context()->add_class("tone-red");
  head->pack_start(strong(text("ios.usage_notice_title")), Gtk::PACK_SHRINK);
  head->pack_start(*badge, Gtk::PACK_SHRINK);
  // The "link" placeholder is filled with iosUsageUrl before the text goes to the markdown widget,
  // which renders the link.
  std::string usage = fillPlaceholders(text("ios.usage_notice"), {{"link", links.iosUsageUrl}});
  notice.pack_start(*head, Gtk::PACK_SHRINK);
  notice.pack_start(markdownBlock(usage, std::nullopt, "app_download.ios.usage_text"),
                    Gtk::PACK_SHRINK);
}

// Shows the Android link twice: as a 200-pixel QR code to scan, and through a download card with
// copy and download buttons.
void AppDownloadPageView::buildAndroid(Gtk::Box& column) {
  const std::string& link = page_.state().android;
  Gtk::Box& scan = card(column, "app_download.android.scan");
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 16);
  auto* qr = Gtk::make_managed<QrCodeView>("app_download.android.qrcode", 200);
  // Reuses the iOS too-long message key for the Android code.
  qr->setText(link, text("ios.qrcode_too_long"));
  auto* side = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  side->set_valign(Gtk::ALIGN_CENTER);
  side->pack_start(strong(text("android.scan_download")), Gtk::PACK_SHRINK);
  side->pack_start(paragraph(text("android.or_direct_download")), Gtk::PACK_SHRINK);
  row->pack_start(*qr, Gtk::PACK_SHRINK);
  row->pack_start(*side, Gtk::PACK_EXPAND_WIDGET);
  scan.pack_start(*row, Gtk::PACK_SHRINK);
  downloadCard(column, "app_download.android.download", link);
}

void AppDownloadPageView::buildDesktop(Gtk::Box& column, const std::string& system,
                                       const std::string& link) {
  Gtk::Box& instructions = card(column, "app_download." + system + ".instructions");
  instructions.pack_start(paragraph(text(system + ".instructions")), Gtk::PACK_SHRINK);
  downloadCard(column, "app_download." + system + ".download", link);
}

// Static content: a setup card with steps step1 to step4, each preceded by its number (e.g. "2. "
// before the step2 translation), then a card listing five device types with an icon each.
void AppDownloadPageView::buildOtherDevices(Gtk::Box& column) {
  const std::string k = "other_devices.";
  Gtk::Box& shared = card(column, "app_download.other_devices.setup");
  shared.pack_start(strong(text(k + "use_with_shared")), Gtk::PACK_SHRINK);
  shared.pack_start(paragraph(text(k + "router_setup")), Gtk::PACK_SHRINK);
  for (int step = 1; step <= 4; ++step)
    shared.pack_start(
        paragraph(std::to_string(step) + ". " + text(k + "step" + std::to_string(step))),
        Gtk::PACK_SHRINK);
  Gtk::Box& types = card(column, "app_download.other_devices.types");
  types.pack_start(strong(text(k + "supported_device_types")), Gtk::PACK_SHRINK);
  const std::pair<const char*, const char*> devices[] = {
      {"playstation", "applications-games-symbolic"},
      {"xbox", "applications-games-symbolic"},
      {"nintendo", "applications-games-symbolic"},
      {"smart_tv", "tv-symbolic"},
      {"set_top_box", "multimedia-player-symbolic"}};
  for (const auto& [device, iconName] : devices) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name(iconName, Gtk::ICON_SIZE_LARGE_TOOLBAR);
    row->pack_start(*icon, Gtk::PACK_SHRINK);
    row->pack_start(paragraph(text(k + device)), Gtk::PACK_SHRINK);
    types.pack_start(*row, Gtk::PACK_SHRINK);
  }
}

// Builds a card with a title and two buttons for one link. The lambdas keep their own copies of
// link and title, so a later change of the state does not alter what an existing button copies or
// opens.
Gtk::Box& AppDownloadPageView::downloadCard(Gtk::Box& column, const std::string& name,
                                            const std::string& link) {
  Gtk::Box& box = card(column, name);
  auto* head = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name("folder-download-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
  std::string title = text("download.app_name");
  head->pack_start(*icon, Gtk::PACK_SHRINK);
  head->pack_start(strong(title), Gtk::PACK_SHRINK);
  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  auto* copy = Gtk::make_managed<Gtk::Button>(text("download.copy_link"));
  ui::nameControl(*copy, name + ".copy_link", text("download.copy_link"));
  copy->signal_clicked().connect([this, link] { page_.copyDownUrl(link); });
  auto* download = Gtk::make_managed<Gtk::Button>(text("download.download"));
  download->get_style_context()->add_class("suggested-action");
  ui::nameControl(*download, name + ".download", text("download.download"));
  // Download first checks canOpen and reports linkUnavailable without asking. Otherwise it asks
  // for confirmation in a coroutine.
  download->signal_clicked().connect([this, title, link] {
    if (!page_.canOpen(link)) {
      page_.linkUnavailable();
      return;
    }
    spawn(showDownloadDialog(title, link));
  });
  buttons->pack_start(*copy, Gtk::PACK_SHRINK);
  buttons->pack_start(*download, Gtk::PACK_SHRINK);
  box.pack_start(*head, Gtk::PACK_SHRINK);
  box.pack_start(*buttons, Gtk::PACK_SHRINK);
  return box;
}

// Takes title and link by value so the coroutine owns them after the click handler has returned.
// alive is taken before the first suspension. If the view is gone once the dialog closes, or the
// user cancelled, nothing is opened.
Task<void> AppDownloadPageView::showDownloadDialog(std::string title, std::string link) {
  auto alive = lifetime();
  ui::ConfirmRequest request{
      .title = text("download.title"),
      .message = fillPlaceholders(text("download.about_to_download"), {{"title", title}}) + "\n\n" +
                 text("download.new_window"),
      .confirmText = text("download.download_now"),
      .cancelText = text("download.cancel")};
  auto asking = ui::confirm(request);
  bool confirmed = co_await asking;
  if (!alive || !confirmed) co_return;
  auto opening = page_.openDownUrl(link);
  co_await opening;
}

}  // namespace corvelo
