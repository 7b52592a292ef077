// The editor field's accessible, what a screen reader reads: the text as typed, without the
// display breaks the field shows, at the text's own offsets. The accessible exists without an
// accessibility bridge, so it is read here directly.
#include "lib/screens/markdown_editor/field_accessible.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "lib/screens/markdown_editor/document_text.h"
#include "lib/ui/display_breaks.h"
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

// The selection read at the text's offsets, and with none the caret's place, also past a long
// word the field shows with breaks.
TEST_F(FieldAccessibleTest, ReadsTheSelectionAtTheTextsOffsets) {
  const std::string text = "say " + repeated("0123456789abcdef", 100) + " end";
  const long word = 4 + 1600;  // the long word's end
  struct Case {
    const char* what;
    TextSelection selected;
    gint start, end;  // as read; the same for none
  };
  const Case cases[] = {
      {"nothing selected, the caret after the word", {word + 2, word + 2}, word + 2, word + 2},
      {"nothing selected, the caret at the start", {0, 0}, 0, 0},
      {"the end after the word", {word + 1, word + 4}, word + 1, word + 4},
      {"selected backwards across the word's breaks", {word - 2, 2}, 2, word - 2},
  };
  AtkText* accessible = accessibleText();
  ASSERT_NE(accessible, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    controller->setTextAndSelection(text, c.selected);
    finishFill();
    ASSERT_GT(buffer->get_char_count(), controller->length()) << "the field shows breaks";
    gint start = -1, end = -1;
    gchar* got = atk_text_get_selection(accessible, 0, &start, &end);
    if (c.start == c.end)
      EXPECT_EQ(got, nullptr) << owned(got);
    else
      EXPECT_EQ(owned(got), piece(text, c.start, c.end));
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(end, c.end);
  }
  // There is only the one selection.
  gint start = -1, end = -1;
  EXPECT_EQ(atk_text_get_selection(accessible, 1, &start, &end), nullptr);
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

// A screen reader keeps its own copy of the text from the accessible's notices, reading what
// an insertion brings and checking what a deletion takes as it is told (as the accessibility
// bridge does). Over edits that make the field add or take out display breaks, and a paste that
// fills in a step at a time, the copy stays the text as typed, and the caret told is the
// caret's place in it.
class FieldNoticesTest : public FieldAccessibleTest {
 protected:
  void SetUp() override {
    FieldAccessibleTest::SetUp();
    if (IsSkipped()) return;
    text = accessibleText();
    ASSERT_NE(text, nullptr);
    watches = {
        g_signal_connect(text, "text-changed::insert", G_CALLBACK(inserted), this),
        g_signal_connect(text, "text-changed::delete", G_CALLBACK(deleted), this),
        g_signal_connect(text, "text-caret-moved", G_CALLBACK(caretMoved), this),
    };
  }
  void TearDown() override {
    if (text)
      for (gulong watch : watches) g_signal_handler_disconnect(text, watch);
    FieldAccessibleTest::TearDown();
  }

  // The place in the field of the text's code point `at`.
  Gtk::TextIter fieldIter(long at) const {
    return buffer->get_iter_at_offset(controller->bufferOffsetOf(at));
  }
  void type(const std::string& typed) { buffer->insert_interactive_at_cursor(typed, true); }
  // What the reader's copy and what the field say once the edit has settled.
  void expectCopyIsTheText(const std::string& model, const std::string& step) {
    SCOPED_TRACE(step);
    ASSERT_TRUE(controller->text() == model) << "the edit of the test went wrong";
    EXPECT_TRUE(copy == model) << "the reader's copy drifted: " << copy.size() << " bytes, not "
                               << model.size();
    EXPECT_EQ(caret, atk_text_get_caret_offset(text)) << "the caret told";
  }

  static void inserted(AtkText* accessible, gint at, gint length, FieldNoticesTest* self) {
    const std::string piece = owned(atk_text_get_text(accessible, at, at + length));
    self->expectNoBreaks(piece);
    if (at < 0 || at > static_cast<gint>(codePointCount(self->copy)))
      return ADD_FAILURE() << "an insertion told at " << at;
    self->copy.insert(byteOffsetOfCodePoint(self->copy, static_cast<size_t>(at)), piece);
  }
  static void deleted(AtkText* accessible, gint at, gint length, FieldNoticesTest* self) {
    const std::string piece = owned(atk_text_get_text(accessible, at, at + length));
    self->expectNoBreaks(piece);
    const size_t from = byteOffsetOfCodePoint(self->copy, static_cast<size_t>(std::max(at, 0)));
    const size_t to =
        byteOffsetOfCodePoint(self->copy, static_cast<size_t>(std::max(at, 0) + length));
    EXPECT_TRUE(self->copy.substr(from, to - from) == piece) << "a deletion of another text";
    self->copy.erase(from, to - from);
  }
  static void caretMoved(AtkText*, gint at, FieldNoticesTest* self) { self->caret = at; }
  void expectNoBreaks(const std::string& piece) {
    EXPECT_EQ(piece.find(ui::kDisplayBreak), std::string::npos) << "a notice of a display break";
  }

  AtkText* text = nullptr;
  std::vector<gulong> watches;
  std::string copy;  // as the reader keeps it
  gint caret = 0;
};

TEST_F(FieldNoticesTest, AReadersCopyOfTheTextStaysTheTextAsTyped) {
  const std::string word = std::string(250, 'f');  // a word of one run short of a break
  const std::string longWord = repeated("0123456789abcdef", 64);  // with breaks in the field
  const std::string pasted = repeated("fedcba9876543210", 3 * BufferTextController::kFillStep / 16);
  const std::string start = "Some prose. " + word + " and " + longWord + " end\n";
  const long inWord = 12 + 125, inLongWord = 12 + 250 + 5 + 300;
  long gone = 0;  // the character a backspace takes
  struct Case {
    const char* what;
    std::function<void()> edit;
    std::function<void(std::string&)> expected;
  };
  GtkClipboard* selection = testing::ownSelection();
  const Case cases[] = {
      {"typing in prose",
       [&] {
         buffer->place_cursor(fieldIter(5));
         type("typed ");
       },
       [](std::string& model) { model.insert(5, "typed "); }},
      {"typing inside a word, which then takes a break",
       [&] {
         buffer->place_cursor(fieldIter(inWord));
         type("0123456789");
       },
       [&](std::string& model) { model.insert(static_cast<size_t>(inWord), "0123456789"); }},
      {"deleting across breaks",
       [&] { buffer->erase_interactive(fieldIter(inLongWord), fieldIter(inLongWord + 300), true); },
       [&](std::string& model) { model.erase(static_cast<size_t>(inLongWord), 300); }},
      {"backspace right after a break",
       [&] {
         Gtk::TextIter after = fieldIter(inLongWord);
         while (!after.is_end() && after.get_char() != 0x200B) after.forward_char();
         ASSERT_FALSE(after.is_end()) << "the long word shows a break";
         gone = controller->textOffsetAt(after.get_offset()) - 1;
         after.forward_char();
         buffer->place_cursor(after);
         g_signal_emit_by_name(view->gobj(), "backspace");
       },
       [&](std::string& model) { model.erase(static_cast<size_t>(gone), 1); }},
      {"a long word pasted, which fills in",
       [&] {
         buffer->place_cursor(fieldIter(5));
         gtk_clipboard_set_text(selection, pasted.data(), static_cast<int>(pasted.size()));
         gtk_text_buffer_paste_clipboard(buffer->gobj(), selection, nullptr, TRUE);
         runUntil([&] { return controller->length() > static_cast<long>(start.size()); });
         ASSERT_TRUE(controller->filling()) << "the word goes in a step at a time";
         const std::string model = start.substr(0, 5) + pasted + start.substr(5);
         EXPECT_TRUE(copy == model) << "the copy drifted while the word fills in";
         runUntil(
             [&] { return !controller->filling(); },
             [&] { EXPECT_TRUE(copy == model) << "the copy drifted while the word fills in"; });
       },
       [&](std::string& model) { model.insert(5, pasted); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    controller->setTextAndSelection(start, {0, 0});
    finishFill();
    copy = owned(atk_text_get_text(text, 0, -1));
    caret = atk_text_get_caret_offset(text);
    ASSERT_TRUE(copy == start);
    c.edit();
    if (HasFatalFailure()) return;
    drainEvents();
    std::string model = start;
    c.expected(model);
    expectCopyIsTheText(model, "edited");
    ASSERT_GT(buffer->get_char_count(), controller->length()) << "the field shows breaks";
    // The field's own text set, as a format action sets it, is told too.
    controller->setTextAndSelection(model + "more", {2, 2});
    finishFill();
    expectCopyIsTheText(model + "more", "set");
    EXPECT_EQ(caret, 2);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace corvelo
