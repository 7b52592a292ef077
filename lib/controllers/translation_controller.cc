#include "lib/controllers/translation_controller.h"

#include <glib.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

#include "lib/core/async/offload.h"
#include "lib/core/log.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/app_translations.h"
#include "lib/utils/asset_bundle.h"
#include "lib/utils/setting_value.h"

namespace corvelo {
namespace {

constexpr std::string_view kLocalesPrefix = "assets/locales/";
constexpr std::string_view kJsonSuffix = ".json";
constexpr const char* kFallbackLocale = "en_US";

// The text form of a non-text leaf, as the locale files' authoring tools print values.
std::string textForm(const nlohmann::json& value) {
  using nlohmann::json;
  switch (value.type()) {
    case json::value_t::string:
      return value.get<std::string>();
    case json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case json::value_t::number_integer:
      return std::to_string(value.get<int64_t>());
    case json::value_t::number_unsigned:
      return std::to_string(value.get<uint64_t>());
    case json::value_t::number_float:
      return setting_value::realText(value.get<double>());
    case json::value_t::array: {
      std::string out = "[";
      for (size_t i = 0; i < value.size(); ++i) out += (i ? ", " : "") + textForm(value[i]);
      return out + "]";
    }
    case json::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, v] : value.items()) {
        out += (first ? "" : ", ") + k + ": " + textForm(v);
        first = false;
      }
      return out + "}";
    }
    default:
      return "null";
  }
}

std::pair<std::string, std::string> splitCode(std::string_view code) {
  size_t cut = code.find('_');
  if (cut == std::string_view::npos) return {std::string(code), ""};
  size_t next = code.find('_', cut + 1);
  return {
      std::string(code.substr(0, cut)),
      std::string(code.substr(cut + 1, next == std::string_view::npos ? next : next - cut - 1))};
}

std::string languageOf(std::string_view code) {
  return splitCode(code).first;
}

// One locale file's flattened texts, or why it could not be read.
struct ParsedFile {
  TranslationController::Texts texts;
  std::string error;
};

using AssetReader = TranslationController::AssetReader;

// The locale files the manifest lists: a language's own file lies directly in the locales
// folder; one in a sub-folder ("assets/locales/<area>/<code>.json") adds one area's texts to
// that language, after every language's own file has been read.
struct LocaleFiles {
  std::vector<std::string> paths;
  std::vector<std::string> areaPaths;
};

LocaleFiles listLocaleFiles(const AssetReader& read,
                            const TranslationController::CodeFilter& wanted) {
  // The manifest's order decides which of two files of a language is the later one.
  auto manifest = nlohmann::ordered_json::parse(read("AssetManifest.json"));
  if (!manifest.is_object()) throw std::runtime_error("AssetManifest.json is not a JSON object");
  LocaleFiles files;
  for (const auto& [path, variants] : manifest.items()) {
    if (!path.starts_with(kLocalesPrefix) || !path.ends_with(kJsonSuffix)) continue;
    if (wanted && !wanted(TranslationController::localeCodeOfPath(path))) continue;
    bool inArea = path.find('/', kLocalesPrefix.size()) != std::string::npos;
    (inArea ? files.areaPaths : files.paths).push_back(path);
  }
  return files;
}

std::vector<ParsedFile> parseFiles(const AssetReader& read, const std::vector<std::string>& paths) {
  std::vector<ParsedFile> parsed(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    try {
      auto json = nlohmann::json::parse(read(paths[i]));
      if (!json.is_object()) throw std::runtime_error("not a JSON object");
      TranslationController::flatten(json, "", parsed[i].texts);
    } catch (const std::exception& e) {
      parsed[i].error = e.what();
    }
  }
  return parsed;
}

