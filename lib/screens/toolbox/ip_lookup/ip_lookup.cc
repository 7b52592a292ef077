/*
 * Finds the public address on the direct route and, while the proxy runs, through the local proxy,
 * and formats each answer as display text. lookUp reads the two service addresses from the user
 * settings and runs direct before throughProxy. It turns an exception in that sequence into the
 * result's error, together with the host of the service asked last. direct fails on non-2xx
 * statuses; throughProxy reports every failure of its route as kProxyFailure.
 */
#include "lib/screens/toolbox/ip_lookup/ip_lookup.h"

#include <memory>
#include <stdexcept>
#include <utility>

#include "lib/core/deployment.h"
#include "lib/core/http/http_client.h"
#include "lib/core/http/streaming_http_client.h"
#include "lib/core/json_depth.h"
#include "lib/services/backend/secure_url.h"
#include "lib/services/readable_error.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/proxy_http_client.h"
#include "lib/utils/server_core_manager.h"

namespace corvelo {
namespace {

using nlohmann::json;

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not matched again: "Taiwan" becomes "Taiwan of China" once.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// A missing or non-string field reads as "", so an absent region gives "C, , X".
std::string textField(const json& answer, const char* key) {
  auto it = answer.find(key);
  return it != answer.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

std::string ipAddressText(const json& answer, bool chineseUser) {
  std::string address = "Unknown";
  if (auto ip = answer.find("ip"); ip != answer.end()) {
    if (!ip->is_string()) throw std::runtime_error("The address in the answer is not a text");
    address = ip->get<std::string>();
  }
  auto country = answer.find("country");
  // Without a string country the address is returned alone, and the replacements below do not
  // apply.
  if (country == answer.end() || !country->is_string()) return address;
  std::string region = textField(answer, "region");
  std::string city = textField(answer, "city");
  std::string where = chineseUser ? country->get<std::string>() + ", " + region + ", " + city
                                  : city + ", " + region + ", " + country->get<std::string>();
  std::string text = address + " \n(" + where + ")";
  replaceAll(text, "Taiwan", "Taiwan of China");
  replaceAll(text, "Hong Kong", "Hong Kong of China");
  replaceAll(text, "Macao", "Macao of China");
  return text;
}

IpLookupResult::Verdict IpLookupResult::verdict() const {
  if (!proxyRunning || failed()) return Verdict::None;
  // Compares the whole display texts, location included, not only the addresses.
  if (directText == proxyText) return Verdict::SameAddress;
  return globalMode ? Verdict::GlobalMode : Verdict::SmartMode;
}

Task<IpLookupResult> IpLookup::lookUp(bool proxyRunning, CancelToken cancel) {
  IpLookupResult result;
  result.proxyRunning = proxyRunning;
  // This read happens before the try, so its failure does not become the result's error.
  result.globalMode = co_await AppSetting::getUserBoolConfig("globalMode", true);
  std::string host;  // the service asked last, named in a failure
  try {
    bool chinese = co_await ServerCoreManager::isChineseUser();
    auto readingDirect =
        AppSetting::getUserStringConfig("getipurldefault", deploymentString("deviceGeoIpUrl"));
    std::string directUrl = co_await readingDirect;
    // host is set before each request, so readableError gets the host of the step that was
    // running.
    host = urlHost(directUrl);
    auto directLookup = direct(directUrl, chinese, cancel);
    result.directText = co_await directLookup;
    if (proxyRunning) {
      auto readingProxy =
          AppSetting::getUserStringConfig("getipurlsimple", deploymentString("ipEchoUrl"));
      std::string proxyUrl = co_await readingProxy;
      host = urlHost(proxyUrl);
      auto proxyLookup = throughProxy(proxyUrl, chinese, cancel);
      result.proxyText = co_await proxyLookup;
    }
  } catch (const std::exception& error) {
    result.error = readableError(error, host);
    // An empty description falls back to this text, so failed() is true for every caught
    // exception.
    if (result.error.empty()) result.error = "Unknown error";
  }
  co_return result;
}

Task<std::string> IpLookup::direct(std::string url, bool chineseUser, CancelToken cancel) {
  HttpClient client;
  HttpRequest request;
  request.url = url;
  request.totalTimeout = kTimeLimit;
  request.followRedirects = true;
  auto sending = client.send(std::move(request), cancel);
  HttpResponse response = co_await sending;
  // A status outside 200..299 throws, e.g. "HTTP status 404". A 204 passes this check but yields
  // "Unknown" below, as does a body that parses to a non-object.
  if (response.status < 200 || response.status > 299)
    throw std::runtime_error("HTTP status " + std::to_string(response.status));
  json answer = parseBoundedJson(response.body);
  if (response.status != 200 || !answer.is_object()) co_return "Unknown";
  co_return ipAddressText(answer, chineseUser);
}

Task<std::string> IpLookup::throughProxy(std::string url, bool chineseUser, CancelToken cancel) {
  try {
    StreamingHttpClient client;
    client.setAdapter(std::make_shared<CorvelProxyAwareAdapter>());
    HttpRequest request;
    request.url = url;
    request.totalTimeout = kTimeLimit;
    auto fetching = client.fetch(std::move(request), cancel);
    HttpResponse response = co_await fetching;
    json answer = parseBoundedJson(response.body);
    if (response.status == 200 && answer.is_object()) co_return ipAddressText(answer, chineseUser);
  } catch (const std::exception&) {
    // Any failure of the proxy route reads the same to the user.
  }
  // Reached after any caught exception and after any answer other than a 200 JSON object.
  throw std::runtime_error(kProxyFailure);
}

}  // namespace corvelo
