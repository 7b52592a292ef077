/*
 * Builds the profile tab from the page object's sign-in state and turns clicks into that page's
 * operations. The constructor takes the given hooks or the production ones (login dialog, sign-out
 * confirmation, loading dialog, snackbar notices, closing dialogs and restarting home). Either way
 * it replaces rebuild with a deferred request, so the page can ask for a fresh layout without
 * deleting a widget whose handler is still running. rebuild empties the column and fills it again.
 * The password, email and deletion flows collect values through profile forms. They hand those
 * values to the page only if the view still exists and the form was not dismissed.
 */
#include "lib/screens/profile/user_profile_page_view.h"

#include "lib/dialogs/login/login_dialog.h"
#include "lib/screens/home/home_root.h"
#include "lib/screens/profile/loading_dialog.h"
#include "lib/screens/profile/profile_form_dialog.h"
#include "lib/ui/confirm_dialog.h"
#include "lib/ui/container_children.h"
#include "lib/ui/control_names.h"
#include "lib/ui/list_row.h"
#include "lib/ui/snackbar.h"
#include "lib/utils/app_translations.h"

namespace corvelo {
namespace {

// Only the success kind shows as a success snackbar; every other notice kind shows as an error.
void showProfileNotice(const ProfileNotice& notice) {
  ui::showSnackbar({notice.kind == ProfileNoticeKind::success ? ui::SnackbarKind::success : ui::SnackbarKind::error,
                    notice.title, notice.message});
}

Task<bool> confirmSignOut() {
  ui::ConfirmRequest request{.title = tr("settings.userpage.confirm_sign_out"),
                             .message = tr("settings.userpage.confirm_sign_out_message"),
                             .confirmText = tr("settings.userpage.sign_out"),
                             .cancelText = tr("common.actions.cancel")};
  // Resolves to whatever the confirm dialog answers; the page's sign-out flow awaits this through
  // its hook.
  co_return co_await ui::confirm(request);
}

// After an account deletion: every dialog closes and the home page starts again.
void showRootAnew() {
  // Only modal dialogs that are still waiting get the close response; other toplevel windows are
  // left open.
  for (Gtk::Window* window : Gtk::Window::list_toplevels())
    if (auto* dialog = dynamic_cast<ui::ModalDialog*>(window); dialog && dialog->waiting())
      dialog->close(Gtk::RESPONSE_CLOSE);
  // With no current home root, only the dialogs close.
  if (HomeRoot* root = HomeRoot::current()) root->showHomeAnew();
}

// The label is translated when the field is made. The third member is always true here, while the
// email field in changeEmail passes false.
ProfileFormField passwordField(const std::string& name, const std::string& labelKey,
                               std::function<std::string(const std::string&, const std::vector<std::string>&)> check) {
  return {name, tr(labelKey), true, std::move(check)};
}

// The other fields' values are ignored; only this field's own value is checked.
std::string requiredPassword(const std::string& value, const std::vector<std::string>&) {
  return UserProfilePage::validateRequiredPassword(value);
}

}  // namespace

// rebuild is left unset here; the constructor always fills it in.
UserProfilePage::Hooks UserProfilePageView::productionHooks() {
  UserProfilePage::Hooks hooks;
  hooks.openLogin = [] { return runLoginDialog(); };
  hooks.confirmSignOut = confirmSignOut;
  hooks.showLoading = showLoadingDialog;
  hooks.notice = showProfileNotice;
  hooks.showRootAnew = showRootAnew;
  return hooks;
}

UserProfilePageView::UserProfilePageView(std::optional<UserProfilePage::Hooks> hooks, AuthService* auth)
    : PageView("user-profile-page", "profile"),
      page_(
          [this, given = std::move(hooks)] {
            // A given set of hooks is used whole. Whatever rebuild it carries is overwritten on
            // the next line.
            UserProfilePage::Hooks h = given ? *given : productionHooks();
            // rebuildSoon_ is declared after page_, so it is built later. This lambda must
            // therefore not run while page_ is being constructed.
            h.rebuild = [this] { rebuildSoon_.request(); };
            return h;
          }(),
          auth) {
  column_.set_margin_start(24);
  column_.set_margin_end(24);
  column_.set_margin_top(24);
  column_.set_margin_bottom(24);
  // Scrolls vertically only, so the column always takes the scroller's width.
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.add(column_);
  pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);
  // Builds the first layout at once, through applyTexts.
  applyTexts();
}

UserProfilePageView::~UserProfilePageView() = default;

void UserProfilePageView::applyTexts() {
  // Translated texts are baked into the widgets when they are built, so a language change needs a
  // full rebuild.
  rebuild();
}

