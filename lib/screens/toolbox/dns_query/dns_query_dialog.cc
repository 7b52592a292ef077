/*
 * Builds the two DNS query dialogs, one for the entries text and one for a failure's description,
 * each a tone icon above named, wrapped lines in a plain ToolDialog.
 */
#include "lib/screens/toolbox/dns_query/dns_query_dialog.h"

#include "lib/utils/app_translations.h"

namespace corvelo {
namespace {

constexpr const char* kTexts = "network_acceleration.toolbox.";

std::string text(const std::string& key) {
  return tr(std::string(kTexts) + key);
}

// Adds one wrapped label under a fixed widget name, so each line can be found by its name, e.g.
// "toolbox.dns_query.result".
void addLine(Gtk::Box& body, const std::string& name, const std::string& line) {
  Gtk::Label& label = wrappedLabel(line, true);
  label.set_name(name);
  body.pack_start(label, Gtk::PACK_SHRINK);
}

}  // namespace

std::unique_ptr<ToolDialog> makeDnsResultDialog(const std::string& entries) {
  auto dialog = std::make_unique<ToolDialog>(ToolDialog::Look{.name = "toolbox.dns_query",
                                                              .title = text("tools.dns_query"),
                                                              .iconName = "network-server-symbolic",
                                                              .tone = "teal"});
  dialog->body().pack_start(toneIcon("network-server-symbolic", "teal", 64), Gtk::PACK_SHRINK);
  // The entries follow the translated label and ": " on one line, e.g. "<label>: Unknown" when the
  // answer had no dnsEntries.
  addLine(dialog->body(), "toolbox.dns_query.result",
          text("tools_dns_query_result") + ": " + entries);
  return dialog;
}

std::unique_ptr<ToolDialog> makeDnsErrorDialog(const std::string& failure) {
  auto dialog =
      std::make_unique<ToolDialog>(ToolDialog::Look{.name = "toolbox.dns_query_error",
                                                    .title = text("tools_dns_query_error"),
                                                    .iconName = "dialog-error-symbolic",
                                                    .tone = "red"});
  dialog->body().pack_start(toneIcon("dialog-error-symbolic", "red", 64), Gtk::PACK_SHRINK);
  // A fixed translated message comes first, then the failure's own text after the details label.
  addLine(dialog->body(), "toolbox.dns_query_error.message", text("tools_dns_query_error_message"));
  addLine(dialog->body(), "toolbox.dns_query_error.details",
          text("tools_dns_query_error_details") + ": " + failure);
  return dialog;
}

}  // namespace corvelo
