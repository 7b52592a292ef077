#pragma once
// The root of a page's view: a vertical box that carries the page's CSS class (its section
// of style.css), re-applies the page's texts on every locale change, and owns the lifetime
// that guards the view's coroutines.
//
//   class ToolboxView : public ui::PageView {
//    public:
//     ToolboxView() : PageView("toolbox-page", "toolbox") { build(); applyTexts(); }
//     void applyTexts() override { title_.set_text(tr(toolbox.title)); ... }
//    private:
//     Task<void> lookUp() {
//       auto alive = lifetime();              // take it before the first co_await
//       auto answer = co_await toolbox_.lookUp(query);
//       if (!alive) co_return;                // the page was disposed meanwhile
//       result_.set_text(answer);
//     }
//   };
//
// A page is created managed (Gtk::make_managed) and disposed by its container; the lifetime
// ends with it, so a wait that comes back later touches nothing.

#include <gtkmm.h>

#include <string>

#include "lib/core/async/lifetime.h"
#include "lib/ui/locale_follower.h"

namespace corvelo::ui {

class PageView : public Gtk::Box {
 public:
  // cssClass keys the page's section of style.css; widgetName names the root ("toolbox").
  PageView(const std::string& cssClass, const std::string& widgetName);
  ~PageView() override;

  // Sets every text of the view from tr(); runs again on a locale change.
  virtual void applyTexts() {}

  LifetimeToken lifetime() const { return lifetime_.token(); }

 protected:
  // Ends every token early (before members go), for views that tear down in steps.
  void endLifetime() { lifetime_.end(); }

 private:
  Lifetime lifetime_;
  LocaleFollower texts_{[this] { applyTexts(); }};
};

}  // namespace corvelo::ui
