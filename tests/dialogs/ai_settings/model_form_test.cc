/*
 * Tests the model form's logic, with no widgets involved. It covers the URI-reference syntax
 * check, each field's validation message and the whole-form errors, and the conversion between a
 * stored AIModel and the form's text buffers. It also covers temperature texts that read back
 * exactly, the offered providers and their example base URLs, and joining the Gemini example with
 * its request path without doubling the API version.
 */
#include "lib/dialogs/ai_settings/model_form.h"

#include <gtest/gtest.h>

#include "dialogs/ai_settings/translated_test_base.h"
#include "lib/dialogs/ai_settings/uri_reference.h"
#include "lib/services/ai/gemini_request_path.h"

namespace corvelo {
namespace {

using ModelFormTest = testing::TranslatedTest;

// isUriReference checks only the generic syntax: relative references and any scheme pass. The base
// URL field adds its own emptiness and http(s) checks on top of it.
TEST(AISettingsUriReference, FollowsTheGenericSyntax) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"https://api.openai.com/v1", true},
      {"http://127.0.0.1:11434", true},
      {"https://user:pw@host.example:8443/a/b?x=1&y=%20#frag", true},
      {"https://[::1]:8080/v1", true},
      {"https://[v7.fe80::1]/", true},
      {"api.openai.com/v1", true},  // a relative reference: no scheme
      {"/v1/chat", true},
      {"//host/path", true},
      {"mailto:someone@example.com", true},
      {"", true},  // the empty reference; emptiness is the field's own check
      {"https://host/a b", false},
      {"https://host/%zz", false},
      {"https://host/%4", false},
      {"https://[::1/v1", false},
      {"https://[zz::1]/", false},
      {"https://host:80a/", false},
      {"1http://host", false},  // a scheme starts with a letter
      {"ht tp://host", false},
      {"https://host/\xe4\xb8\xad", false},  // raw non-ASCII must be escaped
      {"https://ho^st/", false},
      {"https://host/#a#b", false},
  };
  // The streamed text names the failing case.
  for (const auto& c : cases) EXPECT_EQ(isUriReference(c.text), c.valid) << c.text;
}

// Each field's message for a value: "" when valid. Base URLs without an http(s) scheme are
// refused with their own message: the AI clients would refuse them at request time.
TEST_F(ModelFormTest, EveryFieldIsCheckedByItsRule) {
  // Empty numeric fields get this shared text, while empty text fields get their own keys.
  const std::string required = tr("common.errors.required");
  const std::string info = "settings.ai_models.model_info.";
  struct Case {
    ModelField field;
    const char* value;
    std::string error;  // a key, "" or the required text
  } cases[] = {
      {ModelField::displayName, "", info + "display_name_error"},
      {ModelField::displayName, " ", ""},
      {ModelField::modelName, "", info + "model_name_error"},
      {ModelField::modelName, "gpt-4o", ""},
      {ModelField::apiKey, "", info + "api_key_error"},
      {ModelField::apiKey, "sk-1", ""},
      {ModelField::baseUrl, "", info + "base_url_error"},
      {ModelField::baseUrl, "https://host/a b", info + "base_url_error"},
      {ModelField::baseUrl, "api.example.com/v1", info + "base_url_scheme_error"},
      {ModelField::baseUrl, "ftp://files.example.com", info + "base_url_scheme_error"},
      {ModelField::baseUrl, "HTTPS://host", info + "base_url_scheme_error"},
      {ModelField::baseUrl, "https://api.example.com/v1", ""},
      {ModelField::baseUrl, "http://127.0.0.1:11434/v1", ""},
      {ModelField::temperature, "", "required"},
      {ModelField::temperature, "0", ""},
      {ModelField::temperature, "1", ""},
      {ModelField::temperature, "0.35", ""},
      {ModelField::temperature, "1.01", info + "temperature_error"},
      {ModelField::temperature, "-0.1", info + "temperature_error"},
      {ModelField::temperature, "warm", info + "temperature_error"},
      {ModelField::maxTokens, "", "required"},
      {ModelField::maxTokens, "0", info + "max_tokens_error"},
      {ModelField::maxTokens, "1", ""},
      {ModelField::maxTokens, "409600", ""},
      {ModelField::maxTokens, "1.5", info + "max_tokens_error"},
      {ModelField::maxTokens, "-3", info + "max_tokens_error"},
      {ModelField::maxTokens, "99999999999999999999", info + "max_tokens_error"},
  };
  for (const auto& c : cases) {
    // The table's marker is turned into a message: "" stays empty, "required" becomes the shared
    // text, and any other marker is translated as a key.
    std::string expected = c.error.empty() ? "" : c.error == "required" ? required : tr(c.error);
    EXPECT_EQ(ModelForm::fieldError(c.field, c.value), expected) << c.value;
    if (!c.error.empty()) {
      // A key with no translation would come back as itself, which this check catches.
      EXPECT_NE(expected, c.error) << "the key has an English text";
    }
  }
}

