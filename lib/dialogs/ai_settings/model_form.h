#pragma once
// The model dialog's buffers, their checks and the custom model they make. No widgets: the
// dialog shows a form and hands back the one the user confirmed.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lib/models/ai_model.h"

namespace corvelo {

enum class ModelField { displayName, modelName, baseUrl, apiKey, temperature, maxTokens };

struct ModelForm {
  static constexpr const char* kCustomPublisher = "Custom";

  std::string displayName;
  std::string modelName;
  std::string baseUrl;
  std::string apiKey;
  std::string temperature = "0.7";
  std::string maxTokens = "409600";
  ModelType type = ModelType::openai;

  // The buffers of an add: empty texts, "0.7", "409600", openai.
  void clear();
  // The buffers of an edit or a duplicate; a duplicate keeps the display name set before.
  void fillFrom(const AIModel& model, bool keepDisplayName);

  // The translated message of a field's value, "" when it is valid.
  static std::string fieldError(ModelField field, const std::string& value);
  std::string text(ModelField field) const;
  // Every invalid field with its message; empty when the form can be confirmed.
  std::map<ModelField, std::string> errors() const;

  // The custom model of a valid form under the given id.
  AIModel record(std::string id) const;

  // The provider types the dialog offers, in order, and the key of each one's label.
  static const std::vector<ModelType>& offeredTypes();
  static std::string providerLabelKey(ModelType type);
  // A typical base URL of the provider's public API.
  static std::string exampleBaseUrl(ModelType type);
  // The temperature as its shortest round-trip text, always with a fractional part ("1.0").
  static std::string temperatureText(double value);
};

}  // namespace corvelo
