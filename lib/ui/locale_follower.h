#pragma once
// Runs a view's applyTexts() again whenever the locale changes, for as long as the follower
// (a member of the view) lives:
//
//   ui::LocaleFollower texts_{[this] { applyTexts(); }};
//
// PageView has one already; dialogs and widgets that are not pages hold their own.

#include <functional>

#include <sigc++/sigc++.h>

namespace corvelo::ui {

class LocaleFollower {
 public:
  explicit LocaleFollower(std::function<void()> applyTexts);
  ~LocaleFollower();
  LocaleFollower(const LocaleFollower&) = delete;
  LocaleFollower& operator=(const LocaleFollower&) = delete;

 private:
  sigc::connection connection_;
};

}  // namespace corvelo::ui