TEST_F(ModelFormTest, AFormIsConfirmedOnlyWhenEveryFieldIsValid) {
  ModelForm form;
  // In a default form the four text fields are empty, while temperature and max tokens hold
  // defaults.
  std::map<ModelField, std::string> errors = form.errors();
  EXPECT_EQ(errors.size(), 4u) << "name, model, URL and key are empty; the numbers have defaults";
  EXPECT_FALSE(errors.contains(ModelField::temperature));
  form.displayName = "Mine";
  form.modelName = "m";
  form.baseUrl = "https://h/v1";
  form.apiKey = "k";
  EXPECT_TRUE(form.errors().empty());
}

TEST(AISettingsModelForm, BuffersComeFromTheModelAndMakeACustomRecord) {
  AIModel stored;
  stored.id = "custom_1";
  stored.productName = "Local";
  stored.modelId = "llama3";
  stored.baseUrl = "http://127.0.0.1:11434/v1";
  stored.publisher = "Someone";
  stored.apiKey = "sk-secret";
  stored.temperature = 1;
  stored.maxTokens = 2048;
  stored.type = ModelType::deepseek;
  stored.feature = 3;
  stored.limit = 4;
  stored.sort = 5;

  ModelForm form;
  // With false the model is not a duplicate, so every field, the display name included, is taken
  // from the model.
  form.fillFrom(stored, false);
  EXPECT_EQ(form.displayName, "Local");
  // The temperature 1 shows as "1.0" so that the text keeps a decimal point.
  EXPECT_EQ(form.temperature, "1.0");
  EXPECT_EQ(form.maxTokens, "2048");
  EXPECT_EQ(form.type, ModelType::deepseek);

  // An edit rebuilds the record: publisher "Custom" and the three carried numbers 0.
  AIModel record = form.record("custom_1");
  // The rebuilt record differs from the stored one only in its publisher and those three numbers.
  AIModel expected = stored;
  expected.publisher = "Custom";
  expected.feature = expected.limit = expected.sort = 0;
  EXPECT_EQ(record, expected);

  form.displayName = "Local Copy";
  // With true the display name already set is kept and not overwritten.
  form.fillFrom(stored, true);
  EXPECT_EQ(form.displayName, "Local Copy") << "a duplicate keeps its preset name";

  // clear returns every field to the add dialog's defaults.
  form.clear();
  EXPECT_EQ(form.displayName, "");
  EXPECT_EQ(form.apiKey, "");
  EXPECT_EQ(form.temperature, "0.7");
  EXPECT_EQ(form.maxTokens, "409600");
  EXPECT_EQ(form.type, ModelType::openai);
}

TEST(AISettingsModelForm, TemperatureTextsReadBackToTheSameNumber) {
  // 0.1 + 0.2 is not exactly 0.3, so its text must hold enough digits to read back as the same
  // double; each text also keeps a '.' or an 'e'.
  for (double value : {0.7, 1.0, 0.0, 0.1 + 0.2, 1e-7, 0.123456789012345}) {
    std::string text = ModelForm::temperatureText(value);
    EXPECT_NE(text.find_first_of(".e"), std::string::npos) << text;
    EXPECT_EQ(std::stod(text), value) << text;
  }
  EXPECT_EQ(ModelForm::temperatureText(0.7), "0.7");
  EXPECT_EQ(ModelForm::temperatureText(1), "1.0");
}

TEST(AISettingsModelForm, FiveProvidersAreOfferedAndEveryExampleIsHttps) {
  // The order matters, since the provider combo's index follows it.
  std::vector<ModelType> offered = ModelForm::offeredTypes();
  EXPECT_EQ(offered, (std::vector<ModelType>{ModelType::openai, ModelType::qwen, ModelType::claude,
                                             ModelType::gemini, ModelType::deepseek}));
  EXPECT_EQ(ModelForm::providerLabelKey(ModelType::claude), "settings.ai_models.providers.claude");
  // The loop covers every type up to openrouter, not only the offered ones, and each example must
  // pass the base URL check.
  for (int i = 0; i <= static_cast<int>(ModelType::openrouter); ++i) {
    std::string example = ModelForm::exampleBaseUrl(static_cast<ModelType>(i));
    EXPECT_TRUE(example.starts_with("https://")) << example;
    EXPECT_TRUE(ModelForm::fieldError(ModelField::baseUrl, example).empty()) << example;
  }
  // The qwen example is the DashScope root that AIModel itself uses.
  EXPECT_EQ(ModelForm::exampleBaseUrl(ModelType::qwen), AIModel::dashScopeRoot());
  EXPECT_TRUE(ModelForm::exampleBaseUrl(ModelType::openrouter).ends_with("/api/v1"));
}

TEST(AISettingsModelForm, TheGeminiExampleIsPostedToOneVersionOfTheApi) {
  // Taken as it is, the example's own version is used, not a second one after it.
  const std::string example = ModelForm::exampleBaseUrl(ModelType::gemini);
  // requestPath is given the base URL, so it can leave out a version the base already ends with.
  const std::string url = example + gemini::requestPath(example);
  EXPECT_EQ(url.find("/v1/v1"), std::string::npos) << url;
  // The exact path expected is the default model's streaming call with alt=sse.
  EXPECT_EQ(url, example + "/models/" + gemini::kDefaultModel +
                     ":streamGenerateContent?alt=sse");
}

}  // namespace
}  // namespace corvelo
