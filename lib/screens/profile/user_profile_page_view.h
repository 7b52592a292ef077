#pragma once
// The user profile tab of the settings dialog: the user panel with its sign-in or sign-out
// button, the account-security rows and, while signed in, the account deletion row.

#include <gtkmm.h>

#include "lib/screens/profile/user_profile_page.h"
#include "lib/ui/after_signal.h"
#include "lib/ui/page_view.h"

namespace corvelo {

class UserProfilePageView : public ui::PageView {
 public:
  // The production hooks unless a test gives its own.
  explicit UserProfilePageView(std::optional<UserProfilePage::Hooks> hooks = std::nullopt,
                               AuthService* auth = nullptr);
  ~UserProfilePageView() override;

  void applyTexts() override;
  UserProfilePage& page() { return page_; }

  static UserProfilePage::Hooks productionHooks();

 private:
  void rebuild();
  void addHeading(const std::string& key);
  void addRow(const std::string& name, const std::string& titleKey, const std::string& descriptionKey,
              const std::string& icon, bool danger, std::function<void()> action);
  void clickChangePassword();
  void clickChangeEmail();
  void clickDeleteAccount();
  Task<void> changePassword();
  Task<void> changeEmail();
  Task<void> deleteAccount();

  UserProfilePage page_;
  // Rebuilds come from the page's operations, possibly inside a handler of a row or button
  // that the rebuild deletes: they run from the loop instead.
  ui::RebuildAfterSignal rebuildSoon_{[this] { rebuild(); }};
  Gtk::ScrolledWindow scroller_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 12};
};

}  // namespace corvelo
