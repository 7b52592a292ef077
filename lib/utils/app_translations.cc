/*
 * Looks up translation texts in the tables of the attached source, keyed by locale code, under a
 * process-wide locale that the controller sets through updateLocale. translate tries the exact
 * code, then the most recently loaded code of the same language, then "en_US", and finally answers
 * the key itself; tr, trParams and fillPlaceholders build on it.
 */
#include "lib/utils/app_translations.h"

namespace corvelo {
namespace {

// The attached source and the locale, shared by every static member through ui().
struct UiState {
  std::shared_ptr<TranslationSource> source;
  std::string language;
  std::string country;
};

UiState& ui() {
  static UiState state;
  return state;
}

const std::string* find(const TranslationSource::Texts& texts, std::string_view key) {
  auto it = texts.find(key);
  return it == texts.end() ? nullptr : &it->second;
}

// Searching resumes after the inserted text, so a value that contains `from` is not replaced
// again; an empty `from` would match at every position, hence the early return.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
}

}  // namespace

void AppTranslations::attach(std::shared_ptr<TranslationSource> source) {
  ui().source = std::move(source);
}

std::shared_ptr<TranslationSource> AppTranslations::controller() {
  return ui().source;
}

const TranslationSource::Table& AppTranslations::keys() {
  static const TranslationSource::Table empty;
  return ui().source ? ui().source->translations() : empty;
}

void AppTranslations::updateLocale(std::string language, std::string country) {
  ui().language = std::move(language);
  ui().country = std::move(country);
}

const std::string& AppTranslations::languageCode() {
  return ui().language;
}

const std::string& AppTranslations::countryCode() {
  return ui().country;
}

std::string AppTranslations::translate(std::string_view key) {
  const auto& table = keys();
  const UiState& state = ui();
  // Language "de" with country "AT" gives "de_AT"; an empty country gives just "de".
  std::string code = state.country.empty() ? state.language : state.language + "_" + state.country;
  if (auto it = table.find(code); it != table.end())
    if (const std::string* text = find(it->second, key)) return *text;
  if (!state.language.empty() && state.source) {
    const auto& order = state.source->loadOrder();
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      // The language part is the code up to its first "_", or the whole code when it has none.
      if (it->substr(0, it->find('_')) != state.language) continue;
      if (const std::string* text = find(table.find(*it)->second, key)) return *text;
      break;  // only the last loaded code of the language is asked
    }
  }
  if (auto it = table.find("en_US"); it != table.end())
    if (const std::string* text = find(it->second, key)) return *text;
  return std::string(key);
}

std::string tr(std::string_view key) {
  return AppTranslations::translate(key);
}

// Parameters apply in the map's sorted name order, each working on the text the earlier ones left.
std::string trParams(std::string_view key, const std::map<std::string, std::string>& params) {
  std::string text = tr(key);
  for (const auto& [name, value] : params) replaceAll(text, "@" + name, value);
  return text;
}

std::string fillPlaceholders(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) replaceAll(text, "{" + name + "}", value);
  return text;
}

}  // namespace corvelo