void UserProfilePageView::rebuild() {
  // All old widgets go first. Everything created below is managed, so its container owns it and
  // deletes it on the next rebuild.
  ui::deleteChildren(column_);
  // Read once so that the action button and the deletion row agree within one build.
  const bool signedIn = page_.signedIn();

  auto* title = Gtk::make_managed<Gtk::Label>(tr("settings.userpage.title"));
  title->set_name("profile.title");
  title->set_xalign(0);
  title->get_style_context()->add_class("profile-title");
  column_.pack_start(*title, Gtk::PACK_SHRINK);

  auto* panel = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 16);
  panel->get_style_context()->add_class("profile-panel");
  auto* badge = Gtk::make_managed<Gtk::Label>(tr("settings.userpage.badge"));
  badge->get_style_context()->add_class("profile-badge");
  badge->set_size_request(56, 56);
  badge->set_valign(Gtk::ALIGN_CENTER);
  auto* who = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  who->set_valign(Gtk::ALIGN_CENTER);
  auto* user = Gtk::make_managed<Gtk::Label>(tr("settings.userpage.user"));
  user->set_name("profile.user_label");
  user->set_xalign(0);
  user->get_style_context()->add_class("profile-user");
  // The text comes from the page. It is selectable and ellipsized at the end, so a long address
  // does not widen the panel.
  auto* email = Gtk::make_managed<Gtk::Label>(page_.userText());
  email->set_name("profile.user_email");
  email->set_xalign(0);
  email->set_selectable(true);
  email->set_ellipsize(Pango::ELLIPSIZE_END);
  who->pack_start(*user, Gtk::PACK_SHRINK);
  who->pack_start(*email, Gtk::PACK_SHRINK);
  // One button serves both states. Its label and its control name (profile.logout or
  // profile.sign_in) follow the state read above.
  const std::string actionText = tr(signedIn ? "settings.userpage.logout" : "settings.userpage.sign_in_register");
  auto* action = Gtk::make_managed<Gtk::Button>(actionText);
  ui::nameControl(*action, signedIn ? "profile.logout" : "profile.sign_in", actionText);
  action->set_valign(Gtk::ALIGN_CENTER);
  if (signedIn) {
    action->set_image_from_icon_name("system-log-out-symbolic");
    action->set_always_show_image(true);
    // The operation runs detached. Any layout change comes later through the page's rebuild hook,
    // not from this handler.
    action->signal_clicked().connect([this] { spawn(page_.showLogoutConfirmation()); });
  } else {
    action->get_style_context()->add_class("suggested-action");
    action->signal_clicked().connect([this] { spawn(page_.showToLoginORRegister()); });
  }
  panel->pack_start(*badge, Gtk::PACK_SHRINK);
  panel->pack_start(*who, Gtk::PACK_EXPAND_WIDGET);
  // pack_end keeps the button at the right edge whatever the width of the user text.
  panel->pack_end(*action, Gtk::PACK_SHRINK);
  column_.pack_start(*panel, Gtk::PACK_SHRINK);

  addHeading("settings.userpage.account_security");
  // The two change rows are shown even when signed out. Their click handlers then do nothing.
  addRow("profile.change_password", "settings.userpage.change_password",
         "settings.userpage.change_password_description", "dialog-password-symbolic", false,
         [this] { clickChangePassword(); });
  addRow("profile.change_email", "settings.userpage.change_email", "settings.userpage.change_email_description",
         "mail-unread-symbolic", false, [this] { clickChangeEmail(); });
  // The heading and the deletion row exist only while signed in.
  if (signedIn) {
    addHeading("settings.userpage.account_operations");
    addRow("profile.delete_account", "settings.userpage.delete_account",
           "settings.userpage.delete_account_description", "user-trash-symbolic", true,
           [this] { clickDeleteAccount(); });
  }
  // Newly made widgets stay hidden until shown.
  column_.show_all();
}

void UserProfilePageView::addHeading(const std::string& key) {
  auto* heading = Gtk::make_managed<Gtk::Label>(tr(key));
  heading->set_xalign(0);
  heading->get_style_context()->add_class("profile-heading");
  column_.pack_start(*heading, Gtk::PACK_SHRINK);
}

