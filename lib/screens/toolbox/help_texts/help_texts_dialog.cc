/*
 * Fills a ToolDialog with a markdown widget that loads the help document from url, inside a
 * scroller that scrolls only vertically. The load limit is kHelpTextsTimeLimit converted to
 * milliseconds, 15000.
 */
#include "lib/screens/toolbox/help_texts/help_texts_dialog.h"

#include "lib/screens/toolbox/help_texts/help_texts.h"
#include "lib/utils/app_translations.h"

namespace corvelo {

HelpTextsDialog::HelpTextsDialog(const std::string& url)
    : ToolDialog({"toolbox.faq", tr("network_acceleration.toolbox.tools.faq"), "help-faq-symbolic",
                  "orange", 800, 680}) {
  markdown::MarkdownContent::Options options{
      .errorPrefix = "Load failed",
      .timeLimit = std::chrono::duration_cast<std::chrono::milliseconds>(kHelpTextsTimeLimit)};
  // make_managed hands the widget to its container, so document_ is a non-owning pointer kept for
  // document().
  document_ = Gtk::make_managed<markdown::MarkdownContentWidget>(
      std::nullopt, url, std::move(options), markdown::Insets::vertical(16));
  document_->set_vexpand(true);
  document_->set_hexpand(true);
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->add(*document_);
  body().pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
}

}  // namespace corvelo
