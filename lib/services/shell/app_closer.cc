#include "lib/services/shell/app_closer.h"

#include "lib/core/async/time_limit.h"
#include "lib/core/log.h"
#include "lib/services/database_service.h"
#include "lib/services/exit_losses.h"
#include "lib/services/proxy_service.h"
#include "lib/services/shell/app_lifecycle.h"
#include "lib/utils/app_translations.h"
#include "lib/utils/settings_store.h"

namespace corvelo {
namespace {

Task<void> hideWindow(WindowFacility& window) {
  try {
    co_await window.hide();
  } catch (const std::exception& e) {
    logLine(std::string("Hiding the window at exit failed: ") + e.what());
  }
}

Task<void> stopProxyAtExit(ProxyService& proxy) {
  try {
    co_await proxy.stopProxyForExit();
  } catch (const std::exception& e) {
    logLine(std::string("Stopping the proxy at exit failed: ") + e.what());
  }
}

Task<void> markWhenDone(Task<void> work, bool& done) {
  co_await work;
  done = true;
}

constexpr const char* kSettingsLoss = "settings";

void keepSettingsLoss(const std::shared_ptr<SettingsStore>& store);

Task<void> writeSettingsAgain(std::shared_ptr<SettingsStore> store) {
  Task<bool> written = store->writeAgain();
  if (co_await written)
    ExitLosses::shared().remove(kSettingsLoss);
  else
    keepSettingsLoss(store);
}

// The settings changed this session that the file did not take are lost unless a write goes
// through after all.
void keepSettingsLoss(const std::shared_ptr<SettingsStore>& store) {
  const std::string keys = store->unsavedKeysText();
  if (keys.empty()) return;
  ExitLosses::shared().add(kSettingsLoss, {trParams("exit_losses.settings", {{"keys", keys}}),
                                           store->lastError(),
                                           [store] { return writeSettingsAgain(store); }});
}

}  // namespace

AppCloser::AppCloser(WindowFacility& window, ProxyService& proxy, Duration limit,
                     StoreCloser closeStore, LossQuestion askAboutLosses)
    : window_(window),
      proxy_(proxy),
      limit_(limit),
      closeStore_(std::move(closeStore)),
      askAboutLosses_(std::move(askAboutLosses)) {
  if (!closeStore_) closeStore_ = [] { return DatabaseService::instance().close(); };
  events_ = window_.signalEvent().connect([this](const std::string& event) {
    if (event == "close") spawn(close());
  });
}

AppCloser::~AppCloser() {
  events_.disconnect();
}

Task<void> AppCloser::start() {
  co_await window_.setPreventClose(true);
}

Task<void> AppCloser::close() {
  if (closing_) co_return;
  closing_ = true;
  // The window goes at once; nothing below is waited for in front of the user.
  Task<void> hidden = hideWindow(window_);
  auto work = cleanUp();
  if (!co_await waitAtMost(std::move(work), limit_))
    logLine("Closing without waiting longer for " + unfinished());
  // Last: by now everything the pages and the answers handed over is in the store's queue.
  Task<void> storeClosed = closeStore_();
  if (!co_await waitAtMost(std::move(storeClosed), kStoreLimit))
    logLine("Closing without waiting longer for the store");
  co_await settleLosses();
  // A hide the host never answered must not keep the window: it goes on by itself.
  co_await waitAtMost(std::move(hidden), Duration(0));
  co_await window_.destroy();
}

Task<void> AppCloser::cleanUp() {
  // Both start at once: the pages' writes never wait behind a slow proxy stop. The stop is
  // asked for first, so the host stops the core before the detach's desktop reset.
  Task<void> stopped = markWhenDone(stopProxyAtExit(proxy_), proxyStopped_);
  Task<void> detached = markWhenDone(AppLifecycle::report(AppLifecycleState::detached), pagesDetached_);
  co_await stopped;
  co_await detached;
  try {
    auto store = co_await SettingsStore::shared();
    Task<bool> flushed = store->flush();
    if (!co_await flushed) keepSettingsLoss(store);
  } catch (const std::exception& e) {
    logLine(std::string("Writing the settings at exit failed: ") + e.what());
  }
  settingsWritten_ = true;
}

std::string AppCloser::unfinished() const {
  std::string parts;
  auto add = [&parts](bool done, const char* part) {
    if (!done) parts += (parts.empty() ? "" : ", ") + std::string(part);
  };
  add(proxyStopped_, "the proxy to stop");
  add(pagesDetached_, "the pages and answers to hand over");
  add(settingsWritten_, "the settings to be written");
  return parts;
}

Task<void> AppCloser::settleLosses() {
  ExitLosses& losses = ExitLosses::shared();
  if (losses.empty()) co_return;
  // Recorded first: should the process end meanwhile (a stop signal, the session's end), the
  // next start tells what was lost.
  co_await losses.record();
  if (!askAboutLosses_) co_return;
  try {
    co_await window_.show();
  } catch (const std::exception& e) {
    logLine(std::string("Showing the window again at exit failed: ") + e.what());
  }
  while (!losses.empty()) {
    Task<bool> answer = askAboutLosses_(losses.describe());
    if (!co_await answer) {
      logLine("Closing and losing what could not be saved, as the user chose:\n" +
              losses.describe());
      co_await losses.forgetRecord();
      co_return;
    }
    co_await losses.retryAll();
    if (losses.empty())
      co_await losses.forgetRecord();
    else
      co_await losses.record();
  }
}

}  // namespace corvelo
