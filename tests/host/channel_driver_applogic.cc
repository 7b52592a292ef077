// An app-logic library for the host tests: it drives the built host over "corvel.proxy" as the
// app logic would. Each line appended to the file CORVELO_TEST_COMMANDS is one call, the method
// and then tab-separated key=value arguments (digits give an int, anything else a string); each
// answer is appended to CORVELO_TEST_ANSWERS as one line: the method, a tab, then "true",
// "false" or the map as key=value pairs joined by ";".
#include <glib.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "embedding/applogic_abi.h"
#include "embedding/standard_codec.h"

namespace {

using embedding::EncodableMap;
using embedding::EncodableValue;

struct Driver {
  const CorveloMessengerApi* messenger = nullptr;
  std::string commands, answers;
  std::streamoff read = 0;
};

std::string text(const EncodableValue& value) {
  if (auto* flag = value.getIf<bool>()) return *flag ? "true" : "false";
  if (auto* number = value.getIf<int32_t>()) return std::to_string(*number);
  if (auto* number = value.getIf<int64_t>()) return std::to_string(*number);
  if (auto* string = value.getIf<std::string>()) return *string;
  if (auto* map = value.getIf<EncodableMap>()) {
    std::string joined;
    for (const auto& [key, entry] : *map) {
      joined += (joined.empty() ? "" : ";") + text(key) + "=" + text(entry);
    }
    return joined;
  }
  return "?";
}

EncodableValue argument(const std::string& value) {
  if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos) {
    return EncodableValue(static_cast<int32_t>(std::stol(value)));
  }
  return EncodableValue(value);
}

void send(Driver& driver, const std::string& line) {
  std::istringstream parts(line);
  std::string method, pair;
  std::getline(parts, method, '\t');
  EncodableMap arguments;
  while (std::getline(parts, pair, '\t')) {
    auto equals = pair.find('=');
    if (equals == std::string::npos) continue;
    arguments.set(pair.substr(0, equals), argument(pair.substr(equals + 1)));
  }
  auto bytes = embedding::StandardMethodCodec::encodeMethodCall({method, arguments});
  struct Pending {
    std::string method, answers;
  };
  auto* pending = new Pending{method, driver.answers};
  driver.messenger->send(
      driver.messenger->engine, "corvel.proxy", bytes.data(), bytes.size(),
      [](const uint8_t* data, size_t size, void* user) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(user));
        std::string answer = "none";
        if (data) {
          auto response =
              embedding::StandardMethodCodec::decodeResponse(std::vector<uint8_t>(data, data + size));
          if (auto* success = std::get_if<embedding::MethodSuccess>(&response)) {
            answer = text(success->value);
          } else {
            answer = "error";
          }
        }
        std::ofstream(pending->answers, std::ios::app) << pending->method << "\t" << answer << "\n";
      },
      pending);
}

gboolean poll(gpointer data) {
  auto& driver = *static_cast<Driver*>(data);
  std::ifstream in(driver.commands);
  in.seekg(driver.read);
  std::string line;
  while (in.good()) {
    const std::streamoff start = in.tellg();
    if (!std::getline(in, line) || in.eof()) {
      driver.read = start;  // an unfinished line waits for its end
      break;
    }
    driver.read = in.tellg();
    if (!line.empty()) send(driver, line);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int corvelo_applogic_main(
    const CorveloEntryArgs* args) {
  const char* commands = std::getenv("CORVELO_TEST_COMMANDS");
  const char* answers = std::getenv("CORVELO_TEST_ANSWERS");
  if (!commands || !answers) return 1;
  auto* driver = new Driver{args->messenger, commands, answers, 0};
  g_timeout_add(20, poll, driver);
  return 0;
}
