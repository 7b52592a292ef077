/*
 * Builds the IP lookup dialog from an IpLookupResult: a failed result gets the red error layout,
 * any other the purple result layout. Every label is named from the dialog's name, e.g.
 * "toolbox.ip_lookup.direct" or "toolbox.ip_lookup_error.details".
 */
#include "lib/screens/toolbox/ip_lookup/ip_lookup_dialog.h"

#include "lib/utils/app_translations.h"

namespace corvelo {
namespace {

constexpr const char* kTexts = "network_acceleration.toolbox.";

std::string text(const std::string& key) {
  return tr(std::string(kTexts) + key);
}

// Sets the widget name and returns the same label, so naming can wrap wrappedLabel in one
// expression.
Gtk::Label& named(Gtk::Label& label, const std::string& name) {
  label.set_name(name);
  return label;
}

// The proxy status line shared by both layouts: green while the proxy runs, red otherwise.
Gtk::Label& statusLine(const IpLookupResult& result, const std::string& name) {
  std::string state = text(result.proxyRunning ? "tools_ip_lookup_proxy_enabled"
                                               : "tools_ip_lookup_proxy_disabled");
  Gtk::Label& line = wrappedLabel(text("tools_ip_lookup_proxy_status") + ": " + state);
  line.get_style_context()->add_class("toolbox-strong");
  line.get_style_context()->add_class(result.proxyRunning ? "tone-green" : "tone-red");
  return named(line, name + ".status");
}

// Error layout: the status line first, then the icon, the generic message and the details carrying
// result.error.
void fillError(Gtk::Box& body, const IpLookupResult& result, const std::string& name) {
  body.pack_start(statusLine(result, name), Gtk::PACK_SHRINK);
  body.pack_start(toneIcon("dialog-error-symbolic", "red", 64), Gtk::PACK_SHRINK);
  body.pack_start(
      named(wrappedLabel(text("tools_ip_lookup_error_message"), true), name + ".message"),
      Gtk::PACK_SHRINK);
  body.pack_start(
      named(wrappedLabel(text("tools_ip_lookup_error_details") + ": " + result.error, true),
            name + ".details"),
      Gtk::PACK_SHRINK);
}

void fillResult(Gtk::Box& body, const IpLookupResult& result, const std::string& name) {
  body.pack_start(toneIcon("mark-location-symbolic", "purple", 64), Gtk::PACK_SHRINK);
  body.pack_start(statusLine(result, name), Gtk::PACK_SHRINK);
  body.pack_start(named(wrappedLabel(text("tools_ip_lookup_direct_ip") + ": " + result.directText),
                        name + ".direct"),
                  Gtk::PACK_SHRINK);
  // With the proxy stopped, only the direct address is shown, with no proxy address and no
  // verdict.
  if (!result.proxyRunning) return;
  body.pack_start(named(wrappedLabel(text("tools_ip_lookup_proxy_ip") + ": " + result.proxyText),
                        name + ".proxy"),
                  Gtk::PACK_SHRINK);
  body.pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);
  using Verdict = IpLookupResult::Verdict;
  Verdict verdict = result.verdict();
  // fillResult gets only results that have not failed, and the proxy runs here, so verdict() is
  // never None; the last branch therefore covers SmartMode alone.
  const char* key = verdict == Verdict::SameAddress  ? "tools_ip_lookup_warning"
                    : verdict == Verdict::GlobalMode ? "tools_ip_lookup_global_mode"
                                                     : "tools_ip_lookup_smart_mode";
  Gtk::Label& line = named(wrappedLabel(text(key)), name + ".verdict");
  line.get_style_context()->add_class("toolbox-strong");
  // Only SameAddress, where both routes leave from the same place, is shown in red.
  line.get_style_context()->add_class(verdict == Verdict::SameAddress ? "tone-red" : "tone-green");
  body.pack_start(line, Gtk::PACK_SHRINK);
}

}  // namespace

std::unique_ptr<ToolDialog> makeIpLookupDialog(const IpLookupResult& result) {
  bool failed = result.failed();
  // The look's name also prefixes the name of every line that fillError or fillResult adds.
  ToolDialog::Look look{.name = failed ? "toolbox.ip_lookup_error" : "toolbox.ip_lookup",
                        .title = text(failed ? "tools_ip_lookup_error" : "tools.ip_lookup"),
                        .iconName = failed ? "dialog-error-symbolic" : "mark-location-symbolic",
                        .tone = failed ? "red" : "purple"};
  auto dialog = std::make_unique<ToolDialog>(look);
  if (failed) {
    fillError(dialog->body(), result, look.name);
  } else {
    fillResult(dialog->body(), result, look.name);
  }
  return dialog;
}

}  // namespace corvelo
