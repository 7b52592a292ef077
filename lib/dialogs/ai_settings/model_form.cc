/*
 * Holds the model dialog's six fields as text and turns them into checks and a stored AIModel.
 * fieldError judges one field's text on its own, and errors() runs it over all six. fillFrom and
 * record convert between an AIModel and the texts; temperatureText and parseWholeInteger do the
 * number conversions. offeredTypes, providerLabelKey and exampleBaseUrl supply the provider list
 * the dialog shows.
 */
#include "lib/dialogs/ai_settings/model_form.h"

#include <charconv>

#include "lib/dialogs/ai_settings/uri_reference.h"
#include "lib/services/ai/provider_http.h"
#include "lib/utils/app_translations.h"
#include "lib/utils/number_text.h"

namespace corvelo {
namespace {

constexpr const char* kInfo = "settings.ai_models.model_info.";

std::string infoText(const std::string& key) {
  return tr(kInfo + key);
}

// The whole text as an integer with an optional sign, else none.
std::optional<int64_t> parseWholeInteger(const std::string& text) {
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars takes no '+', so it is skipped here: "+12" gives 12. "12a" gives none, because end
  // stops before 'a'. "" and "+" give none, because first equals last. A number out of int64 range
  // gives none through the error code.
  if (first != last && *first == '+') ++first;
  int64_t value = 0;
  auto [end, error] = std::from_chars(first, last, value);
  if (first == last || error != std::errc() || end != last) return std::nullopt;
  return value;
}

// The AI clients refuse a base URL without an http or https scheme at request time, so a key
// never goes to a guessed address or in the clear; the dialog says so before it is stored.
bool hasRequestScheme(const std::string& url) {
  try {
    // requireHttpScheme reports a refused URL by throwing; any std::exception counts as having no
    // request scheme.
    requireHttpScheme(url);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

void ModelForm::clear() {
  *this = ModelForm();
}

void ModelForm::fillFrom(const AIModel& model, bool keepDisplayName) {
  modelName = model.modelId;
  // A duplicate passes true, so the display name set before this call stays.
  if (!keepDisplayName) displayName = model.productName;
  baseUrl = model.baseUrl;
  apiKey = model.apiKey;
  temperature = temperatureText(model.temperature);
  maxTokens = std::to_string(model.maxTokens);
  type = model.type;
}

std::string ModelForm::fieldError(ModelField field, const std::string& value) {
  switch (field) {
    case ModelField::displayName:
      return value.empty() ? infoText("display_name_error") : "";
    case ModelField::modelName:
      return value.empty() ? infoText("model_name_error") : "";
    case ModelField::apiKey:
      return value.empty() ? infoText("api_key_error") : "";
    case ModelField::baseUrl:
      // There are two messages: an empty or malformed reference gets base_url_error, and a
      // well-formed one that requireHttpScheme refuses gets base_url_scheme_error.
      if (value.empty() || !isUriReference(value)) return infoText("base_url_error");
      return hasRequestScheme(value) ? "" : infoText("base_url_scheme_error");
    case ModelField::temperature: {
      if (value.empty()) return tr("common.errors.required");
      auto number = number_text::parseDecimal(value);
      // The bounds are inclusive: "0", "1" and "0.35" pass, while "1.5" and "-0.1" fail.
      return number && *number >= 0 && *number <= 1 ? "" : infoText("temperature_error");
    }
    case ModelField::maxTokens: {
      if (value.empty()) return tr("common.errors.required");
      auto number = parseWholeInteger(value);
      // "0" and "-3" fail, "+8" passes, and "8.0" fails because the whole text must be an integer.
      return number && *number >= 1 ? "" : infoText("max_tokens_error");
    }
  }
  return "";
}

std::string ModelForm::text(ModelField field) const {
  switch (field) {
    case ModelField::displayName: return displayName;
    case ModelField::modelName: return modelName;
    case ModelField::baseUrl: return baseUrl;
    case ModelField::apiKey: return apiKey;
    case ModelField::temperature: return temperature;
    case ModelField::maxTokens: return maxTokens;
  }
  return "";
}

std::map<ModelField, std::string> ModelForm::errors() const {
  std::map<ModelField, std::string> found;
  // An empty map means every field passed; std::map orders the entries by field.
  for (ModelField field : {ModelField::displayName, ModelField::modelName, ModelField::baseUrl,
                           ModelField::apiKey, ModelField::temperature, ModelField::maxTokens}) {
    std::string error = fieldError(field, text(field));
    if (!error.empty()) found.emplace(field, std::move(error));
  }
  return found;
}

AIModel ModelForm::record(std::string id) const {
  AIModel model;
  model.id = std::move(id);
  model.productName = displayName;
  model.modelId = modelName;
  model.baseUrl = baseUrl;
  model.publisher = kCustomPublisher;
  model.apiKey = apiKey;
  // These fallbacks equal the member defaults and are reached only when the text does not parse,
  // which a form with no errors() never does.
  model.temperature = number_text::parseDecimal(temperature).value_or(0.7);
  model.maxTokens = parseWholeInteger(maxTokens).value_or(409600);
  model.type = type;
  return model;
}

const std::vector<ModelType>& ModelForm::offeredTypes() {
  static const std::vector<ModelType> types = {ModelType::openai, ModelType::qwen, ModelType::claude,
                                               ModelType::gemini, ModelType::deepseek};
  return types;
}

// Yields, for example, "settings.ai_models.providers.openai", stripping the text the same way as
// the dialog's typeName.
std::string ModelForm::providerLabelKey(ModelType type) {
  std::string text = modelTypeText(type);  // "ModelType.openai"
  return "settings.ai_models.providers." + text.substr(text.find('.') + 1);
}

std::string ModelForm::exampleBaseUrl(ModelType type) {
  switch (type) {
    case ModelType::openai: return "https://api.openai.com/v1";
    case ModelType::claude: return "https://api.anthropic.com/v1";
    case ModelType::qwen: return "https://dashscope-intl.aliyuncs.com";
    case ModelType::gemini: return "https://generativelanguage.googleapis.com/v1";
    case ModelType::cloudflare: return "https://api.cloudflare.com";
    case ModelType::deepseek: return "https://api.deepseek.com";
    case ModelType::openrouter: return "https://openrouter.ai/api/v1";
  }
  // Reached only by a value outside the listed cases, which gets an empty URL.
  return "";
}

std::string ModelForm::temperatureText(double value) {
  std::string text = number_text::shortestRoundTrip(value);
  if (text.find_first_of(".eIN") == std::string::npos) text += ".0";
  return text;
}

}  // namespace corvelo