void UserProfilePageView::addRow(const std::string& name, const std::string& titleKey,
                                 const std::string& descriptionKey, const std::string& icon, bool danger,
                                 std::function<void()> action) {
  // Each row gets its own list box, so every row is a separate block. Selection is off; only
  // activation matters.
  auto* list = Gtk::make_managed<Gtk::ListBox>();
  list->set_selection_mode(Gtk::SELECTION_NONE);
  list->get_style_context()->add_class("profile-rows");
  auto* row = Gtk::make_managed<ui::ListRow>(name, tr(titleKey), tr(descriptionKey));
  // danger only switches the style class, from profile-row to profile-row-danger.
  row->get_style_context()->add_class(danger ? "profile-row-danger" : "profile-row");
  auto* leading = Gtk::make_managed<Gtk::Image>();
  leading->set_from_icon_name(icon, Gtk::ICON_SIZE_LARGE_TOOLBAR);
  row->setLeading(*leading);
  auto* arrow = Gtk::make_managed<Gtk::Image>();
  arrow->set_from_icon_name("go-next-symbolic", Gtk::ICON_SIZE_BUTTON);
  row->setTrailing(*arrow);
  list->add(*row);
  // The action is moved into the handler, and the activated row argument is ignored.
  list->signal_row_activated().connect([action = std::move(action)](Gtk::ListBoxRow*) { action(); });
  column_.pack_start(*list, Gtk::PACK_SHRINK);
}

void UserProfilePageView::clickChangePassword() {
  // Guards the row that stays visible while signed out. The three click methods behave the same
  // way.
  if (page_.signedIn()) spawn(changePassword());
}

void UserProfilePageView::clickChangeEmail() {
  if (page_.signedIn()) spawn(changeEmail());
}

void UserProfilePageView::clickDeleteAccount() {
  if (page_.signedIn()) spawn(deleteAccount());
}

Task<void> UserProfilePageView::changePassword() {
  // Taken before the first suspension. The later check tells whether the view was destroyed while
  // the form was open.
  LifetimeToken alive = lifetime();
  ProfileForm form{.name = "profile.password_form", .title = tr("settings.userpage.change_password")};
  form.fields.push_back(passwordField("current", "settings.userpage.current_password", requiredPassword));
  form.fields.push_back(passwordField("new", "settings.userpage.new_password",
                                      [](const std::string& value, const std::vector<std::string>&) {
                                        return UserProfilePage::validateNewPassword(value);
                                      }));
  form.fields.push_back(passwordField("confirm", "settings.userpage.confirm_password",
                                      [](const std::string& value, const std::vector<std::string>& all) {
                                        // all[1] is the value of the "new" field, because the
                                        // fields are pushed in the order current, new, confirm.
                                        // Reordering them would compare against the wrong field.
                                        return UserProfilePage::validateConfirmation(value, all[1]);
                                      }));
  auto asking = askProfileForm(std::move(form));
  // values is empty when the form was dismissed.
  auto values = co_await asking;
  if (!alive || !values) co_return;
  // Index 0 is the current password and index 1 the new one; the confirmation is not passed on.
  co_await page_.changePassword((*values)[0], (*values)[1]);
}

Task<void> UserProfilePageView::changeEmail() {
  LifetimeToken alive = lifetime();
  ProfileForm form{.name = "profile.email_form", .title = tr("settings.userpage.change_email")};
  form.fields.push_back(passwordField("password", "settings.userpage.current_password", requiredPassword));
  // Unlike the password fields, the third member is false and a fifth member is set to true.
  form.fields.push_back({"email", tr("settings.userpage.new_email"), false,
                         [](const std::string& value, const std::vector<std::string>&) {
                           return UserProfilePage::validateNewEmail(value);
                         },
                         true});
  auto asking = askProfileForm(std::move(form));
  auto values = co_await asking;
  if (!alive || !values) co_return;
  // Values arrive in field order: the password first, then the new email.
  co_await page_.changeEmail((*values)[0], (*values)[1]);
}

Task<void> UserProfilePageView::deleteAccount() {
  LifetimeToken alive = lifetime();
  // The first form has no fields, only the two texts, the second of them flagged true. A non-empty
  // result therefore just means the user went on.
  ProfileForm first{.name = "profile.delete_form",
                    .title = tr("settings.userpage.delete_account"),
                    .texts = {{tr("settings.userpage.confirm_delete_account")},
                              {tr("settings.userpage.delete_account_local_data_notice"), true}},
                    .destructive = true};
  auto askingFirst = askProfileForm(std::move(first));
  auto confirmed = co_await askingFirst;
  // Checked after each form, since the view may go while either one is open.
  if (!alive || !confirmed) co_return;
  ProfileForm second{.name = "profile.delete_password_form",
                     .title = tr("settings.userpage.delete_account"),
                     .texts = {{tr("settings.userpage.delete_account_description")},
                               {tr("settings.userpage.delete_account_local_data_notice"), true}},
                     .destructive = true};
  second.fields.push_back(passwordField("password", "settings.userpage.current_password", requiredPassword));
  auto askingSecond = askProfileForm(std::move(second));
  auto values = co_await askingSecond;
  if (!alive || !values) co_return;
  // Only the password reaches the page; the page carries out the deletion itself.
  co_await page_.deleteAccount((*values)[0]);
}

}  // namespace corvelo
