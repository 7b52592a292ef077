#pragma once
// Loads the locale files listed in the asset manifest, flattens each into dotted keys, chooses
// the start locale and changes it on request.

#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <sigc++/sigc++.h>
#include <nlohmann/json.hpp>

#include "lib/core/async/async_event.h"
#include "lib/core/async/lifetime.h"
#include "lib/core/async/task.h"
#include "lib/utils/translation_source.h"

namespace corvelo {

class TranslationController : public TranslationSource {
 public:
  // The languages the app offers, in the order it offers them.
  struct Language {
    const char* code;
    const char* flag;
    const char* nameKey;  // translated display name
  };
  static const std::array<Language, 10>& offeredLanguages();

  // deviceLocale answers the platform's locale name ("de_DE.UTF-8", "de"); by default from
  // the environment, as GLib reads it.
  explicit TranslationController(std::function<std::string()> deviceLocale = platformLocale);

  // Loads the languages the start may choose (the saved one's, the device's and en_US's),
  // chooses the start locale and hands it to the translation lookup; the first page waits for
  // these files alone. The other languages are read meanwhile and join the table when ready.
  // Never fails: errors are printed.
  Task<void> initTranslations();
  // Finishes once every language has joined the table (at once when it has).
  Task<void> everyLocaleLoaded();
  // Switches to a locale, waiting for the other languages when it is not loaded yet, and stores
  // it in `app_language`; codes without a loaded file are ignored.
  Task<void> changeLocale(std::string code);

  const Table& translations() const override { return translations_; }
  const std::vector<std::string>& loadOrder() const override { return loadOrder_; }
  // "" until initTranslations has chosen one.
  const std::string& currentLocale() const { return current_; }
  sigc::signal<void()>& signalLocaleChanged() override { return localeChanged_; }

  // Leaves of an object under dotted keys: text as is, null dropped, other values as text.
  static void flatten(const nlohmann::json& object, const std::string& prefix, Texts& out);
  // "assets/locales/en_US.json" -> "en_US".
  static std::string localeCodeOfPath(std::string_view path);
  // The device's code from a locale name: language "_" country, "US" when it has no country.
  static std::string deviceLocaleCode(std::string_view localeName);
  static std::string platformLocale();

  // Every locale file the manifest lists, flattened, with the errors of the files that failed.
  struct LoadedLocales {
    Table table;
    std::vector<std::string> order;  // codes in load order
    std::vector<std::string> errors;
  };
  // Off the main loop, as jobs of the worker pool: read gives an asset's text and throws when
  // it cannot (it is called from several workers at once). Throws when the manifest cannot be
  // read or is not an object. With wanted, only the files of the codes it accepts are read.
  using CodeFilter = std::function<bool(std::string_view code)>;
  using AssetReader = std::function<std::string(const std::string&)>;
  static Task<LoadedLocales> readLocaleFiles(AssetReader read, CodeFilter wanted = {});

 private:
  Task<void> loadOtherLocales(CodeFilter others);
  // Every language has joined the table, or none more will: the waiters go on.
  void markEveryLocaleLoaded();
  void setCurrent(const std::string& code);

  std::function<std::string()> deviceLocale_;
  Table translations_;
  std::vector<std::string> loadOrder_;
  std::string current_;
  sigc::signal<void()> localeChanged_;
  AsyncEvent everyLocaleLoaded_;
  Lifetime lifetime_;  // the other languages' load touches the controller only while it lives
};

}  // namespace corvelo
