#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/async/lifetime.h"
#include "lib/core/async/task.h"
#include "lib/screens/acceleration/page_notice.h"
#include "lib/utils/proxy_core/server_list.h"

namespace corvelo {

class Clipboard;

// One server as the pairing text carries it.
struct PairingServer {
  std::string name;   // `namecn`: the name in the user's language
  std::string label;  // the host label without the domain
  std::string id;
};

// The pairing text the companion app reads: who, "#", the server domain, "#", the third
// field, "#", then "name:label:443:corvelo_id" per server, joined by ";". A peer's format:
// the order and the separators are fixed.
std::string pairingText(const std::string& who, const std::string& domain, const std::string& third,
                        const std::vector<PairingServer>& servers);
// "Encrypt2:" and the Base64 of the text's AES-256-CBC encryption under the passphrase;
// "" when the passphrase is empty (a deployment without one has no pairing code).
std::string pairingPayload(const std::string& text, const std::string& passphrase);

// The app download page's behaviour: the links, help addresses and the iOS switch read from
// the settings, the pairing code, and the copy and open actions of the download cards. No
// widgets; the view shows state() whenever changed() runs.
class AppDownload {
 public:
  struct Links {
    std::string iosQrContent;  // the store link until a pairing code replaces it
    std::string appName = "LumenoLink";
    std::string windows;
    std::string android;
    std::string macos;
    std::string iosHelpUrl;  // "" until the settings are read
    std::string iosUsageUrl;
    bool useBackTxtLink = true;
    bool loaded = false;
  };

  struct Services {
    // The signed-in user's e-mail address, the user id for an account without one; none when
    // nobody is signed in.
    std::function<std::optional<std::string>()> signedInName;
    std::function<void(const std::string& event)> logEvent;
    Clipboard* clipboard = nullptr;
    // Opens a web link in the desktop's browser; answers whether it did.
    std::function<Task<bool>(std::string url)> openUrl;
    std::function<void(const PageNotice& notice)> notice;

    // The account service, the usage log, the display's clipboard, the URL opener, snackbars.
    static Services production();
  };

  static constexpr const char* kSignedOutName = "Test user";
  static constexpr std::chrono::milliseconds kNoticeDuration{2000};

  explicit AppDownload(Services services);
  ~AppDownload();

  // Reads the settings one after the other and reports one change at the end.
  Task<void> initializeApp();
  // Builds a fresh pairing payload from the current servers and shows it in the iOS code.
  Task<void> generatePairingCode();
  // The download card's copy button: the link on the clipboard, or the unavailable notice.
  void copyDownUrl(const std::string& link);
  // Whether a link can be opened at all (the download button asks first): a web link only,
  // since the links come from the remote configuration.
  bool canOpen(const std::string& link) const;
  // The unavailable notice, for a link that cannot be opened.
  void linkUnavailable();
  // Hands the link to the URL opener, then the opening notice.
  Task<void> openDownUrl(std::string link);
  // Logs one usage event per tab, as the view builds its five tabs.
  void tabsBuilt();

  const Links& state() const { return links_; }
  std::function<void()> onChanged;

 private:
  void notify();
  void tell(const char* key);

  Services services_;
  Links links_;
  Lifetime lifetime_;
};

}  // namespace corvelo
