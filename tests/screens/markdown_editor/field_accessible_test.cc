// The editor field's accessible, what a screen reader reads: the text as typed, without the
// display breaks the field shows, at the text's own offsets. The accessible exists without an
// accessibility bridge, so it is read here directly.
#include "lib/screens/markdown_editor/field_accessible.h"

#include <gtest/gtest.h>

#include "lib/screens/markdown_editor/document_text.h"
#include "screens/markdown_editor/editor_field_test.h"

namespace corvelo {
namespace {

using testing::repeated;

// Code points [from, to) of `text`.
std::string piece(const std::string& text, long from, long to) {
  const size_t start = byteOffsetOfCodePoint(text, static_cast<size_t>(from));
  return text.substr(start, byteOffsetOfCodePoint(text, static_cast<size_t>(to)) - start);
}

std::string owned(gchar* text) {
  std::string copy = text ? text : "(null)";
  g_free(text);
  return copy;
}

class FieldAccessibleTest : public testing::EditorFieldTest {
 protected:
  AtkText* accessibleText() const {
    AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(view->gobj()));
    return ATK_IS_TEXT(accessible) ? ATK_TEXT(accessible) : nullptr;
  }
  void finishFill() {
    for (int i = 0; i < 100000 && controller->filling(); ++i)
      Glib::MainContext::get_default()->iteration(false);
    drainEvents();
  }
};

TEST_F(FieldAccessibleTest, ReadsTheTextAsTypedAtItsOwnOffsets) {
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"a short text", "plain words"},
      {"a long word", "say " + repeated("0123456789abcdef", 400) + " end"},
      {"a long line", repeated("a line of words ", 600)},
      {"two paragraphs with breaks",
       repeated("cafe\xCC\x81", 500) + "\n\n" + std::string(3000, 'x') + " tail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const long length = static_cast<long>(codePointCount(c.text));
    controller->setTextAndSelection(c.text, {length / 2, length / 2});
    finishFill();
    AtkText* text = accessibleText();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(atk_text_get_character_count(text), length);
    EXPECT_TRUE(owned(atk_text_get_text(text, 0, -1)) == c.text) << "the whole text as typed";
    EXPECT_EQ(atk_text_get_caret_offset(text), length / 2);
    for (long at : {0L, length / 3, length / 2, length - 1}) {
      SCOPED_TRACE("at " + std::to_string(at));
      EXPECT_EQ(owned(atk_text_get_text(text, static_cast<gint>(at), static_cast<gint>(at + 9))),
                piece(c.text, at, std::min(at + 9, length)));
      EXPECT_EQ(atk_text_get_character_at_offset(text, static_cast<gint>(at)),
                g_utf8_get_char(piece(c.text, at, at + 1).c_str()));
      for (AtkTextGranularity unit : {ATK_TEXT_GRANULARITY_CHAR, ATK_TEXT_GRANULARITY_WORD,
                                      ATK_TEXT_GRANULARITY_SENTENCE, ATK_TEXT_GRANULARITY_LINE}) {
        SCOPED_TRACE("granularity " + std::to_string(unit));
        gint start = -1, end = -1;
        const std::string got =
            owned(atk_text_get_string_at_offset(text, static_cast<gint>(at), unit, &start, &end));
        EXPECT_EQ(got, piece(c.text, start, end));
        EXPECT_LE(start, at);
        EXPECT_GT(end, at);
        if (unit == ATK_TEXT_GRANULARITY_CHAR) {
          EXPECT_EQ(start, at);
          EXPECT_EQ(end, at + 1);
        }
      }
    }
    // A caret placed through the accessible is at the text's offset.
    ASSERT_TRUE(atk_text_set_caret_offset(text, static_cast<gint>(length / 3)));
    EXPECT_EQ(controller->selection().start, length / 3);
    EXPECT_EQ(atk_text_get_caret_offset(text), length / 3);
  }
}

// While a long text still fills in, the accessible reads all of it.
TEST_F(FieldAccessibleTest, ReadsTheWholeTextWhileItFillsIn) {
  const std::string text = repeated("A line of a long document, long enough to matter.\n", 8000);
  controller->setTextAndSelection(text, {0, 0});
  ASSERT_TRUE(controller->filling());
  AtkText* accessible = accessibleText();
  ASSERT_NE(accessible, nullptr);
  const auto length = static_cast<gint>(text.size());
  EXPECT_EQ(atk_text_get_character_count(accessible), length);
  EXPECT_EQ(owned(atk_text_get_text(accessible, length - 12, length)),
            text.substr(text.size() - 12));
}

}  // namespace
}  // namespace corvelo
