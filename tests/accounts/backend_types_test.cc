/*
 * Unit tests, needing no server, for the backend client's value types and helpers. They cover
 * which base URLs may carry credentials, parsing sessions and sign-up answers from JSON, and
 * percent-encoding of query values. They also cover the client's refusal of a cleartext remote
 * base and the choice of error message from a backend body. Two seeded random loops feed malformed
 * JSON to the parsers to show they reject such input without crashing.
 */
#include <gtest/gtest.h>

#include <random>

#include "lib/core/async/run_until_done.h"
#include "lib/services/backend/backend_client.h"
#include "lib/services/backend/backend_errors.h"
#include "lib/services/backend/backend_session.h"
#include "lib/services/backend/secure_url.h"

namespace corvelo {
namespace {

using nlohmann::json;

// The host is judged after any userinfo. A loopback-looking prefix followed by another domain is
// refused, while userinfo before @ does not stop a loopback host being accepted. Scheme matching
// ignores case, and an empty host or a missing scheme is refused.
TEST(SecureUrl, CredentialsOnlyOverHttpsOrLoopback) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://api.example.com", true},
      {"HTTPS://api.example.com:8443/x", true},
      {"http://api.example.com", false},
      {"http://127.0.0.1:4000", true},
      {"http://127.9.8.7/x", true},
      {"http://localhost:1/", true},
      {"http://[::1]:80/", true},
      {"http://127.0.0.1.evil.com/", false},
      {"http://user@127.0.0.1.evil.com/", false},
      {"http://evil.com@127.0.0.1/", true},
      {"ftp://127.0.0.1/", false},
      {"api.example.com", false},
      {"", false},
      {"https://", false},
  };
  for (const auto& c : cases) EXPECT_EQ(mayCarryCredentials(c.url), c.allowed) << c.url;
  EXPECT_EQ(urlHost("http://[::1]:80/x"), "::1");
  EXPECT_EQ(urlHost("https://A.Example.com:9/x?y"), "a.example.com");
}

TEST(BackendSession, SessionAnswerRoundTrips) {
  json answer = {{"access_token", "at"}, {"refresh_token", "rt"}, {"expires_in", 3600},
                 {"token_type", "bearer"}, {"user", {{"id", "u-1"}, {"email", "a@b.c"}}}};
  // fromJson turns the relative expires_in into an absolute time from the given now: 1000 + 3600 =
  // 4600.
  auto s = BackendSession::fromJson(answer, 1000);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->expiresAt, 4600);
  EXPECT_EQ(s->user.email, "a@b.c");
  // toJson keeps the absolute expiry, so reparsing with a very different now still yields 4600.
  auto back = BackendSession::fromJson(s->toJson(), 99999);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->expiresAt, 4600);
  EXPECT_EQ(back->accessToken, "at");
  // With a 60-second margin, 4550 + 60 = 4610 lies beyond 4600 and counts as expiring, while 4000
  // + 60 = 4060 does not.
  EXPECT_TRUE(s->expiresWithin(60, 4550));
  EXPECT_FALSE(s->expiresWithin(60, 4000));
}

// Each text is missing a required field or has one of the wrong type: no user, no expires_in, a
// numeric access token, or an empty user id.
TEST(BackendSession, WrongShapesGiveNone) {
  for (const char* text :
       {"null", "[]", "{}", R"({"access_token":"a","refresh_token":"r","expires_in":1})",
        R"({"access_token":"a","refresh_token":"r","user":{"id":"u"}})",
        R"({"access_token":5,"refresh_token":"r","expires_in":1,"user":{"id":"u"}})",
        R"({"access_token":"a","refresh_token":"r","expires_in":1,"user":{"id":""}})"}) {
    EXPECT_FALSE(BackendSession::fromJson(json::parse(text), 0)) << text;
  }
}

