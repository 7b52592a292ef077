/*
 * Backs the app download page without widgets: AppDownload reads download links and help addresses
 * from the user settings, builds the iOS pairing code from the server list, and runs the cards'
 * copy and open actions. It reaches the outside only through its Services, which production()
 * fills with the account service, usage log, clipboard, URL opener and snackbars. Every change to
 * links_ is reported through onChanged, and the coroutines check a lifetime token after their
 * awaits so a destroyed object is not written to.
 */
#include "lib/screens/toolbox/app_download/app_download.h"

#include "lib/core/clipboard.h"
#include "lib/core/deployment.h"
#include "lib/core/log.h"
#include "lib/services/auth_service.h"
#include "lib/services/event_logging_service.h"
#include "lib/services/shell/url_opener.h"
#include "lib/ui/snackbar.h"
#include "lib/utils/aes256.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/app_translations.h"
#include "lib/utils/common_util.h"
#include "lib/utils/server_core_manager.h"

namespace corvelo {
namespace {

// Prefix of the notice texts' translation keys; tell appends a key such as "link_copied".
constexpr const char* kTexts = "network_acceleration.app_download.download.";

// A missing key gives an empty string, so a record without "type" is skipped and a missing name or
// id leaves that pairing field empty.
std::string field(const proxy_core::ServerRecordMap& record, const char* key) {
  auto it = record.find(key);
  return it == record.end() ? "" : it->second;
}

std::string downloadUrl(const char* file) {
  return deploymentString("downloadBaseUrl") + "/download/" + file;
}

}  // namespace

// E.g. who "a", domain "d", third "x" and one server {"n", "l", "7"} give
// "a#d#x#n:l:443:corvelo_7"; the last ";" is cut, and with no servers the text ends in "#".
std::string pairingText(const std::string& who, const std::string& domain, const std::string& third,
                        const std::vector<PairingServer>& servers) {
  std::string text = who + "#" + domain + "#" + third + "#";
  for (const PairingServer& server : servers)
    text += server.name + ":" + server.label + ":443:corvelo_" + server.id + ";";
  if (!text.empty() && text.back() == ';') text.pop_back();
  return text;
}

// An empty encryption result also gives "", never the prefix alone.
std::string pairingPayload(const std::string& text, const std::string& passphrase) {
  if (passphrase.empty()) return "";
  std::string sealed = AES256::encryptToBase64(passphrase, text);
  return sealed.empty() ? "" : "Encrypt2:" + sealed;
}

AppDownload::Services AppDownload::Services::production() {
  Services services;
  // The e-mail address is used when present and not empty, else the user id; nullopt means nobody
  // is signed in.
  services.signedInName = []() -> std::optional<std::string> {
    auto user = AuthService::instance().currentUser();
    if (!user) return std::nullopt;
    return user->email && !user->email->empty() ? *user->email : user->id;
  };
  services.logEvent = [](const std::string& event) {
    EventLoggingService::instance().logEvent(event);
  };
  services.clipboard = &Clipboard::system();
  // Without a URL opener the answer is false and nothing is tried.
  services.openUrl = [](std::string url) -> Task<bool> {
    UrlOpener* opener = UrlOpener::instance();
    if (!opener) co_return false;
    auto opening = opener->open(std::move(url));
    co_return co_await opening;
  };
  services.notice = [](const PageNotice& notice) {
    ui::showSnackbar(
        {.kind = ui::SnackbarKind::info, .title = notice.text, .duration = notice.duration});
  };
  return services;
}

AppDownload::AppDownload(Services services) : services_(std::move(services)) {
  // Until a pairing code replaces it, the iOS code shows the deployment's store link.
  links_.iosQrContent = deploymentString("iosStoreUrl");
}

AppDownload::~AppDownload() {
  lifetime_.end();
}

void AppDownload::notify() {
  if (onChanged) onChanged();
}

void AppDownload::tell(const char* key) {
  if (services_.notice) services_.notice({tr(std::string(kTexts) + key), kNoticeDuration});
}

Task<void> AppDownload::initializeApp() {
  LifetimeToken alive = lifetime_.token();
  Links read;
  // Every setting is read in turn into a local Links, which replaces links_ in one step and only
  // if alive, so the view never sees a half-read state.
  auto iosShare =
      AppSetting::getUserStringConfig("ios_share_servers", deploymentString("iosStoreUrl"));
  read.iosQrContent = co_await iosShare;
  auto appName = AppSetting::getUserStringConfig("iosAppName", "LumenoLinkr");
  read.appName = co_await appName;
  auto windows =
      AppSetting::getUserStringConfig("windows_down_url", downloadUrl("CorveloSetup.zip"));
  read.windows = co_await windows;
  auto android = AppSetting::getUserStringConfig("android_down_url", downloadUrl("corvelo.apk"));
  read.android = co_await android;
  auto macos = AppSetting::getUserStringConfig("macos_down_url", downloadUrl("Corvelo.dmg"));
  read.macos = co_await macos;
  auto base =
      AppSetting::getUserStringConfig("defaultConfigBaseUrl", deploymentString("netConfigBaseUrl"));
  std::string helpBase = co_await base;
  read.useBackTxtLink = co_await AppSetting::getUserBoolConfig("useBackTxtLink", true);
  if (!alive) co_return;
  read.iosHelpUrl = helpBase + "/corvel/help/iosback.txt";
  read.iosUsageUrl = helpBase + "/corvel/help/ioscn.html";
  read.loaded = true;
  links_ = std::move(read);
  notify();
}

Task<void> AppDownload::generatePairingCode() {
  LifetimeToken alive = lifetime_.token();
  std::vector<proxy_core::ServerRecordMap> all = co_await ServerCoreManager::getAllServersList();
  std::optional<std::string> who = services_.signedInName ? services_.signedInName() : std::nullopt;
  std::string domain = co_await ServerCoreManager::getServerMainDomain();
  std::vector<PairingServer> servers;
  for (const auto& record : all) {
    // Only type "4" records go into the pairing text; each one's label is resolved in turn from
    // its suffix and number.
    if (field(record, "type") != "4") continue;
    auto labelling = ServerCoreManager::getServerSufix(field(record, "suf"), field(record, "num"));
    std::string label = co_await labelling;
    servers.push_back({field(record, "namecn"), label, field(record, "id")});
  }
  if (!alive) co_return;
  // A signed-out user appears as kSignedOutName; the third field is the platform.
  std::string text =
      pairingText(who.value_or(kSignedOutName), domain, CommonUtil::getPlatform(), servers);
  std::string passphrase = deploymentString("pairingPassphrase");
  if (passphrase.empty()) logLine("Pairing code: the deployment names no passphrase");
  // The store link is replaced; without a passphrase the iOS code content becomes empty.
  links_.iosQrContent = pairingPayload(text, passphrase);
  notify();
}

void AppDownload::copyDownUrl(const std::string& link) {
  if (link.empty()) {
    tell("link_unavailable");
    return;
  }
  // With no clipboard or a failed write only a log line is written; the user sees no notice.
  if (services_.clipboard && services_.clipboard->writeText(link)) {
    tell("link_copied");
  } else {
    logLine("Copying the download link failed");
  }
}

bool AppDownload::canOpen(const std::string& link) const {
  return isWebLink(link);
}

void AppDownload::linkUnavailable() {
  tell("link_unavailable");
}

Task<void> AppDownload::openDownUrl(std::string link) {
  LifetimeToken alive = lifetime_.token();
  // Non-web links and a missing opener both give the unavailable notice.
  if (!canOpen(link) || !services_.openUrl) {
    linkUnavailable();
    co_return;
  }
  auto opening = services_.openUrl(link);
  co_await opening;
  // The opening notice is shown whatever openUrl answered, as long as the object is still alive.
  if (!alive) co_return;
  tell("opening_page");
}

void AppDownload::tabsBuilt() {
  if (!services_.logEvent) return;
  // One event per tab, always these five in this order.
  for (const char* event :
       {"buildIOSTab", "buildAndroidTab", "buildMacTab", "buildWindowsTab", "buildOtherDevicesTab"})
    services_.logEvent(event);
}

}  // namespace corvelo
