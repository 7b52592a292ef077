/*
 * Tests translation loading, lookup and the shipped locale files. The first tests exercise pure
 * helpers: flattening nested JSON to dotted keys, deriving locale codes from file paths and device
 * locale names, and filling placeholders. The fixture writes its own manifest and locale files
 * into a temp folder that AssetBundle reads. Its start() attaches a controller to AppTranslations
 * so the global tr() looks up through it, and the destructor undoes both. The last tests read the
 * real files under the source tree and the built manifest, and scan the sources under lib/ for
 * keys and literals.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "lib/controllers/translation_controller.h"
#include "lib/core/async/run_until_done.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/app_translations.h"
#include "lib/utils/asset_bundle.h"
#include "settings_test_base.h"
#include "corvelo_build_paths.h"

namespace corvelo {
namespace {

namespace fs = std::filesystem;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;
using Texts = TranslationController::Texts;

TEST(Translations, FlattenJoinsNamesWithDotsAndDropsNull) {
  auto json = nlohmann::json::parse(
      R"({"a": {"b": "x", "c": 1, "d": null, "e": {"f": true}, "g": [1, "two"], "h": 2.5},
          "top": "t"})");
  Texts out;
  TranslationController::flatten(json, "", out);
  Texts expected = {{"a.b", "x"},        {"a.c", "1"},   {"a.e.f", "true"},
                    {"a.g", "[1, two]"}, {"a.h", "2.5"}, {"top", "t"}};
  EXPECT_EQ(out, expected);
}

TEST(Translations, LocaleCodesFromPathsAndDevices) {
  // Cuts the folder and everything from the first dot, so "x.json.json" gives "x".
  EXPECT_EQ(TranslationController::localeCodeOfPath("assets/locales/en_US.json"), "en_US");
  EXPECT_EQ(TranslationController::localeCodeOfPath("assets/locales/x.json.json"), "x");
  struct Case {
    const char *name, *code;
  } cases[] = {{"de_DE.UTF-8", "de_DE"}, {"de", "de_US"},    {"zh_TW.UTF-8@radical", "zh_TW"},
               {"pt-br", "pt_BR"},       {"ja_JP", "ja_JP"}, {"fr.UTF-8", "fr_US"}};
  // The encoding (.UTF-8) and the modifier (@radical) are dropped, and "-" becomes "_" with the
  // country upper-cased ("pt-br" gives "pt_BR"). A bare language gets the country US, so "de" and
  // "fr.UTF-8" give de_US and fr_US.
  for (const auto& c : cases) EXPECT_EQ(TranslationController::deviceLocaleCode(c.name), c.code);
}

TEST(Translations, PlaceholdersAndParameters) {
  EXPECT_EQ(fillPlaceholders("{name} failed: {error}; {name}", {{"name", "Sync"}, {"error", "x"}}),
            "Sync failed: x; Sync");
  // No table holds this key, so the key itself is the text, and each @n in it is then replaced.
  EXPECT_EQ(trParams("no.such.key @n and @n", {{"n", "1"}}), "no.such.key 1 and 1");
}

// A controller over locale files of the test's own, with a fresh settings file.
class TranslationControllerTest : public testing::SettingsTestBase {
 protected:
  TranslationControllerTest() { AssetBundle::setRootForTesting(assets.path()); }
  // Resets the asset root, the attached controller and the locale, so the next test starts from
  // none of this test's state.
  ~TranslationControllerTest() override {
    AssetBundle::setRootForTesting({});
    AppTranslations::attach(nullptr);
    AppTranslations::updateLocale("", "");
  }

  // Maps every manifest entry to a one-item list of itself. The icon entry is a non-locale asset
  // that loading must skip. Because locales is a std::map, its entries go into the ordered
  // manifest sorted by code, so "area/..." names come before a plain "en_US". "<missing>" lists a
  // file without writing it, so reading it fails.
  void writeAssets(const std::map<std::string, std::string>& locales) {
    nlohmann::ordered_json manifest = nlohmann::ordered_json::object();
    manifest["assets/icons/Icon-mac-tray.png"] = {"assets/icons/Icon-mac-tray.png"};
    for (const auto& [code, text] : locales) {
      std::string key = "assets/locales/" + code + ".json";
      manifest[key] = {key};
      if (text != "<missing>") assets.write(key, text);
    }
    assets.write("AssetManifest.json", manifest.dump());
  }

  std::shared_ptr<TranslationController> start(std::string device = "en_US.UTF-8") {
    auto controller = std::make_shared<TranslationController>([device] { return device; });
    AppTranslations::attach(controller);
    runUntilDone(controller->initTranslations());
    // Waits for every file, not just the ones the start needs, so the tables are complete.
    runUntilDone(controller->everyLocaleLoaded());
    return controller;
  }

  // only_en exists only in English, which shows when a lookup falls back to en_US.
  const std::string en = R"({"page": {"title": "Title", "only_en": "English only"}})";
  const std::string de = R"({"page": {"title": "Titel"}})";
  testing::TempDir assets;
};

TEST_F(TranslationControllerTest, BadFilesAreSkippedWithOneLineEach) {
  writeAssets({{"en_US", en},
               {"de_DE", de},
               {"fr_FR", R"({"page": {"title": "Tit)"},  // truncated
               {"it_IT", "[1, 2]"},                      // not an object
               {"ko_KR", "<missing>"}});
  CaptureStdout();
  auto controller = start();
  std::string out = GetCapturedStdout();
  // Each of the three bad files adds exactly one error line naming its path. The two good ones
  // still load, and the device's en_US is chosen.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
  for (const char* code : {"fr_FR", "it_IT", "ko_KR"})
    EXPECT_NE(out.find(std::string("Error loading locale file assets/locales/") + code + ".json: "),
              std::string::npos)
        << out;
  EXPECT_EQ(controller->translations().size(), 2u);
  EXPECT_EQ(controller->currentLocale(), "en_US");
}

// An area's file adds its texts to its language's own file, whatever the manifest's order,
// and never makes a language of its own.
TEST_F(TranslationControllerTest, AreaFilesAddToTheirLanguage) {
  // Sorted order lists area/en_US before en_US. area/xx_XX has no file of its own language, so it
  // is dropped without any output, and the only printed line is for the truncated area/de_DE.
  writeAssets({{"area/en_US", R"({"page": {"title": "Page"}})"},
               {"area/xx_XX", R"({"a": "b"})"},
               {"area/de_DE", R"({"page": {"title": "Tit)"},  // truncated
               {"en_US", R"({"common": {"ok": "OK"}})"}});
  CaptureStdout();
  auto controller = start();
  std::string out = GetCapturedStdout();
  EXPECT_TRUE(out.starts_with("Error loading locale file assets/locales/area/de_DE.json: ")) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_EQ(controller->translations().size(), 1u);
  EXPECT_EQ(tr("page.title"), "Page");
  EXPECT_EQ(tr("common.ok"), "OK");
}

// Enough files that several threads read them: the table and the error lines still come out as
// if every file were merged one after another in the manifest's order.
TEST_F(TranslationControllerTest, ManyFilesMergeInManifestOrder) {
  std::map<std::string, std::string> files;
  std::vector<std::string> codes, broken;
  // Two-digit numbers 10 to 69 keep the sorted manifest order the same as numeric order. The b/
  // file is broken for i of 3, 10, 17, 24, 31, 38, 45, 52 and 59, nine files in all.
  for (int i = 0; i < 60; ++i) {
    std::string code = "l" + std::to_string(10 + i) + "_XX";
    codes.push_back(code);
    files[code] = R"({"own": ")" + code + R"(", "shared": "own"})";
    files["a/" + code] = R"({"shared": "a", "only_a": ")" + code + R"("})";
    files["b/" + code] = i % 7 == 3 ? "{" : R"({"shared": "b"})";
    if (i % 7 == 3) broken.push_back("assets/locales/b/" + code + ".json");
  }
  writeAssets(files);
  CaptureStdout();
  auto controller = start();
  std::string out = GetCapturedStdout();
  std::vector<std::string> errorPaths;
  // Collects each path between the error prefix and the next ':', so both the set and the order of
  // failures are compared.
  for (size_t at = 0; (at = out.find("Error loading locale file ", at)) != std::string::npos;) {
    at += std::string("Error loading locale file ").size();
    errorPaths.push_back(out.substr(at, out.find(':', at) - at));
  }
  EXPECT_EQ(errorPaths, broken) << out;
  EXPECT_EQ(controller->loadOrder(), codes);
  for (size_t i = 0; i < codes.size(); ++i) {
    const auto& texts = controller->translations().at(codes[i]);
    EXPECT_EQ(texts.at("own"), codes[i]);
    EXPECT_EQ(texts.at("only_a"), codes[i]);
    // The own file's "own" value for shared never wins, even though "l..." sorts after both areas.
    // b's value is expected unless b failed, and then a's value stands.
    EXPECT_EQ(texts.at("shared"), i % 7 == 3 ? "a" : "b") << codes[i];
  }
}

TEST_F(TranslationControllerTest, UnreadableManifestLeavesNothingChosen) {
  // A truncated manifest makes the whole start fail with a single line: no table, no locale, and
  // tr() returns the key.
  assets.write("AssetManifest.json", "{\"assets/locales/en_US.json\": ");
  CaptureStdout();
  auto controller = start();
  std::string out = GetCapturedStdout();
  EXPECT_EQ(out.rfind("Error initializing translations: ", 0), 0u) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_TRUE(controller->translations().empty());
  EXPECT_EQ(controller->currentLocale(), "");
  EXPECT_EQ(tr("page.title"), "page.title");
}

// A switch asked for while the start still reads ends when the start fails, rather than
// waiting for languages that will never come.
TEST_F(TranslationControllerTest, ASwitchWaitingOnAFailedStartEnds) {
  // "[]" parses but is not an object, so the start cannot use it.
  assets.write("AssetManifest.json", "[]");
  auto controller = std::make_shared<TranslationController>([] { return "en_US.UTF-8"; });
  AppTranslations::attach(controller);
  CaptureStdout();
  Task<void> init = controller->initTranslations();
  Task<void> change = controller->changeLocale("de_DE");
  runUntilDone(std::move(init));
  runLoopUntil([&] { return change.done(); });
  // The output is captured only to keep the start's error line out of the test log.
  GetCapturedStdout();
  EXPECT_EQ(controller->currentLocale(), "");
}

// A saved code with a file is used and not rewritten. Otherwise the device code is tried and then
// en_US, and the choice is stored. A device name "de" maps to de_US, which has no file, so it also
// ends at en_US.
TEST_F(TranslationControllerTest, StartLocaleChoice) {
  writeAssets({{"en_US", en}, {"de_DE", de}});
  struct Case {
    std::optional<std::string> saved;
    std::string device, chosen;
    bool stored;  // whether the choice was written to app_language
  } cases[] = {
      {"de_DE", "en_US.UTF-8", "de_DE", false},
      {std::nullopt, "de_DE.UTF-8", "de_DE", true},
      {"ja_JP", "de_DE.UTF-8", "de_DE", true},  // saved code without a file
      {"ja_JP", "ja_JP.UTF-8", "en_US", true},
      {std::nullopt, "de", "en_US", true},  // de_US has no file
      {"", "C", "en_US", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    SettingsStore::useFileForTesting(dir / (c.device + "-settings.json"));
    if (c.saved) runUntilDone(AppSetting::setUserStringConfig("app_language", *c.saved));
    // Flushing before counting means earlier writes are already counted. The flush after start()
    // makes the start's write, if any, reach the file.
    runUntilDone(store()->flush());
    uint64_t before = store()->fileWrites();
    auto controller = start(c.device);
    runUntilDone(store()->flush());
    EXPECT_EQ(controller->currentLocale(), c.chosen);
    EXPECT_EQ(runUntilDone(AppSetting::getUserStringConfig("app_language", "")),
              c.stored ? c.chosen : *c.saved);
    EXPECT_EQ(store()->fileWrites() > before, c.stored);
    // Splits at fixed positions, two letters and then whatever follows the underscore, so "de_DE"
    // gives "de" and "DE".
    auto [language, country] = std::pair(c.chosen.substr(0, 2), c.chosen.substr(3));
    EXPECT_EQ(AppTranslations::languageCode(), language);
    EXPECT_EQ(AppTranslations::countryCode(), country);
  }
}

TEST_F(TranslationControllerTest, LookupChain) {
  writeAssets({{"en_US", en},
               {"zh_CN", R"({"page": {"title": "标题"}})"},
               {"zh_TW", R"({"page": {"title": "標題", "tw_only": "繁體"}})"}});
  auto controller = start("zh_CN.UTF-8");
  // The lookup order is the current code, then the language's other codes (here zh_TW, the last
  // loaded), then en_US, and finally the key itself.
  EXPECT_EQ(tr("page.title"), "标题");
  EXPECT_EQ(tr("page.tw_only"), "繁體");          // the language's last loaded code
  EXPECT_EQ(tr("page.only_en"), "English only");  // the fallback
  EXPECT_EQ(tr("page.nowhere"), "page.nowhere");
  // zh_HK has no table, so title comes from zh_TW, the language's last loaded code.
  AppTranslations::updateLocale("zh", "HK");  // a code without a file of its own
  EXPECT_EQ(tr("page.title"), "標題");
}

TEST_F(TranslationControllerTest, ChangeLocaleSwitchesOnlyToLoadedCodes) {
  writeAssets({{"en_US", en}, {"de_DE", de}});
  auto controller = start();
  int changes = 0;
  controller->signalLocaleChanged().connect([&] { ++changes; });
  runUntilDone(controller->changeLocale("de_DE"));
  EXPECT_EQ(controller->currentLocale(), "de_DE");
  EXPECT_EQ(tr("page.title"), "Titel");
  EXPECT_EQ(tr("page.only_en"), "English only");
  EXPECT_EQ(runUntilDone(AppSetting::getUserStringConfig("app_language", "")), "de_DE");
  // ko_KR was never loaded, so nothing switches, nothing is stored and no signal fires. That
  // leaves exactly one change.
  runUntilDone(controller->changeLocale("ko_KR"));
  EXPECT_EQ(controller->currentLocale(), "de_DE");
  EXPECT_EQ(runUntilDone(AppSetting::getUserStringConfig("app_language", "")), "de_DE");
  EXPECT_EQ(changes, 1);
}

// The start reads only the languages it may choose, so the first page waits for their files
// alone; the others join later, and a switch to one of them waits for them.
TEST_F(TranslationControllerTest, TheStartReadsItsLanguagesFirst) {
  writeAssets({{"en_US", en},
               {"de_DE", de},
               {"de_AT", R"({"page": {"at_only": "Servus"}})"},
               {"ko_KR", R"({"page": {"title": "제목"}})"},
               {"fr_FR", "{"},  // broken: named once, when the other languages come
               {"area/ko_KR", R"({"page": {"area": "영역"}})"}});
  SettingsStore::useFileForTesting(dir / "saved-settings.json");
  runUntilDone(AppSetting::setUserStringConfig("app_language", "de_AT"));
  auto controller = std::make_shared<TranslationController>([] { return "en_US.UTF-8"; });
  AppTranslations::attach(controller);
  CaptureStdout();
  // Without everyLocaleLoaded, only the saved de_AT, its sibling de_DE and en_US are read. No
  // error is printed yet, because fr_FR is not among them.
  runUntilDone(controller->initTranslations());
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(controller->currentLocale(), "de_AT");
  std::vector<std::string> startCodes;
  for (const auto& [code, texts] : controller->translations()) startCodes.push_back(code);
  EXPECT_EQ(startCodes, (std::vector<std::string>{"de_AT", "de_DE", "en_US"}));
  EXPECT_EQ(tr("page.at_only"), "Servus");
  EXPECT_EQ(tr("page.title"), "Titel");  // from the language's other code, as with every file
  EXPECT_EQ(tr("page.only_en"), "English only");

  CaptureStdout();
  // This switch waits for the remaining files. fr_FR's error appears now, and only once.
  // area/ko_KR merges into ko_KR, and fr_FR's failure leaves four tables.
  runUntilDone(controller->changeLocale("ko_KR"));
  std::string out = GetCapturedStdout();
  EXPECT_EQ(out.rfind("Error loading locale file assets/locales/fr_FR.json: ", 0), 0u) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_EQ(controller->currentLocale(), "ko_KR");
  EXPECT_EQ(tr("page.area"), "영역");
  EXPECT_EQ(controller->translations().size(), 4u);
  EXPECT_EQ(runUntilDone(AppSetting::getUserStringConfig("app_language", "")), "ko_KR");
}

// The shipped locale files.

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each language's own file, with the texts of every area's file of that language added.
std::map<std::string, Texts> shippedLocales() {
  // Files directly in the folder are read before any subfolder. That way each area file always
  // finds its language's table, whatever order directory_iterator returns the entries in.
  std::map<std::string, Texts> locales;
  fs::path folder = fs::path(CORVELO_SOURCE_DIR) / "assets/locales";
  auto read = [](const fs::path& path) {
    auto json = nlohmann::json::parse(readFile(path));
    EXPECT_TRUE(json.is_object()) << path;
    Texts texts;
    TranslationController::flatten(json, "", texts);
    return texts;
  };
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".json") locales[entry.path().stem().string()] = read(entry);
  for (const auto& area : fs::directory_iterator(folder)) {
    if (!area.is_directory()) continue;
    for (const auto& entry : fs::directory_iterator(area)) {
      if (entry.path().extension() != ".json") continue;
      std::string code = entry.path().stem().string();
      // An area file without a language file of its own is reported. The merge below then still
      // creates a table for it.
      EXPECT_TRUE(locales.contains(code)) << entry.path();
      for (auto& [key, text] : read(entry)) {
        // Duplicate keys between a language file and its area files, or between two area files,
        // are failures, not silent overrides.
        EXPECT_FALSE(locales[code].contains(key))
            << key << " given twice, again in " << entry.path();
        locales[code][key] = text;
      }
    }
  }
  return locales;
}

// Keeps only the keys, so key sets compare without regard to texts or order.
std::set<std::string> keysOf(const Texts& texts) {
  std::set<std::string> keys;
  for (const auto& [key, text] : texts) keys.insert(key);
  return keys;
}

// Every file must carry exactly en_US's key set with no empty text. Every file must also hold the
// name key of every offered language.
TEST(ShippedLocales, TheTenLanguagesHaveEqualKeySetsWithTexts) {
  auto locales = shippedLocales();
  ASSERT_EQ(locales.size(), 10u);
  for (const auto& language : TranslationController::offeredLanguages())
    ASSERT_TRUE(locales.contains(language.code)) << language.code;
  auto reference = keysOf(locales["en_US"]);
  for (const auto& [code, texts] : locales) {
    EXPECT_EQ(keysOf(texts), reference) << code;
    for (const auto& [key, text] : texts) EXPECT_FALSE(text.empty()) << code << " " << key;
    for (const auto& language : TranslationController::offeredLanguages())
      EXPECT_TRUE(texts.contains(language.nameKey)) << code << " " << language.nameKey;
  }
}

TEST(ShippedLocales, EveryKeyTheCodeUsesExists) {
  auto english = shippedLocales()["en_US"];
  // tr("...") and trParams("...") calls with a literal key, anywhere under lib/.
  std::regex call(R"re(\btr(?:Params)?\(\s*"((?:[^"\\]|\\.)*)")re");
  std::string sample = R"(x = tr("a.b"); y = trParams( "c.d", {}); z = attr("no");)";
  ASSERT_EQ(std::distance(std::sregex_iterator(sample.begin(), sample.end(), call),
                          std::sregex_iterator()),
            2);
  size_t found = 0;
  // Every key found must exist in en_US, which holds the same keys as every other file. Calls
  // whose key is not a literal go unchecked. The count is recorded as the keys_used property.
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(CORVELO_SOURCE_DIR) / "lib")) {
    auto ext = entry.path().extension();
    if (ext != ".cc" && ext != ".h") continue;
    std::string text = readFile(entry.path());
    for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
      ++found;
      EXPECT_TRUE(english.contains((*it)[1].str()))
          << (*it)[1].str() << " used in " << entry.path().string();
    }
  }
  RecordProperty("keys_used", static_cast<int>(found));
}

// A text shown on screen comes from the locale files, so a Chinese one reads Chinese only to
// Chinese users. The files listed keep Chinese literals that no screen shows as they are.
TEST(ShippedLocales, NoChineseLiteralIsLeftInTheCode) {
  // Keys are paths relative to the source root, compared with the name built below.
  const std::map<std::string, std::string> allowed{
      {"lib/utils/proxy_core/server_list.cc",
       "the built-in server list's Chinese names, stored data"},
      {"lib/services/backend/legacy_answer.cc", "the legacy server's error texts, never shown"},
      {"lib/services/old_version_app_auth_service.cc",
       "the legacy server's error texts, never shown"},
      {"lib/services/database/document_tables.cc", "store errors; the page shows its own notice"},
      {"lib/screens/text_storage/text_storage_page_state.cc",
       "an error the page replaces by its notice"},
      {"lib/screens/toolbox/speed_test/speed_test.cc", "a log line"},
  };
  // A string literal; CJK ideographs (U+4E00 to U+9FFF) begin with the bytes E4 to E9 in UTF-8.
  const std::regex literal(R"re("(?:[^"\\\n]|\\.)*")re");
  auto holdsIdeograph = [](const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
      auto byte = static_cast<unsigned char>(c);
      return byte >= 0xE4 && byte <= 0xE9;
    });
  };
  const fs::path root(CORVELO_SOURCE_DIR);
  for (const auto& entry : fs::recursive_directory_iterator(root / "lib")) {
    auto ext = entry.path().extension();
    if (ext != ".cc" && ext != ".h") continue;
    const std::string name = fs::relative(entry.path(), root).string();
    std::istringstream lines(readFile(entry.path()));
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
      // Everything after the first "//" on a line is ignored, so Chinese text in line comments
      // passes.
      const std::string code = line.substr(0, line.find("//"));
      for (std::sregex_iterator it(code.begin(), code.end(), literal), end; it != end; ++it) {
        // Each hit is reported as file:line with the literal, and the scan goes on through all
        // files.
        if (holdsIdeograph(it->str()) && !allowed.contains(name))
          ADD_FAILURE() << name << ":" << number << ": " << it->str();
      }
    }
  }
}

TEST(ShippedLocales, TheBuiltManifestListsThemAndTheyLoad) {
  // The manifest is the one written into the build folder, not the source tree.
  auto manifest =
      nlohmann::json::parse(readFile(fs::path(CORVELO_BIN_DIR) / "data/AssetManifest.json"));
  for (const auto& language : TranslationController::offeredLanguages()) {
    std::string key = std::string("assets/locales/") + language.code + ".json";
    EXPECT_TRUE(manifest.contains(key)) << key;
  }
  testing::TempDir dir;
  SettingsStore::useFileForTesting(dir / "settings.json");
  AssetBundle::setRootForTesting(fs::path(CORVELO_BIN_DIR) / "data");
  // Real built assets with a ko_KR device: no output, all ten tables loaded, ko_KR chosen, and a
  // language-name key resolving from the Korean file.
  auto controller = std::make_shared<TranslationController>([] { return "ko_KR.UTF-8"; });
  AppTranslations::attach(controller);
  CaptureStdout();
  runUntilDone(controller->initTranslations());
  runUntilDone(controller->everyLocaleLoaded());
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(controller->translations().size(), 10u);
  EXPECT_EQ(controller->currentLocale(), "ko_KR");
  EXPECT_EQ(tr("settings.general.language.locales.de_DE"), "독일어");
  // shared() yields the store through a task, and its flush is a task too, hence the nested waits.
  // Pending writes finish before the global test state is reset below.
  runUntilDone(runUntilDone(SettingsStore::shared())->flush());
  AppTranslations::attach(nullptr);
  AppTranslations::updateLocale("", "");
  AssetBundle::setRootForTesting({});
  SettingsStore::useFileForTesting({});
}

}  // namespace
}  // namespace corvelo
