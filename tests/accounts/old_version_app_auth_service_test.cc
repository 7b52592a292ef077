/*
 * Runs OldVersionAppAuthService against the legacy endpoint of the BackendStandin. It checks the
 * multipart fields sent, how each body form is read, and the error maps returned for bad statuses,
 * bad bodies, timeouts and unusable hosts. check() hashes the password as uppercase MD5 and passes
 * it as the token argument, alongside the email and the plain password. The last test shows where
 * the base URL comes from: the deployment default, until initService finds a setting.
 */
#include <gtest/gtest.h>

#include "accounts_test_base.h"
#include "lib/core/deployment.h"
#include "lib/services/backend/md5.h"
#include "lib/services/old_version_app_auth_service.h"

namespace corvelo::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class LegacyServiceTest : public AccountsTestBase {
 protected:
  OldVersionAppAuthService service() {
    OldVersionAppAuthService::Options o;
    o.connectTimeout = 2000ms;
    // The 300 ms receive limit makes the 3000 ms stalled answer fail as a timeout, while the
    // connect limit stays generous.
    o.receiveTimeout = 300ms;
    // Each call builds a new service, so only the fixture's state carries from one check to the
    // next.
    return OldVersionAppAuthService(standin.legacyBaseUrl(), o);
  }
  json check(const std::string& email, const std::string& password) {
    return runUntilDone(service().checkAndUpdateUser(md5Hex(password, true), email, password));
  }
};

TEST_F(LegacyServiceTest, CheckAndUpdateUserSendsTheForm) {
  standin.addLegacyUser("old@example.com", "oldpass");
  json answer = check("old@example.com", "oldpass");
  EXPECT_EQ(answer["type"], 1);
  EXPECT_TRUE(standin.user("old@example.com"));  // taken over by the hosted backend
  auto calls = standin.legacyCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].multipart);
  EXPECT_EQ(calls[0].request.path, "/legacy/sdk/index2.php");
  EXPECT_EQ(calls[0].request.header("accept"), "application/json");
  std::string hash = md5Hex("oldpass", true);
  // saveToken and token both carry the uppercase hash of the password, and macID is the test
  // machine id.
  EXPECT_EQ(calls[0].fields, (std::map<std::string, std::string>{{"app_id", "corvelo"},
                                                                 {"email", "old@example.com"},
                                                                 {"passwd", "oldpass"},
                                                                 {"saveToken", hash},
                                                                 {"token", hash},
                                                                 {"macID", kMachineId},
                                                                 {"name", "check_and_update_user"}}));
  // The type values tell the outcomes apart: 1 a match, 2 a wrong password, 0 an unknown email.
  EXPECT_EQ(check("old@example.com", "wrong")["type"], 2);
  EXPECT_EQ(check("nobody@example.com", "x")["type"], 0);
}

TEST_F(LegacyServiceTest, ResetPasswordSendsTheFixedFields) {
  standin.addLegacyUser("old@example.com", "oldpass");
  std::string hash = md5Hex("newpass", true);
  // The new password is sent only as its uppercase hash. This answer uses ret and userID rather
  // than type.
  json answer = runUntilDone(service().resetPassword("old@example.com", hash));
  EXPECT_EQ(answer["ret"], 1);
  EXPECT_TRUE(answer.contains("userID"));
  auto calls = standin.legacyCalls();
  ASSERT_EQ(calls.size(), 1u);
  // Apart from mail, newpassword and macID, these fields are fixed: the verification code from the
  // deployment and constant app type and version strings.
  EXPECT_EQ(calls[0].fields, (std::map<std::string, std::string>{
                                 {"mail", "old@example.com"},
                                 {"newpassword", hash},
                                 {"vercode", deploymentString("legacyAuthVerifyCode")},
                                 {"appType", "1"},
                                 {"appVersion", "1.5.9"},
                                 {"macID", kMachineId},
                                 {"name", "forgotpwd"}}));
  EXPECT_EQ(deploymentString("legacyAuthVerifyCode").size(), 4u);
  EXPECT_EQ(check("old@example.com", "newpass")["type"], 1);  // the new password holds
}

