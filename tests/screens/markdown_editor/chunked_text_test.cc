// The editor's document text held as shared chunks: every edit, comparison and count agrees
// with the same edits made to one plain string, in any script, and a copy taken before an
// edit keeps the text it was taken with.
#include "lib/screens/markdown_editor/chunked_text.h"

#include <gtest/gtest.h>

#include <random>

#include "lib/screens/markdown_editor/document_text.h"

namespace corvelo {
namespace {

// What ChunkedText::replace does, on a plain string.
void replaceIn(std::string& text, size_t from, size_t to, std::string_view with) {
  if (to < from) std::swap(from, to);
  const size_t begin = byteOffsetOfCodePoint(text, from);
  const size_t end = byteOffsetOfCodePoint(text, to);
  text.replace(begin, end - begin, with);
}

std::string mixedText(size_t bytes, std::mt19937& random) {
  const char* words[] = {"word ", "слово ", "词语", "λέξη ", "\n", "😀", "a\xCC\x81 "};
  std::string text;
  while (text.size() < bytes) text += words[random() % std::size(words)];
  return text;
}

TEST(ChunkedTextTest, EditsAgreeWithTheSameEditsOnOneString) {
  std::mt19937 random(7);
  for (size_t size :
       {size_t{0}, size_t{10}, ChunkedText::kChunkBytes - 3, 5 * ChunkedText::kChunkBytes + 11}) {
    SCOPED_TRACE(size);
    std::string expected = mixedText(size, random);
    ChunkedText text(expected);
    for (int edit = 0; edit < 400; ++edit) {
      const size_t points = codePointCount(expected);
      ASSERT_EQ(text.codePoints(), points);
      const size_t from = random() % (points + 2);  // past the end now and then
      const size_t to = edit % 3 == 0 ? from : random() % (points + 2);
      const std::string with = edit % 50 == 0 ? mixedText(3 * ChunkedText::kChunkBytes, random)
                                              : mixedText(random() % 6, random);
      const ChunkedText before = text;
      const std::string beforeText = expected;
      text.replace(from, to, with);
      replaceIn(expected, std::min(from, points), std::min(to, points), with);
      ASSERT_EQ(text.bytes(), expected.size());
      ASSERT_TRUE(text == expected) << "edit " << edit;
      ASSERT_TRUE(before == beforeText) << "a copy taken before the edit keeps its text";
    }
    EXPECT_EQ(text.str(), expected);
  }
}

TEST(ChunkedTextTest, CommonBeginningAndEndAreFoundAcrossChunks) {
  std::mt19937 random(11);
  const std::string base = mixedText(4 * ChunkedText::kChunkBytes, random);
  struct Case {
    const char* what;
    std::string other;
    size_t prefix, suffix;
  };
  const size_t middle = base.size() / 2;
  std::string changed = base;
  changed[middle] = '#';
  const Case cases[] = {
      {"the same text", base, base.size(), base.size()},
      {"one byte changed in the middle", changed, middle, base.size() - middle - 1},
      {"a longer text", base + "tail", base.size(), 0},
      {"a shorter one", base.substr(0, 100), 100, 0},
      {"an empty one", "", 0, 0},
  };
  ChunkedText text(base);
  text.replace(5, 5, "");  // chunks as an edit leaves them
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(text.commonPrefix(c.other), c.prefix);
    if (c.suffix > 0 || c.other.empty()) EXPECT_EQ(text.commonSuffix(c.other), c.suffix);
  }
}

}  // namespace
}  // namespace corvelo
