// The code views' highlighter process, asked through CodeHighlighter on the main loop.
#include "lib/markdown_renderer/code_highlighter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "lib/core/async/run_until_done.h"

namespace corvelo::markdown {
namespace {

struct Answer {
  int first = -1;
  CodeHighlighter::Lines lines;
};

std::optional<Answer> ask(CodeHighlighter& highlighter, const std::string& code, int first,
                          int last) {
  std::optional<Answer> answer;
  const bool asked = highlighter.request(code, first, last, [&](int at, CodeHighlighter::Lines l) {
    answer = Answer{at, std::move(l)};
  });
  if (!asked) return std::nullopt;
  runLoopUntil([&] { return answer.has_value(); });
  return answer;
}

// "class:text" of each node of a line.
std::string described(const std::vector<HiNode>& line) {
  std::string out;
  for (const HiNode& node : line) out += "[" + node.className + ":" + node.text + "]";
  return out;
}

// The highlighter processes this test process started and that have not ended.
std::vector<pid_t> ownHighlighters() {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string pid, name, state;
    pid_t parent = 0;
    if (stat >> pid >> name >> state >> parent && parent == getpid() && state != "Z" &&
        name.find("corvelo-highli") != std::string::npos)
      found.push_back(static_cast<pid_t>(std::stoi(pid)));
  }
  return found;
}

TEST(CodeHighlighter, AnswersTheLinesAskedForAndGoesOnWhereTheCodeGrew) {
  CodeHighlighter python("py");
  const std::string code = "def f(x):\n    return \"s\"  # c";
  auto answer = ask(python, code, 0, 2);
  ASSERT_TRUE(answer) << "no highlighter process";
  EXPECT_EQ(answer->first, 0);
  ASSERT_EQ(answer->lines.size(), 2u);
  EXPECT_EQ(described(answer->lines[0]), "[keyword:def][: ][title:f][:(x):]");
  EXPECT_EQ(described(answer->lines[1]), "[:    ][keyword:return][: ][string:\"s\"][:  ][comment:# c]");

  // The code grew into an open string: the line after it is string too.
  answer = ask(python, code + "\nt = \"\"\"open\nstill", 2, 4);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->first, 2);
  ASSERT_EQ(answer->lines.size(), 2u);
  EXPECT_EQ(described(answer->lines[1]), "[string:still]");

  // Another view in an unknown language is plain, its trailing blanks gone.
  CodeHighlighter unknown("no-such-language");
  answer = ask(unknown, "a  \n  b", 0, 9);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->lines.size(), 2u);
  EXPECT_EQ(described(answer->lines[0]), "[:a]");
  EXPECT_EQ(described(answer->lines[1]), "[:  b]");
}

TEST(CodeHighlighter, AViewGoneBeforeItsAnswerIsNeverCalled) {
  bool called = false;
  {
    CodeHighlighter gone("c");
    ASSERT_TRUE(gone.request("int x;", 0, 1, [&](int, CodeHighlighter::Lines) { called = true; }));
  }
  // A later request's answer comes after the dropped one's would have.
  CodeHighlighter after("c");
  ASSERT_TRUE(ask(after, "int y;", 0, 1));
  EXPECT_FALSE(called);
}

TEST(CodeHighlighter, AnEndedHighlighterAnswersWithNoLinesAndStartsAgainWhenAsked) {
  CodeHighlighter c("c");
  ASSERT_TRUE(ask(c, "int x;", 0, 1));
  const auto running = ownHighlighters();
  ASSERT_EQ(running.size(), 1u);
  std::optional<Answer> answer;
  // Asked, then killed before it reads the question.
  kill(running[0], SIGSTOP);
  ASSERT_TRUE(c.request("int z;", 0, 1, [&](int at, CodeHighlighter::Lines l) {
    answer = Answer{at, std::move(l)};
  }));
  kill(running[0], SIGKILL);
  runLoopUntil([&] { return answer.has_value(); });
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->lines.empty());

  answer = ask(c, "int z;", 0, 1);
  ASSERT_TRUE(answer) << "not started again";
  ASSERT_EQ(answer->lines.size(), 1u);
  EXPECT_EQ(described(answer->lines[0]), "[type:int][: z;]");
}

}  // namespace
}  // namespace corvelo::markdown
