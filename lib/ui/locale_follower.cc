/*
 * Connects applyTexts to the translation controller's locale-change signal and disconnects it when
 * destroyed; if there is no controller yet, nothing is connected.
 */
#include "lib/ui/locale_follower.h"

#include "lib/utils/app_translations.h"

namespace corvelo::ui {

LocaleFollower::LocaleFollower(std::function<void()> applyTexts) {
  if (auto controller = AppTranslations::controller())
    connection_ = controller->signalLocaleChanged().connect(std::move(applyTexts));
}

LocaleFollower::~LocaleFollower() {
  connection_.disconnect();
}

}  // namespace corvelo::ui
