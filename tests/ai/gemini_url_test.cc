// The Gemini client's request path: a base URL that names an API version keeps it, any other
// gets the client's default version, so that no request goes to ".../v1/v1beta/...".
#include <gtest/gtest.h>

#include "ai_service_fixture.h"
#include "lib/services/ai/gemini_request_path.h"

namespace corvelo {
namespace {

using testing::AIServiceTestBase;
using testing::Collected;

const std::string kMethod =
    std::string("/models/") + gemini::kDefaultModel + ":streamGenerateContent?alt=sse";

TEST(GeminiRequestPath, AVersionAtTheEndOfTheBaseUrlIsKept) {
  struct Case {
    std::string baseUrl;
    std::string path;
  } cases[] = {
      {"https://generativelanguage.googleapis.com", "/v1beta" + kMethod},
      {"https://generativelanguage.googleapis.com/", "/v1beta" + kMethod},
      {"https://generativelanguage.googleapis.com/v1", kMethod},
      {"https://generativelanguage.googleapis.com/v1/", kMethod},
      {"https://generativelanguage.googleapis.com/v1beta", kMethod},
      {"https://proxy.example/google/v1alpha2", kMethod},
      {"https://proxy.example/gemini", "/v1beta" + kMethod},
      {"https://proxy.example/v1-old/", "/v1beta" + kMethod},  // not a version
      {"https://v1.example.test", "/v1beta" + kMethod},        // a host, not a path
      {"https://relay.test/r/host/0/dev/tok/Linux/1.2.3", "/v1beta" + kMethod},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gemini::requestPath(c.baseUrl), c.path) << c.baseUrl;
}

class GeminiUrlTest : public AIServiceTestBase {};

TEST_F(GeminiUrlTest, BaseUrlsWithAndWithoutAVersionReachTheGenerationPath) {
  struct Case {
    std::string suffix;  // after the stand-in's Gemini root
    std::string providerPath;
  } cases[] = {
      {"", "/v1beta/models/gemini-2.0-flash:streamGenerateContent"},
      {"/v1", "/v1/models/gemini-2.0-flash:streamGenerateContent"},
      {"/v1beta/", "/v1beta/models/gemini-2.0-flash:streamGenerateContent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suffix);
    standin.clearRequests();
    AllAIService service(environment());
    runUntilDone(service.setAIModel(
        model("g", ModelType::gemini, standin.baseUrl() + "/gemini" + c.suffix, "gk"), "Linux",
        "1"));
    Collected got = collect(service, "Hi");
    EXPECT_TRUE(got.errors.empty()) << got.errors[0];
    EXPECT_EQ(got.text(), "Hello, world");
    auto requests = standin.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].providerPath, c.providerPath);
  }
}

}  // namespace
}  // namespace corvelo
