/*
 * Exercises the BackendStandin fixture through a plain httplib client, so the service tests rest
 * on a fixture whose own behaviour is checked. Each test talks to the fixture's port and inspects
 * both the HTTP answers and what the fixture recorded: users, RPC calls, legacy calls and echo
 * counters. Requests carry the fixture's API key twice, as apikey and as a bearer Authorization
 * header. Only the refusal test leaves both headers out.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include "fixtures/backend_standin.h"

namespace corvelo::testing {
namespace {

using nlohmann::json;

// The stand-in checked with a plain client of its own library, so that the service tests
// rest on a fixture that itself behaves as described.
class StandinTest : public ::testing::Test {
 protected:
  BackendStandin standin;
  // This must come after standin, because members are initialised in declaration order; placed
  // above, it would read the port of an unconstructed fixture.
  httplib::Client client{"127.0.0.1", standin.port()};
  httplib::Headers keyed{{"apikey", standin.options().apiKey},
                         {"Authorization", "Bearer " + standin.options().apiKey}};

  // Posts body as JSON with the key headers and records a test failure if there is no answer or
  // the status differs from expect. It returns null when there is no answer. Otherwise it parses
  // the body with exceptions off, so a body that is not JSON gives a discarded value instead of
  // throwing.
  json post(const std::string& path, const json& body, int expect = 200) {
    auto res = client.Post(path.c_str(), keyed, body.dump(), "application/json");
    EXPECT_TRUE(res);
    if (!res) return nullptr;
    EXPECT_EQ(res->status, expect) << path << " " << res->body;
    return json::parse(res->body, nullptr, false);
  }
};

TEST_F(StandinTest, PasswordSignInIssuesASessionThatRefreshes) {
  std::string id = standin.addUser("a@example.com", "secret1");
  json s = post("/auth/v1/token?grant_type=password",
                {{"email", "a@example.com"}, {"password", "secret1"}});
  EXPECT_EQ(s["user"]["id"], id);
  EXPECT_TRUE(standin.isSessionLive(s["access_token"]));
  // Only access tokens expire here, so the refresh token from the password grant still works for
  // the next request.
  standin.expireAccessTokens();
  EXPECT_FALSE(standin.isSessionLive(s["access_token"]));
  json r = post("/auth/v1/token?grant_type=refresh_token",
                {{"refresh_token", s["refresh_token"]}});
  EXPECT_TRUE(standin.isSessionLive(r["access_token"]));
  // A refresh token is good for one use only.
  post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", s["refresh_token"]}}, 400);
  json bad = post("/auth/v1/token?grant_type=password",
                  {{"email", "a@example.com"}, {"password", "wrong"}}, 400);
  EXPECT_EQ(bad["msg"], "Invalid login credentials");
}

// The body is a well-formed call, so the expected 401 can only come from the missing key headers.
TEST_F(StandinTest, RequestsWithoutTheKeyAreRefused) {
  auto res = client.Post("/rest/v1/rpc/check_email_exists", R"({"p_email":"x"})",
                         "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
}

TEST_F(StandinTest, ProceduresAnswerAndRecord) {
  standin.addUser("b@example.com", "secret1");
  EXPECT_EQ(post("/rest/v1/rpc/check_email_exists", {{"p_email", "b@example.com"}})["exists"],
            true);
  EXPECT_EQ(post("/rest/v1/rpc/check_email_exists", {{"p_email", "c@example.com"}})["exists"],
            false);
  standin.setRpcAnswer("check_user_status", {200, "[]"});
  auto res = client.Post("/rest/v1/rpc/check_user_status", keyed, "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "[]");
  auto calls = standin.rpcCalls("check_email_exists");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].params["p_email"], "c@example.com");
}

TEST_F(StandinTest, LegacyFormsAndIpEcho) {
  standin.addLegacyUser("old@example.com", "oldpass");
  httplib::MultipartFormDataItems items = {{"name", "check_and_update_user", "", ""},
                                           {"email", "old@example.com", "", ""},
                                           {"passwd", "oldpass", "", ""}};
  // QuotedJson wraps the answer object in a JSON string, which is why the body is parsed twice
  // below.
  standin.setLegacyBodyForm(LegacyBodyForm::QuotedJson);
  auto res = client.Post("/legacy/sdk/index2.php", items);
  ASSERT_TRUE(res);
  json outer = json::parse(res->body);
  ASSERT_TRUE(outer.is_string());
  EXPECT_EQ(json::parse(outer.get<std::string>())["type"], 1);
  EXPECT_TRUE(standin.user("old@example.com"));  // carried over to the hosted backend
  EXPECT_TRUE(standin.legacyCalls().at(0).multipart);

  // Service 1 is set to report a number, and the two counters then show that only service 1 was
  // asked.
  standin.setIpEchoValue(1, 42);
  auto ip = client.Get("/echo/1");
  ASSERT_TRUE(ip);
  EXPECT_EQ(json::parse(ip->body)["ip"], 42);
  EXPECT_EQ(standin.ipEchoHits(1), 1);
  EXPECT_EQ(standin.ipEchoHits(0), 0);
}

}  // namespace
}  // namespace corvelo::testing
