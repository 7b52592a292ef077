// The nesting bound against the parser it protects: for every tag the parser knows, alone and
// in pairs, with and without end tags, repeated far past the bound, and inside the elements
// that change how tags nest, the parser's tree must stay within a small factor of the bound.
#include <gtest/gtest.h>
#include <gumbo.h>

#include <string>
#include <vector>

#include "lib/screens/markdown_editor/html_nesting_bound.h"
#include "tests/screens/markdown_editor/parsed_html_depth.h"

namespace corvelo {
namespace {

constexpr size_t kBound = 4;
constexpr int kRepeats = 24;
// The fragment's root, a table's implied section and row, and the elements of the context come
// on top of the counted ones.
constexpr size_t kAllowedDepth = kBound + 8;

std::vector<std::string> knownTags() {
  std::vector<std::string> tags;
  for (int tag = 0; tag < GUMBO_TAG_UNKNOWN; ++tag)
    tags.emplace_back(gumbo_normalized_tagname(static_cast<GumboTag>(tag)));
  return tags;
}

std::string repeated(const std::string& context, const std::string& piece) {
  std::string html = context;
  for (int i = 0; i < kRepeats; ++i) html += piece + "x";
  return html;
}

// Every failing pattern, so that one run names them all.
std::vector<std::string> tooDeep(const std::vector<std::string>& patterns) {
  std::vector<std::string> failures;
  for (const std::string& html : patterns) {
    const size_t depth = testing::parsedHtmlDepth(boundHtmlNesting(html, kBound));
    if (depth > kAllowedDepth)
      failures.push_back(html.substr(0, 60) + "… nests " + std::to_string(depth));
  }
  return failures;
}

TEST(HtmlNestingBoundAgainstTheParser, EveryTagAloneAndInEveryContext) {
  std::vector<std::string> patterns;
  for (const std::string context :
       {"", "<ruby>", "<table>", "<table><tr>", "<select>", "<svg>", "<math>", "<template>",
        "<ul>", "<dl>", "<p>", "<button>", "<frameset>"})
    for (const std::string& tag : knownTags()) {
      patterns.push_back(repeated(context, "<" + tag + ">"));
      patterns.push_back(repeated(context, "<" + tag + "></" + tag + "x>"));
    }
  const auto failures = tooDeep(patterns);
  EXPECT_TRUE(failures.empty()) << failures.size() << " patterns, first: " << failures.front();
}

// In shards by the first tag, which ctest runs side by side.
class EveryPairOfTags : public ::testing::TestWithParam<int> {};
constexpr int kPairShards = 6;

TEST_P(EveryPairOfTags, StaysWithinTheBound) {
  const std::vector<std::string> tags = knownTags();
  std::vector<std::string> patterns;
  for (size_t first = GetParam(); first < tags.size(); first += kPairShards)
    for (const std::string& second : tags) {
      patterns.push_back(repeated("", "<" + tags[first] + "><" + second + ">"));
      patterns.push_back(repeated("", "<" + tags[first] + "></" + second + ">"));
    }
  const auto failures = tooDeep(patterns);
  EXPECT_TRUE(failures.empty()) << failures.size() << " patterns, first: " << failures.front();
}
INSTANTIATE_TEST_SUITE_P(HtmlNestingBoundAgainstTheParser, EveryPairOfTags,
                         ::testing::Range(0, kPairShards));

}  // namespace
}  // namespace corvelo