TEST_F(LegacyServiceTest, BodyForms) {
  standin.addLegacyUser("old@example.com", "oldpass");
  // Every body form must yield the same object, so reading cannot depend on the content type or on
  // the body being unquoted.
  for (auto form : {LegacyBodyForm::PlainJson, LegacyBodyForm::QuotedJson,
                    LegacyBodyForm::TextJson}) {
    standin.setLegacyBodyForm(form);
    EXPECT_EQ(check("old@example.com", "oldpass")["type"], 1) << static_cast<int>(form);
  }
  // A quoted body whose inner text holds escaped quotes and backslashes keeps them.
  json inner = {{"type", 3}, {"msg", "say \"hi\" \\ bye"}};
  standin.setLegacyAnswer({200, json(inner.dump()).dump(), "text/html"});
  EXPECT_EQ(check("old@example.com", "oldpass"), inner);
}

TEST_F(LegacyServiceTest, FailuresGiveTheErrorMaps) {
  struct Case {
    const char* name;
    StandinAnswer answer;
    std::string messagePrefix;
    bool dataIsBody;
  } cases[] = {
      {"list declared as JSON", {200, "[1,2]"}, "未知的响应类型: ", true},
      {"list as text", {200, "[1,2]", "text/html"}, "响应解析失败: ", true},
      {"not JSON", {200, "<html>", "text/html"}, "响应解析失败: ", true},
      {"empty", {200, "", "text/html"}, "响应解析失败: ", true},
      {"404", {404, R"({"type":1})"}, "请求失败: Http status error [404]", false},
      {"500", {500, "oops", "text/plain"}, "请求失败: ", false},
      {"accepted, not 200", {202, R"({"type":1})"}, "请求失败: Exception: 请求失败: 202", false},
      {"no answer within the limit", {200, R"({"type":1})", "application/json", 3000ms},
       "请求失败: ", false},
  };
  // Only a 200 with a bad body puts that body in data; other statuses and timeouts leave data
  // null. The 202 case shows that a 2xx other than 200 still fails.
  for (const auto& c : cases) {
    standin.setLegacyAnswer(c.answer);
    json a = check("old@example.com", "oldpass");
    EXPECT_EQ(a["code"], 500) << c.name;
    EXPECT_TRUE(a["message"].get<std::string>().starts_with(c.messagePrefix))
        << c.name << ": " << a["message"];
    EXPECT_EQ(a["data"], c.dataIsBody ? json(c.answer.body) : json(nullptr)) << c.name;
    EXPECT_FALSE(a.contains("type")) << c.name;
  }
}

TEST_F(LegacyServiceTest, UnreachableOrInsecureHosts) {
  // A refused connection, a plain-http remote host and a base with no scheme must each give the
  // request-failed map with null data.
  for (std::string base : {BackendStandin::refusedUrl(), std::string("http://legacy.example.com"),
                           std::string("no-scheme.example.com")}) {
    OldVersionAppAuthService s(base);
    json a = runUntilDone(s.checkAndUpdateUser("T", "a@example.com", "pw"));
    EXPECT_EQ(a["code"], 500) << base;
    EXPECT_TRUE(a["message"].get<std::string>().starts_with("请求失败: ")) << base;
    EXPECT_TRUE(a["data"].is_null()) << base;
  }
  EXPECT_TRUE(standin.legacyCalls().empty());
}

TEST_F(LegacyServiceTest, BaseUrlFromTheDeploymentOrTheSetting) {
  OldVersionAppAuthService builtIn;
  EXPECT_EQ(builtIn.baseUrl(), deploymentString("legacyAuthBaseUrl"));
  EXPECT_TRUE(builtIn.baseUrl().starts_with("https://"));
  // With no setting stored, initService keeps the built-in base from the deployment.
  runUntilDone(builtIn.initService());
  EXPECT_EQ(builtIn.baseUrl(), deploymentString("legacyAuthBaseUrl"));  // no setting yet
  // Once the setting holds a URL, a new service picks it up in initService and sends its requests
  // there.
  setString("old_version_app_auth_service_base_url", standin.legacyBaseUrl());
  OldVersionAppAuthService registered;
  runUntilDone(registered.initService());
  EXPECT_EQ(registered.baseUrl(), standin.legacyBaseUrl());
  standin.addLegacyUser("old@example.com", "oldpass");
  EXPECT_EQ(runUntilDone(registered.checkAndUpdateUser(md5Hex("oldpass", true),
                                                       "old@example.com", "oldpass"))["type"],
            1);
}

}  // namespace
}  // namespace corvelo::testing
