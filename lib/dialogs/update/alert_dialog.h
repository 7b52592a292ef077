#pragma once
// The alert dialog: a title row with a close button over the alert's markdown, fetched from
// the configuration host by the markdown content view.

#include <gtkmm.h>

#include <string>

#include "lib/dialogs/dialog_title_row.h"
#include "lib/markdown_renderer/markdown_content_widget.h"
#include "lib/ui/locale_follower.h"
#include "lib/ui/modal_dialog.h"

namespace corvelo {

class AlertDialog : public ui::ModalDialog {
 public:
  explicit AlertDialog(const std::string& sourceUrl);

  void applyTexts();
  Gtk::Button& closeButton() { return header_.closeButton(); }
  markdown::MarkdownContentWidget& markdownContent() { return content_; }

 private:
  DialogTitleRow header_{"alert_dialog"};
  Gtk::ScrolledWindow scroller_;
  markdown::MarkdownContentWidget content_;
  ui::LocaleFollower texts_{[this] { applyTexts(); }};
};

}  // namespace corvelo
