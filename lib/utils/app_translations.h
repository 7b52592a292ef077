#pragma once
// The translation lookup every page uses: tr(key) in the current locale, then a locale of the
// same language, then "en_US", else the key itself. The tables are the attached source's
// (the translation controller's), looked up at each access.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "lib/utils/translation_source.h"

namespace corvelo {

class AppTranslations {
 public:
  // The tables the lookup uses (start-up attaches the registered controller).
  static void attach(std::shared_ptr<TranslationSource> source);
  // The attached controller, through its interface; none when nothing is attached.
  static std::shared_ptr<TranslationSource> controller();

  // The source's tables; empty when none is attached.
  static const TranslationSource::Table& keys();

  // The UI layer's locale, set by the controller.
  static void updateLocale(std::string language, std::string country);
  static const std::string& languageCode();
  static const std::string& countryCode();

  static std::string translate(std::string_view key);
};

// The text of a translation key.
std::string tr(std::string_view key);

// The text with every "@name" replaced by its value, parameter after parameter.
std::string trParams(std::string_view key, const std::map<std::string, std::string>& params);

// Replaces every "{name}" placeholder of a translated text by its value.
std::string fillPlaceholders(std::string text, const std::map<std::string, std::string>& values);

}  // namespace corvelo