// The table from the parsed files, given in the order of files.paths then files.areaPaths.
TranslationController::LoadedLocales assemble(const LocaleFiles& files,
                                              std::vector<ParsedFile> parsed) {
  TranslationController::LoadedLocales loaded;
  auto failed = [&](const std::string& path, const std::string& what) {
    loaded.errors.push_back("Error loading locale file " + path + ": " + what);
  };
  size_t at = 0;
  for (const std::string& path : files.paths) {
    ParsedFile& file = parsed[at++];
    if (!file.error.empty()) {
      failed(path, file.error);
      continue;
    }
    std::string code = TranslationController::localeCodeOfPath(path);
    loaded.table.insert_or_assign(code, std::move(file.texts));
    std::erase(loaded.order, code);
    loaded.order.push_back(code);
  }
  for (const std::string& path : files.areaPaths) {
    ParsedFile& file = parsed[at++];
    if (!file.error.empty()) {
      failed(path, file.error);
      continue;
    }
    auto language = loaded.table.find(TranslationController::localeCodeOfPath(path));
    if (language == loaded.table.end()) continue;
    for (auto& [key, text] : file.texts) language->second.insert_or_assign(key, std::move(text));
  }
  return loaded;
}

}  // namespace

const std::array<TranslationController::Language, 10>& TranslationController::offeredLanguages() {
  static const std::array<Language, 10> languages = {{
      {"en_US", "🇺🇸", "settings.general.language.locales.en_US"},
      {"zh_CN", "🇨🇳", "settings.general.language.locales.zh_CN"},
      {"zh_TW", "🇨🇳", "settings.general.language.locales.zh_TW"},
      {"de_DE", "🇩🇪", "settings.general.language.locales.de_DE"},
      {"ja_JP", "🇯🇵", "settings.general.language.locales.ja_JP"},
      {"es_ES", "🇪🇸", "settings.general.language.locales.es_ES"},
      {"fr_FR", "🇫🇷", "settings.general.language.locales.fr_FR"},
      {"pt_BR", "🇧🇷", "settings.general.language.locales.pt_BR"},
      {"it_IT", "🇮🇹", "settings.general.language.locales.it_IT"},
      {"ko_KR", "🇰🇷", "settings.general.language.locales.ko_KR"},
  }};
  return languages;
}

TranslationController::TranslationController(std::function<std::string()> deviceLocale)
    : deviceLocale_(std::move(deviceLocale)) {}

void TranslationController::flatten(const nlohmann::json& object, const std::string& prefix,
                                    Texts& out) {
  for (const auto& [name, value] : object.items()) {
    std::string key = prefix.empty() ? name : prefix + "." + name;
    if (value.is_object())
      flatten(value, key, out);
    else if (!value.is_null())
      out.insert_or_assign(key, textForm(value));
  }
}

std::string TranslationController::localeCodeOfPath(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  for (size_t at; (at = name.find(kJsonSuffix)) != std::string::npos;)
    name.erase(at, kJsonSuffix.size());
  return name;
}

