// The editor field's text controller on a real text buffer: long texts filled in steps and
// long words given display breaks, while the text read back, the offsets and what a copy
// takes stay those of the text itself.
#include "lib/screens/markdown_editor/buffer_text_controller.h"

#include <gtest/gtest.h>

#include "lib/screens/markdown_editor/document_text.h"
#include "lib/ui/display_breaks.h"
#include "screens/markdown_editor/editor_field_test.h"
#include "ui/gtk_test_base.h"
#include "fixtures/clipboard_turn.h"

namespace corvelo {
namespace {

using testing::repeated;
using ui::kDisplayBreak;
using ui::kDisplayBreakEvery;

// The longest run of code points without white space or a zero-width space.
size_t longestRun(const std::string& text) {
  size_t longest = 0, run = 0;
  for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    run = c == 0x200B || g_unichar_isspace(c) ? 0 : run + 1;
    longest = std::max(longest, run);
  }
  return longest;
}

class BufferTextTest : public testing::BufferTextControllerTest {
 protected:
  std::string shown() const { return buffer->get_text(true).raw(); }
};

TEST(DisplayBreaks, ALongRunGetsABreakEveryFewHundredCharactersNeverInsideOne) {
  struct Case {
    const char* what;
    std::string text;
    size_t breaks;
  };
  const Case cases[] = {
      {"prose", repeated("short words only ", 200), 0},
      {"a run just short of the limit", std::string(kDisplayBreakEvery, 'a') + " tail", 0},
      {"a hex word", std::string(3 * kDisplayBreakEvery + 1, 'f'), 3},
      {"a word of accented letters written with combining marks", repeated("e\xCC\x81", 600), 4},
      {"a chain of joined emoji", repeated("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", 300), 3},
      {"flags", repeated("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 300), 2},
      {"runs with their own zero-width spaces", repeated(std::string(200, 'x') + "\xE2\x80\x8B", 10), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui::DisplayBreakScanner scanner(kDisplayBreakEvery, SIZE_MAX);  // words only
    const std::vector<ui::DisplayBreak> breaks = scanner.breaksIn(c.text);
    EXPECT_EQ(breaks.size(), c.breaks);
    for (const auto& [at, kind] : breaks) {
      EXPECT_EQ(kind, kDisplayBreak);
      const gunichar next = g_utf8_get_char(c.text.c_str() + at);
      const gunichar before = g_utf8_get_char(g_utf8_prev_char(c.text.c_str() + at));
      EXPECT_FALSE(g_unichar_ismark(next)) << at;
      EXPECT_NE(next, 0x200Du) << at;
      EXPECT_NE(before, 0x200Du) << at;
      EXPECT_FALSE(next >= 0x1F1E6 && next <= 0x1F1FF && (at / 8) * 8 != at) << "between a flag's halves at " << at;
    }
  }
  // A run goes on across the pieces of one text.
  ui::DisplayBreakScanner pieces;
  EXPECT_TRUE(pieces.breaksIn(std::string(kDisplayBreakEvery - 1, 'a')).empty());
  EXPECT_EQ(pieces.breaksIn("bb"), (std::vector<ui::DisplayBreak>{{1, kDisplayBreak}}));
}

// A paragraph longer than a display line is shown as several: a line end at the first break
// point past the length, after white space or in place of a word's break; a line end of the
// text starts the count again.
TEST(DisplayBreaks, ALongParagraphGetsALineEndAtItsNextBreakPoint) {
  const std::string words =
      repeated("word ", 2 * ui::kDisplayLineEvery / 5 + 100);  // 2 lines and more
  const std::vector<ui::DisplayBreak> prose = ui::DisplayBreakScanner().breaksIn(words);
  ASSERT_EQ(prose.size(), 2u);
  for (const ui::DisplayBreak& end : prose) {
    EXPECT_EQ(end.text, ui::kDisplayLineEnd);
    EXPECT_EQ(words[end.at - 1], ' ') << "after a blank";
  }
  EXPECT_GE(prose[0].at, ui::kDisplayLineEvery);
  EXPECT_LT(prose[0].at, ui::kDisplayLineEvery + 5);
  EXPECT_GE(prose[1].at - prose[0].at, ui::kDisplayLineEvery);
  const std::vector<ui::DisplayBreak> hex =
      ui::DisplayBreakScanner().breaksIn(std::string(4 * ui::kDisplayLineEvery + 1, 'f'));
  const size_t perLine = ui::kDisplayLineEvery / kDisplayBreakEvery;
  ASSERT_EQ(hex.size(), 4 * perLine);
  for (size_t i = 0; i < hex.size(); ++i)
    EXPECT_EQ(hex[i].text, (i + 1) % perLine == 0 ? ui::kDisplayLineEnd : kDisplayBreak) << i;
  EXPECT_TRUE(
      ui::DisplayBreakScanner()
          .breaksIn(repeated(repeated("abc ", ui::kDisplayLineEvery / 4 - 1) + "\n", 4) + "b c")
          .empty());
}

TEST_F(BufferTextTest, ALongWordIsShownWithBreaksAndReadBackWithout) {
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"a 50 KB hex word", std::string(50 * 1024, 'c')},
      {"a hash list on one line", repeated("sha256:" + std::string(64, '9') + ",", 400)},
      {"words of accented letters", repeated("cafe\xCC\x81", 400) + " and more"},
      {"prose", repeated("Plain words that wrap as usual. ", 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    controller->setTextAndSelection(c.text, {0, 0});
    finishFill();
    EXPECT_EQ(controller->text(), c.text);
    EXPECT_LE(longestRun(shown()), kDisplayBreakEvery + 2);
    const long length = static_cast<long>(codePointCount(c.text));
    for (TextSelection selection : {TextSelection{0, 0}, TextSelection{length / 3, length / 2},
                                    TextSelection{length, length}}) {
      controller->setTextAndSelection(c.text, selection);
      EXPECT_EQ(controller->selection().start, selection.start);
      EXPECT_EQ(controller->selection().end, selection.end);
    }
    // Setting it again changes nothing the field shows; another text replaces it whole.
    const std::string before = shown();
    controller->setTextAndSelection(c.text, {0, 0});
    EXPECT_EQ(shown(), before);
    controller->setTextAndSelection("x" + c.text.substr(7), {0, 0});
    finishFill();
    EXPECT_EQ(controller->text(), "x" + c.text.substr(7));
  }
}

TEST_F(BufferTextTest, WhatTheUserTypesIntoALongWordGetsBreaksButStaysAsTyped) {
  controller->setTextAndSelection("start ", {6, 6});
  for (int i = 0; i < 1000; ++i) buffer->insert_at_cursor("a");
  drainEvents();
  EXPECT_EQ(controller->text(), "start " + std::string(1000, 'a'));
  EXPECT_LE(longestRun(shown()), kDisplayBreakEvery + 1);
  EXPECT_GT(shown().size(), controller->text().size());
  // Pasted whole, and typed next to a break.
  buffer->insert(buffer->end(), std::string(2000, 'b'));
  drainEvents();
  Gtk::TextIter atBreak, afterBreak;
  ASSERT_TRUE(buffer->begin().forward_search(Glib::ustring(std::string(kDisplayBreak)),
                                             Gtk::TEXT_SEARCH_TEXT_ONLY, atBreak, afterBreak));
  buffer->insert(afterBreak, "Z");
  ASSERT_TRUE(buffer->begin().forward_search(Glib::ustring(std::string(kDisplayBreak)),
                                             Gtk::TEXT_SEARCH_TEXT_ONLY, atBreak, afterBreak));
  buffer->insert(atBreak, "Y");
  drainEvents();
  const std::string text = controller->text();
  EXPECT_EQ(text.size(), 6u + 1000 + 2000 + 2);
  EXPECT_NE(text.find('Z'), std::string::npos) << "text typed beside a break is never taken for one";
  EXPECT_NE(text.find('Y'), std::string::npos) << "text typed beside a break is never taken for one";
  EXPECT_LE(longestRun(shown()), kDisplayBreakEvery + 1);
}

TEST_F(BufferTextTest, ALongTextFillsInStepsAndReadsWholeMeanwhile) {
  const std::string text = repeated("A line of a long document, long enough to matter.\n", 40000);
  controller->setTextAndSelection(text, {0, 0});
  ASSERT_TRUE(controller->filling());
  EXPECT_LE(shown().size(), BufferTextController::kFillStep) << "the first step only";
  EXPECT_EQ(controller->text(), text);
  // Typed near the top while the rest arrives: kept where it was typed.
  buffer->place_cursor(buffer->get_iter_at_offset(5));
  buffer->insert_at_cursor("TYPED");
  const std::string expected = text.substr(0, 5) + "TYPED" + text.substr(5);
  EXPECT_EQ(controller->text(), expected);
  EXPECT_EQ(controller->selection().start, 10);
  finishFill();
  EXPECT_FALSE(controller->filling());
  EXPECT_EQ(shown(), expected);
  EXPECT_EQ(controller->text(), expected);

  // A long line is shown as display lines, a step at a time like any text.
  const std::string longLine = repeated("word ", 40000);
  controller->setTextAndSelection("", {0, 0});
  controller->setTextAndSelection(longLine + "\n" + text, {0, 0});
  EXPECT_TRUE(controller->filling());
  EXPECT_LE(shown().size(), BufferTextController::kFillStep + BufferTextController::kFillStep / 8);
  EXPECT_LE(buffer->begin().get_chars_in_line(),
            static_cast<int>(ui::kDisplayLineEvery + kDisplayBreakEvery));
  finishFill();
  EXPECT_EQ(controller->text(), longLine + "\n" + text);

  // A selection past what the first step shows is made once the text is in.
  const long late = static_cast<long>(text.size()) - 3;
  controller->setTextAndSelection("", {0, 0});
  controller->setTextAndSelection(text, {late, late});
  finishFill();
  EXPECT_EQ(controller->selection().start, late);
  // Another text set during a fill replaces it.
  controller->setTextAndSelection("", {0, 0});
  controller->setTextAndSelection(text, {0, 0});
  controller->setTextAndSelection("short", {5, 5});
  EXPECT_FALSE(controller->filling());
  finishFill();
  EXPECT_EQ(shown(), "short");
}

// While the rest of a text is on its way, the user's edits reach the text where they are
// made, also beside and across the place where the rest comes in, and the rest stays whole.
TEST_F(BufferTextTest, EditsWhileTheRestIsOnItsWayKeepTheRestWhole) {
  const std::string middle = repeated("A line of a long document, long enough to matter.\n", 40000);
  controller->setTextAndSelection("HEAD\nTAIL\n", {0, 0});
  // The common beginning and end stay in the field; the middle fills in between.
  const std::string text = "HEAD\n" + middle + "TAIL\n";
  controller->setTextAndSelection(text, {0, 0});
  ASSERT_TRUE(controller->filling());
  const int comesIn = buffer->get_char_count() - 5;  // before "TAIL\n"
  const std::string still = middle.substr(static_cast<size_t>(comesIn) - 5);

  // Compared whole (a failure would print megabytes).
  buffer->insert(buffer->end(), "X");
  EXPECT_TRUE(controller->text() == text + "X") << "typed after the place the rest comes in";
  buffer->erase(buffer->get_iter_at_offset(2), buffer->get_iter_at_offset(comesIn + 3));
  EXPECT_TRUE(controller->text() == "HE" + still + "L\nX") << "erased across that place";
  buffer->erase(buffer->get_iter_at_offset(2), buffer->end());
  EXPECT_TRUE(controller->text() == "HE" + still) << "erased from that place on";
  controller->insert(2, "**");
  controller->insert(0, "**");
  EXPECT_TRUE(controller->text() == "**HE**" + still);
  EXPECT_EQ(controller->length(), static_cast<long>(still.size()) + 6);
  finishFill();
  EXPECT_TRUE(shown() == "**HE**" + still);
  EXPECT_TRUE(controller->snapshot().str() == shown());
}

TEST_F(BufferTextTest, CopyAndCutTakeTheTextWithoutItsBreaks) {
  const testing::ClipboardTurn turn;  // this test copies and reads the display's clipboard
  Gtk::Window window;
  Gtk::TextView view(buffer);
  window.add(view);
  window.show_all();
  controller->attachTo(view);
  const std::string word(1000, 'e');
  controller->setTextAndSelection("say " + word + " end", {4, 4 + 1000});
  auto clipboard = Gtk::Clipboard::get();
  g_signal_emit_by_name(view.gobj(), "copy-clipboard");
  EXPECT_EQ(clipboard->wait_for_text().raw(), word);
  g_signal_emit_by_name(view.gobj(), "cut-clipboard");
  EXPECT_EQ(clipboard->wait_for_text().raw(), word);
  EXPECT_EQ(controller->text(), "say  end");
  // Without breaks in the selection the field copies as it always did.
  controller->setTextAndSelection("plain words", {0, 5});
  g_signal_emit_by_name(view.gobj(), "copy-clipboard");
  EXPECT_EQ(clipboard->wait_for_text().raw(), "plain");
}

}  // namespace
}  // namespace corvelo
