// Every provider client gives up alike on a provider that stops answering: at connecting, before
// the answer's head, and between two pieces, each after its own limit and with what arrived kept.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "ai_service_fixture.h"
#include "lib/services/ai/provider_time_limits.h"

namespace corvelo {
namespace {

using testing::AIServiceTestBase;
using testing::AIStandinScript;
using testing::Collected;

struct ProviderCase {
  ModelType type;
  std::string provider;  // the stand-in's name for it
  std::string path;      // of its base URL at the stand-in
  int throughFirstText;  // events up to and with the first piece of text
};

const ProviderCase kProviders[] = {
    {ModelType::openai, "openai", "/openai/v1", 2},
    {ModelType::deepseek, "openai", "/openai/v1", 2},
    {ModelType::openrouter, "openai", "/openai/v1", 2},
    {ModelType::claude, "anthropic", "/anthropic", 2},
    {ModelType::gemini, "gemini", "/gemini", 1},
    {ModelType::qwen, "dashscope", "/dashscope", 2},
    {ModelType::cloudflare, "workers", "/workers", 1},
};

class TimeLimitsTest : public AIServiceTestBase {
 protected:
  AIModel direct(const ProviderCase& c, const std::string& base) {
    return model(std::string(modelTypeText(c.type)), c.type, base + c.path, "sk-test-key");
  }
};

TEST(TimeLimitTexts, NameTheirLimitThroughTheChatLayersPrefixes) {
  struct Case {
    TimeLimitKind kind;
    Duration limit;
    long long seconds;
  } cases[] = {
      {TimeLimitKind::connect, Duration(15'000), 15},
      {TimeLimitKind::firstByte, Duration(120'000), 120},
      {TimeLimitKind::idle, Duration(60'000), 60},
      {TimeLimitKind::connect, Duration(300), 1},  // under a second never reads as 0 s
  };
  for (const auto& c : cases) {
    const std::string wrapped = "Error in X chat: Error communicating with Qwen: Exception: " +
                                timeLimitText(c.kind, c.limit);
    EXPECT_EQ(timeLimitIn(wrapped), (TimeLimitHit{c.kind, c.seconds})) << wrapped;
  }
  EXPECT_FALSE(timeLimitIn("Error communicating: code: 500, body: Time limit"));
  EXPECT_FALSE(timeLimitIn(""));
}

TEST_F(TimeLimitsTest, AProviderThatStopsEndsTheAnswerAfterItsLimitForEveryType) {
  const ProviderTimeLimits limits = ProviderTimeLimits::current();
  struct Stall {
    const char* name;
    TimeLimitKind kind;
    Duration limit;
    bool midStream;  // the first piece of text arrives before the stop
  } stalls[] = {
      {"never answers", TimeLimitKind::firstByte, limits.firstByte, false},
      {"head, then nothing", TimeLimitKind::idle, limits.idle, false},
      {"stops mid-stream", TimeLimitKind::idle, limits.idle, true},
  };
  for (const auto& c : kProviders) {
    for (const auto& stall : stalls) {
      SCOPED_TRACE(std::string(modelTypeText(c.type)) + ": " + stall.name);
      AIStandinScript script;
      if (stall.kind == TimeLimitKind::firstByte)
        script.stallBeforeHead = true;
      else
        script.stallAfter = stall.midStream ? c.throughFirstText : 0;
      standin.setScript(c.provider, script);
      AllAIService service(environment());
      runUntilDone(service.setAIModel(direct(c, standin.baseUrl()), "Linux", "1"));
      const Duration start = time.elapsed();
      Collected got = collect(service, "Hi");
      const Duration took = time.elapsed() - start;
      standin.releaseStalls();
      ASSERT_EQ(got.errors.size(), 1u);
      EXPECT_EQ(timeLimitIn(got.errors[0]),
                (TimeLimitHit{stall.kind, stall.limit.count() / 1000}))
          << got.errors[0];
      EXPECT_GE(took, stall.limit);
      EXPECT_LT(took, stall.limit + std::chrono::seconds(2));
      EXPECT_EQ(got.text(), stall.midStream ? "Hello" : "");
      EXPECT_EQ(got.errors[0].find("sk-test-key"), std::string::npos);
    }
  }
}

// A listening socket whose queue is full: the kernel drops further connection attempts, so a
// client waits in its connect as it would for an unreachable host.
class FullListener {
 public:
  FullListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd_, 0) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(address.sin_port);
    for (int i = 0; i < 3; ++i) {
      int client = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
      fillers_.push_back(client);
    }
  }
  ~FullListener() {
    for (int fd : fillers_) close(fd);
    close(fd_);
  }
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

TEST_F(TimeLimitsTest, AProviderThatCannotBeReachedEndsAfterTheConnectLimitForEveryType) {
  ProviderTimeLimits shortened;
  shortened.connect = Duration(300);  // on the real clock, as the socket's own wait is
  ScopedProviderTimeLimits scope(shortened);
  FullListener unreachable;
  for (const auto& c : kProviders) {
    SCOPED_TRACE(modelTypeText(c.type));
    AllAIService service(environment());
    runUntilDone(service.setAIModel(direct(c, unreachable.baseUrl()), "Linux", "1"));
    const auto start = std::chrono::steady_clock::now();
    Collected got = collect(service, "Hi");
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(got.errors.size(), 1u);
    EXPECT_EQ(timeLimitIn(got.errors[0]), (TimeLimitHit{TimeLimitKind::connect, 1}))
        << got.errors[0];
    EXPECT_GE(took, shortened.connect);
    EXPECT_LT(took, std::chrono::seconds(10));
  }
}

}  // namespace
}  // namespace corvelo
