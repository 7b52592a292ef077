// Where long texts are cut for Pango: never inside a character or a grapheme, runs short.
#include "lib/markdown_renderer/text_runs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvelo::markdown {
namespace {

bool insideCharacter(std::string_view text, size_t at) {
  return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

TEST(ShapingRunEnds, RunsStayShortAndEndOnlyBetweenGraphemes) {
  struct Case {
    const char* what;
    std::string text;
  };
  std::string word, accented, flags, prose;
  for (int i = 0; i < 3000; ++i) word += static_cast<char>('a' + i % 26);
  for (int i = 0; i < 1000; ++i) accented += "e\xCC\x81";  // e and a combining acute
  for (int i = 0; i < 500; ++i) flags += "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";  // DE
  for (int i = 0; i < 300; ++i) prose += "some words ";
  const std::vector<Case> cases = {
      {"an unbroken word", word},
      {"accents", accented},
      {"flags", flags},
      {"prose", prose},
      {"lines", prose + "\n" + word + "\n" + prose},
  };
  for (const Case& c : cases) {
    const std::vector<size_t> ends = shapingRunEnds(c.text);
    EXPECT_FALSE(ends.empty()) << c.what;
    size_t start = 0;
    for (size_t end : ends) {
      ASSERT_GT(end, start) << c.what;
      const std::string_view run = std::string_view(c.text).substr(start, end - start);
      if (run.find('\n') == std::string_view::npos) {
        EXPECT_LE(run.size(), kShapingRunBytes + 16) << c.what << " at " << start;
      }
      if (c.text == word) {
        EXPECT_EQ(run.size(), kWordRunBytes);
      }
      EXPECT_FALSE(insideCharacter(c.text, end)) << c.what << " at " << end;
      const std::string_view next = std::string_view(c.text).substr(end);
      EXPECT_FALSE(next.starts_with("\xCC\x81")) << c.what << ": an accent cut from its letter";
      // A flag is two regional indicators: a cut after an odd number of them splits one.
      if (c.text == flags) {
        EXPECT_EQ(end % 8, 0u) << c.what;
      }
      start = end;
    }
  }
  // Prose runs end after a space, not inside words.
  for (size_t end : shapingRunEnds(prose)) EXPECT_EQ(prose[end - 1], ' ');
}

TEST(LayoutCut, PrefersASpaceAndNeverGoesPastWhatIsWanted) {
  std::string text = std::string(3000, 'x') + " " + std::string(3000, 'y');
  EXPECT_EQ(layoutCut(text, 0, 4000), 3001u);  // after the space
  EXPECT_EQ(layoutCut(text, 0, 2000), 2000u);  // no space in its second half: inside the word
  std::string greek;
  for (int i = 0; i < 3000; ++i) greek += "\xCE\xB1";  // alpha, two bytes
  const size_t cut = layoutCut(greek, 1, 2001);
  EXPECT_LE(cut, 2002u);
  EXPECT_FALSE(insideCharacter(greek, cut));
}

}  // namespace
}  // namespace corvelo::markdown
