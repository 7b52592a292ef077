// Fuzz entry for the record a killed host leaves and the desktop proxy setting saved in it,
// which the next host reads back and may write to the desktop: any text gives a record or
// nothing, what it names reads back the same once written again, a saved value survives its
// escaping, and the rules that tell our proxy from the user's take any setting.
#include <cstdlib>
#include <string>

#include "runner/desktop_proxy_setting.h"
#include "runner/leftover_record.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool same(const LeftoverRecord::Found& a, const LeftoverRecord::Found& b) {
  if (a.children.size() != b.children.size() || a.desktop.has_value() != b.desktop.has_value())
    return false;
  for (size_t i = 0; i < a.children.size(); ++i) {
    if (a.children[i].pid != b.children[i].pid || a.children[i].program != b.children[i].program)
      return false;
  }
  return !a.desktop ||
         (a.desktop->saved == b.desktop->saved && a.desktop->httpPort == b.desktop->httpPort &&
          a.desktop->socksPort == b.desktop->socksPort &&
          a.desktop->pacAddress == b.desktop->pacAddress);
}

// The reset counts the record's own proxy as ours, beside the built-in one.
void checkSetting(const desktop_proxy::Setting& setting, const LeftoverDesktop& recorded) {
  desktop_proxy::OurProxy ours = desktop_proxy::OurProxy::defaults();
  ours.add({{recorded.httpPort}, {recorded.socksPort}, {recorded.pacAddress}});
  (void)desktop_proxy::gnomeNamesOurs(setting, ours);
  (void)desktop_proxy::kdeNamesOurs(setting, ours);
  for (const auto& entry : setting) (void)desktop_proxy::environmentValueIsOurs(entry.second, ours);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const LeftoverRecord::Found found = LeftoverRecord::parse(text);
  check(same(LeftoverRecord::parse(LeftoverRecord::format(found.children, found.desktop)), found));
  if (found.desktop) checkSetting(found.desktop->saved, *found.desktop);
  check(desktop_proxy::unescape(desktop_proxy::escape(text)) == text);
  return 0;
}