// The fixed seed keeps the 3000 random texts the same on every run. Broken text parses to a
// discarded value, which both parsers must take without throwing.
TEST(BackendSession, RandomAnswersNeverCrash) {
  std::mt19937 rng(11);
  const char* pieces[] = {"{", "}", "[", "]", ",", ":", "\"access_token\"", "\"refresh_token\"",
                          "\"expires_in\"", "\"user\"", "\"id\"", "\"email\"", "\"x\"", "1",
                          "-5", "1e400", "null", "true", "\"\""};
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    int n = static_cast<int>(rng() % 30);
    for (int k = 0; k < n; ++k) text += pieces[rng() % std::size(pieces)];
    json j = json::parse(text, nullptr, false);
    auto s = BackendSession::fromJson(j, 0);
    if (s) {
      EXPECT_FALSE(s->accessToken.empty());
    }
    AuthResponse::fromJson(j, 0);
  }
}

// A top-level id and email object is read as a user without a session. A nested user with no email
// keeps the user and leaves the email empty.
TEST(AuthResponse, SignUpShapes) {
  auto pending = AuthResponse::fromJson({{"id", "u-2"}, {"email", "x@y.z"}}, 0);
  EXPECT_FALSE(pending.session);
  ASSERT_TRUE(pending.user);
  EXPECT_EQ(pending.user->id, "u-2");
  auto neither = AuthResponse::fromJson(json::object(), 0);
  EXPECT_FALSE(neither.session || neither.user);
  auto userNoEmail = AuthResponse::fromJson({{"user", {{"id", "u-3"}}}}, 0);
  ASSERT_TRUE(userNoEmail.user);
  EXPECT_FALSE(userNoEmail.user->email);
}

TEST(PercentEncode, QueryValues) {
  EXPECT_EQ(percentEncode("https://v.example/confirm/?a=b&c"),
            "https%3A%2F%2Fv.example%2Fconfirm%2F%3Fa%3Db%26c");
  EXPECT_EQ(percentEncode("A-z_0.9~"), "A-z_0.9~");
  EXPECT_EQ(percentEncode("ü "), "%C3%BC%20");
}

// connect throws AuthException for a plain-http remote base and leaves the client unconnected. An
// https base is stored without its trailing slash.
TEST(BackendClient, RefusesABaseThatWouldSendTheKeyInClear) {
  BackendClient client{BackendClient::Options{}};
  EXPECT_THROW(runUntilDone(client.connect("http://api.example.com/", "key")), AuthException);
  EXPECT_FALSE(client.connected());
  runUntilDone(client.connect("https://api.example.com/", "key"));
  EXPECT_EQ(client.baseUrl(), "https://api.example.com");
  EXPECT_FALSE(client.currentUser());
  EXPECT_NO_THROW(runUntilDone(client.signOut()));  // signed out already: nothing to end
}

// Field precedence is msg, then error_description, then error, with message also accepted. A
// non-string field or a body that is not JSON falls back to the given text.
TEST(BackendErrors, MessagesAndTextForms) {
  EXPECT_EQ(backendErrorMessage(R"({"msg":"A","error_description":"B"})", "F"), "A");
  EXPECT_EQ(backendErrorMessage(R"({"error_description":"B","error":"C"})", "F"), "B");
  EXPECT_EQ(backendErrorMessage(R"({"message":"M"})", "F"), "M");
  EXPECT_EQ(backendErrorMessage(R"({"msg":7})", "F"), "F");
  EXPECT_EQ(backendErrorMessage("not json", "F"), "F");
  EXPECT_STREQ(MessageException("Current password is incorrect").what(),
               "Exception: Current password is incorrect");
  AuthException e("Invalid login credentials", 400, "invalid_credentials");
  EXPECT_EQ(e.message(), "Invalid login credentials");
  EXPECT_NE(std::string(e.what()).find("Invalid login credentials"), std::string::npos);
}

}  // namespace
}  // namespace corvelo
