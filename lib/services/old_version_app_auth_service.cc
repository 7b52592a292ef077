/*
 * Sends account actions to the legacy server as multipart form POSTs and turns every answer or
 * failure into a JSON map. The base URL starts as the deployment's built-in host, and initService
 * may replace it from a user setting. The action helpers add the device id and their own fields.
 * sendDataRequest then names the action, checks the URL and builds the request.
 */
#include "lib/services/old_version_app_auth_service.h"

#include "lib/core/async/task.h"
#include "lib/core/deployment.h"
#include "lib/core/http/streaming_http_client.h"
#include "lib/services/backend/backend_http.h"
#include "lib/services/backend/legacy_answer.h"
#include "lib/services/backend/multipart_form.h"
#include "lib/services/backend/secure_url.h"
#include "lib/utils/app_setting.h"
#include "lib/utils/common_util.h"

namespace corvelo {

using nlohmann::json;

OldVersionAppAuthService::OldVersionAppAuthService()
    : OldVersionAppAuthService(builtInBaseUrl()) {}

OldVersionAppAuthService::OldVersionAppAuthService(std::string baseUrl)
    : OldVersionAppAuthService(std::move(baseUrl), Options{}) {}

OldVersionAppAuthService::OldVersionAppAuthService(std::string baseUrl, Options options)
    : baseUrl_(std::move(baseUrl)), options_(options) {}

std::string OldVersionAppAuthService::builtInBaseUrl() {
  return deploymentString("legacyAuthBaseUrl");
}

// spawn does not wait, so a request made before initService ends goes to the URL given to the
// constructor.
void OldVersionAppAuthService::onInit() { spawn(initService()); }

Task<void> OldVersionAppAuthService::initService() {
  std::string builtIn = builtInBaseUrl();
  // The built-in host is the value used when the setting is not set.
  baseUrl_ = co_await AppSetting::getUserStringConfig("old_version_app_auth_service_base_url",
                                                      builtIn);
}

Task<json> OldVersionAppAuthService::checkAndUpdateUser(std::string token, std::string email,
                                                        std::string password) {
  std::string deviceId = co_await CommonUtil::getDeviceId();
  // The same token goes out both as saveToken and as token.
  Fields fields = {{"app_id", "corvelo"}, {"email", email},    {"passwd", password},
                   {"saveToken", token},  {"token", token},    {"macID", deviceId}};
  co_return co_await sendDataRequest("check_and_update_user", std::move(fields));
}

Task<json> OldVersionAppAuthService::resetPassword(std::string mail, std::string newPassword) {
  std::string deviceId = co_await CommonUtil::getDeviceId();
  Fields fields = {{"mail", mail},
                   {"newpassword", newPassword},
                   {"vercode", deploymentString("legacyAuthVerifyCode")},
                   {"appType", "1"},
                   {"appVersion", "1.5.9"},
                   {"macID", deviceId}};
  co_return co_await sendDataRequest("forgotpwd", std::move(fields));
}

Task<json> OldVersionAppAuthService::sendDataRequest(std::string action, Fields fields) {
  // The action travels as the form's "name" field, after the caller's fields.
  fields.emplace_back("name", action);
  std::string url = baseUrl_ + "/sdk/index2.php";
  std::string failure;
  try {
    // The forms carry passwords and password hashes: never over a connection others can read.
    if (!mayCarryCredentials(url))
      throw HttpTransportError("refusing to send credentials to " + urlHost(url) +
                               " without HTTPS");
    auto form = buildMultipartForm(fields);
    BackendHttpRequest r;
    r.method = "POST";
    r.url = url;
    r.headers = {{"Accept", "application/json"}, {"Content-Type", form.contentType}};
    r.body = std::move(form.body);
    r.timeout = std::chrono::milliseconds(0);
    r.connectTimeout = options_.connectTimeout;
    r.receiveTimeout = options_.receiveTimeout;
    auto resp = co_await sendBackendHttp(std::move(r));
    if (resp.status >= 200 && resp.status < 300)
      co_return legacyAnswerFromResponse(resp.status, resp.contentType, resp.body);
    // Outside 200..299 the HTTP client's status error, in its own words.
    HttpResponse refused;
    refused.status = resp.status;
    failure = HttpStatusError(std::move(refused)).what();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // Reached after a status outside 2xx or after any exception: the failure text follows a fixed
  // prefix, and the map carries no data.
  co_return legacyErrorMap("请求失败: " + failure, nullptr);
}

}  // namespace corvelo
