#pragma once
// Resets the desktop's proxy settings (and stops the proxy core) when the app is detached.

#include "lib/services/shell/app_lifecycle.h"

namespace corvelo {

class ProxyService;

class AppLifecycleService : public AppLifecycleObserver {
 public:
  explicit AppLifecycleService(ProxyService& proxy) : proxy_(proxy) {}
  ~AppLifecycleService() override { onClose(); }

  void onInit() { AppLifecycle::addObserver(this); }
  void onClose() { AppLifecycle::removeObserver(this); }

  Task<void> didChangeAppLifecycleState(AppLifecycleState state) override;

 private:
  Task<void> handleAppExit();

  ProxyService& proxy_;
};

}  // namespace corvelo