std::string TranslationController::deviceLocaleCode(std::string_view localeName) {
  std::string_view name = localeName.substr(0, localeName.find_first_of(".@"));
  size_t cut = name.find_first_of("_-");
  std::string language(name.substr(0, cut));
  std::string country(cut == std::string_view::npos ? "" : name.substr(cut + 1));
  std::transform(language.begin(), language.end(), language.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::transform(country.begin(), country.end(), country.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return language + "_" + (country.empty() ? "US" : country);
}

std::string TranslationController::platformLocale() {
  const gchar* const* names = g_get_language_names();
  return names && names[0] ? names[0] : "";
}

Task<TranslationController::LoadedLocales> TranslationController::readLocaleFiles(
    AssetReader read, CodeFilter wanted) {
  // Jobs and tasks are named: GCC 12 can destroy temporaries inside co_await twice.
  auto list = [read, wanted = std::move(wanted)] { return listLocaleFiles(read, wanted); };
  Task<LocaleFiles> listed = offload(std::move(list));
  LocaleFiles files = co_await listed;
  std::vector<std::string> all = files.paths;
  all.insert(all.end(), files.areaPaths.begin(), files.areaPaths.end());
  // The first frame with content waits for the start's table, and one thread alone takes most
  // of it: the files are parsed in a few slices at once, as jobs of the worker pool.
  const size_t slices = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
  const size_t perSlice = std::max<size_t>(1, (all.size() + slices - 1) / slices);
  std::vector<Task<std::vector<ParsedFile>>> parts;
  for (size_t from = 0; from < all.size(); from += perSlice) {
    std::vector<std::string> slice(all.begin() + from,
                                   all.begin() + std::min(all.size(), from + perSlice));
    auto parse = [read, slice = std::move(slice)] { return parseFiles(read, slice); };
    parts.push_back(offload(std::move(parse)));
  }
  std::vector<ParsedFile> parsed;
  for (auto& part : parts) {
    std::vector<ParsedFile> got = co_await part;
    std::move(got.begin(), got.end(), std::back_inserter(parsed));
  }
  auto join = [files = std::move(files), parsed = std::move(parsed)]() mutable {
    return assemble(files, std::move(parsed));
  };
  Task<LoadedLocales> joined = offload(std::move(join));
  co_return co_await joined;
}

namespace {

// The codes of the given languages, or with inside false those of every other language.
TranslationController::CodeFilter languageFilter(std::set<std::string, std::less<>> languages,
                                                 bool inside) {
  return [languages = std::move(languages), inside](std::string_view code) {
    return languages.contains(languageOf(code)) == inside;
  };
}

// The wanted codes' files of the app's assets, read, parsed and flattened off the main loop.
Task<TranslationController::LoadedLocales> readOnWorker(TranslationController::CodeFilter wanted) {
  Task<TranslationController::LoadedLocales> read =
      TranslationController::readLocaleFiles(AssetBundle::readerOfRoot(), std::move(wanted));
  co_return co_await read;
}

}  // namespace

Task<void> TranslationController::initTranslations() {
  bool othersLoading = false;
  try {
    std::string saved = co_await AppSetting::getUserStringConfig("app_language", "");
    std::string device = deviceLocaleCode(deviceLocale_ ? deviceLocale_() : "");
    // A locale falls back on the other codes of its language, then on en_US: the start reads
    // every code of the languages it may choose, and the choice comes out as over all files.
    std::set<std::string, std::less<>> startLanguages = {languageOf(saved), languageOf(device),
                                                         languageOf(kFallbackLocale)};
    CodeFilter isStartLanguage = languageFilter(startLanguages, true);
    LoadedLocales loaded = co_await readOnWorker(isStartLanguage);
    for (const std::string& error : loaded.errors) printLine(error);
    translations_ = std::move(loaded.table);
    loadOrder_ = std::move(loaded.order);
    spawn(loadOtherLocales(languageFilter(std::move(startLanguages), false)));
    othersLoading = true;

    if (!saved.empty() && translations_.contains(saved)) {
      setCurrent(saved);
    } else {
      setCurrent(translations_.contains(device) ? device : kFallbackLocale);
      co_await AppSetting::setUserStringConfig("app_language", current_);
    }
  } catch (const std::exception& e) {
    printLine(std::string("Error initializing translations: ") + e.what());
    if (!othersLoading) markEveryLocaleLoaded();  // nothing more will come
  }
}

void TranslationController::markEveryLocaleLoaded() {
  everyLocaleLoaded_.set();
}

Task<void> TranslationController::loadOtherLocales(CodeFilter others) {
  LifetimeToken alive = lifetime_.token();
  LoadedLocales loaded;
  try {
    loaded = co_await readOnWorker(others);
  } catch (const std::exception& e) {
    loaded.errors.push_back(std::string("Error loading the other languages: ") + e.what());
  }
  if (!alive) co_return;
  for (const std::string& error : loaded.errors) printLine(error);
  // Other languages than the start's: the table gains codes and keeps its own, and a lookup's
  // fallback within a language sees that language's load order as before.
  for (auto& [code, texts] : loaded.table) translations_.insert_or_assign(code, std::move(texts));
  loadOrder_.insert(loadOrder_.end(), loaded.order.begin(), loaded.order.end());
  markEveryLocaleLoaded();
}

Task<void> TranslationController::everyLocaleLoaded() {
  co_await everyLocaleLoaded_.wait();
}

Task<void> TranslationController::changeLocale(std::string code) {
  if (!translations_.contains(code)) {
    LifetimeToken alive = lifetime_.token();
    co_await everyLocaleLoaded();
    if (!alive || !translations_.contains(code)) co_return;
  }
  setCurrent(code);
  co_await AppSetting::setUserStringConfig("app_language", code);
}

void TranslationController::setCurrent(const std::string& code) {
  current_ = code;
  auto [language, country] = splitCode(code);
  AppTranslations::updateLocale(language, country);
  localeChanged_.emit();
}

}  // namespace corvelo
