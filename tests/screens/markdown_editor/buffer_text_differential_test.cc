// Random edits of the editor field, by every route the user has: typing and pasting anywhere
// (inside long words too), deleting across display breaks, drops of pieces that hold breaks,
// and Ctrl+End, Ctrl+A and typing while a large text fills in; and what the primary selection
// offers. After every
// step the field without its breaks, the controller's text and what a save takes are the text
// the user made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <random>

#include "fixtures/clipboard_turn.h"
#include "lib/screens/markdown_editor/buffer_text_controller.h"
#include "lib/screens/markdown_editor/document_text.h"
#include "lib/ui/display_breaks.h"
#include "screens/markdown_editor/editor_field_test.h"

namespace corvelo {
namespace {

// The fixtures hold no zero-width space of their own: every one in the field is a break; the
// field's own line ends are those tagged (its only tag).
bool isBreak(const Gtk::TextIter& at) {
  return at.get_char() == 0x200B || (at.get_char() == '\n' && !at.get_tags().empty());
}

using testing::repeated;

class FieldDifferentialTest : public testing::EditorFieldTest {
 protected:
  std::string shown() const { return buffer->get_text(true).raw(); }
  // What the field shows, without its breaks.
  std::string withoutBreaks() const {
    std::string text;
    for (Gtk::TextIter at = buffer->begin(); !at.is_end(); at.forward_char()) {
      if (isBreak(at)) continue;
      char bytes[6];
      text.append(bytes, static_cast<size_t>(g_unichar_to_utf8(at.get_char(), bytes)));
    }
    return text;
  }
  // The place in the field before code point `at` of what it shows without breaks.
  Gtk::TextIter fieldIter(long at) const {
    long seen = 0;
    Gtk::TextIter place = buffer->begin();
    for (; !place.is_end(); place.forward_char())
      if (!isBreak(place) && seen++ == at) return place;
    return place;
  }
  // As the field's input method commits typed text.
  void type(const std::string& text) {
    buffer->erase_selection(true, true);
    buffer->insert_interactive_at_cursor(text, true);
  }
  std::string primaryText() const {
    return Gtk::Clipboard::get(GDK_SELECTION_PRIMARY)->wait_for_text().raw();
  }
  // Field, controller and what a save takes hold the user's text; the field only once the
  // whole text is in.
  // Where two texts part, with a little of each around it.
  static std::string parting(const std::string& got, const std::string& want) {
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    const size_t from = at > 20 ? at - 20 : 0;
    return "at byte " + std::to_string(at) + ": \"" + got.substr(from, 60) +
           "\" where the user's text is \"" + want.substr(from, 60) + "\"";
  }
  void expectAgree(const std::string& model, const std::string& step) {
    SCOPED_TRACE(step);
    const std::string text = controller->text();
    ASSERT_TRUE(text == model) << "the controller's text differs " << parting(text, model);
    ASSERT_TRUE(controller->snapshot().str() == model) << "a save would store another text";
    if (controller->filling()) return;
    const std::string field = withoutBreaks();
    ASSERT_TRUE(field == model) << "the field differs " << parting(field, model);
    // And it stays quick: no paragraph and no unbroken run it lays out is long. Either may
    // run a few code points past its bound: no break goes in before a combining mark.
    size_t line = 0, run = 0;
    for (Gtk::TextIter at = buffer->begin(); !at.is_end(); at.forward_char()) {
      const gunichar c = at.get_char();
      line = c == '\n' ? 0 : line + 1;
      run = c == 0x200B || g_unichar_isspace(c) ? 0 : run + 1;
      ASSERT_LE(line, ui::kDisplayLineEvery + ui::kDisplayBreakEvery + 8)
          << "a long paragraph at " << at.get_offset();
      ASSERT_LE(run, ui::kDisplayBreakEvery + 8) << "a long run at " << at.get_offset();
    }
  }
  static void insertAt(std::string& model, long at, const std::string& text) {
    model.insert(byteOffsetOfCodePoint(model, static_cast<size_t>(at)), text);
  }
  static std::string piece(const std::string& model, long from, long to) {
    const size_t start = byteOffsetOfCodePoint(model, static_cast<size_t>(from));
    return model.substr(start, byteOffsetOfCodePoint(model, static_cast<size_t>(to)) - start);
  }
  static void eraseRange(std::string& model, long from, long to) {
    const size_t start = byteOffsetOfCodePoint(model, static_cast<size_t>(from));
    model.erase(start, byteOffsetOfCodePoint(model, static_cast<size_t>(to)) - start);
  }
};

// A document of prose, long hex words, accented letters written with combining marks, and
// words cut by line ends.
std::string mixedDocument(std::mt19937& random) {
  const std::string pieces[] = {"line one\n",
                                "plain words that wrap as usual ",
                                std::string(600, 'f'),
                                "\n",
                                repeated("0123456789abcdef", 190),
                                " cafe\xCC\x81 ",
                                repeated("e\xCC\x81", 400),
                                "\xE4\xB8\xAD\xE6\x96\x87 ",
                                "\n\n"};
  std::string text;
  for (int i = 0; i < 14; ++i) text += pieces[random() % std::size(pieces)];
  return text;
}

TEST_F(FieldDifferentialTest, RandomEditsKeepTheFieldTheTextAndTheSaveTheSame) {
  const std::string typed[] = {"x", "yy", "\n", "a\n\nb", std::string(700, 'q'), "word ",
                               "\xC3\xA9", "Z",
                               // pasted: a word, and lines long enough to go in with their breaks
                               std::string(5000, 'p') + "\n" + repeated("long paste ", 500)};
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::string model = mixedDocument(random);
    controller->setTextAndSelection(model, {0, 0});
    drainEvents();
    expectAgree(model, "set");
    for (int step = 0; step < 50; ++step) {
      const long length = static_cast<long>(codePointCount(model));
      const long a = length ? static_cast<long>(random() % (length + 1)) : 0;
      const long b = std::min(length, a + static_cast<long>(random() % 900));
      std::string what;
      switch (random() % 6) {
        case 0:
        case 1: {
          const std::string& text = typed[random() % std::size(typed)];
          what = "typed " + std::to_string(text.size()) + " bytes at " + std::to_string(a);
          buffer->place_cursor(fieldIter(a));
          type(text);
          insertAt(model, a, text);
          break;
        }
        case 2: {
          what = "erased " + std::to_string(a) + ".." + std::to_string(b);
          buffer->erase_interactive(fieldIter(a), fieldIter(b), true);
          eraseRange(model, a, b);
          break;
        }
        case 3: {
          // A break alone, away from the caret: nothing of the text goes.
          what = "erased a break";
          Gtk::TextIter start = fieldIter(a);
          while (!start.is_end() && !isBreak(start)) start.forward_char();
          if (start.is_end()) continue;
          Gtk::TextIter end = start;
          end.forward_char();
          buffer->place_cursor(buffer->begin());  // no break is first
          buffer->erase_interactive(buffer->get_iter_at_offset(start.get_offset()),
                                    buffer->get_iter_at_offset(end.get_offset()), true);
          break;
        }
        case 5: {
          // Backspace right after a break, or Delete right before one, takes the character
          // beyond it (one of plain ASCII here, a cluster of its own).
          const bool back = random() % 2;
          what = back ? "backspace after a break" : "delete before a break";
          Gtk::TextIter place = fieldIter(a);
          while (!place.is_end() && !isBreak(place)) place.forward_char();
          if (place.is_end()) continue;
          long visible = 0;
          for (Gtk::TextIter at = buffer->begin(); at < place; at.forward_char())
            visible += !isBreak(at);
          const long gone = back ? visible - 1 : visible;
          if (gone < 0 || gone + 2 > length ||
              static_cast<unsigned char>(piece(model, gone, gone + 2)[0]) >= 0x80 ||
              static_cast<unsigned char>(piece(model, gone, gone + 2).back()) >= 0x80)
            continue;
          if (back) place.forward_char();
          buffer->place_cursor(place);
          if (back)
            g_signal_emit_by_name(view->gobj(), "backspace");
          else
            g_signal_emit_by_name(view->gobj(), "delete-from-cursor", GTK_DELETE_CHARS, 1);
          eraseRange(model, gone, gone + 1);
          break;
        }
        case 4: {
          // Dropped (or pasted) from the field itself: the piece goes with its breaks.
          const long at = random() % 2 ? static_cast<long>(random() % (a + 1)) : b;
          what = "dropped " + std::to_string(a) + ".." + std::to_string(b) + " at " +
                 std::to_string(at);
          Gtk::TextIter place = fieldIter(at);
          gtk_text_buffer_insert_range(buffer->gobj(), place.gobj(), fieldIter(a).gobj(),
                                       fieldIter(b).gobj());
          insertAt(model, at, piece(model, a, b));
          break;
        }
      }
      drainEvents();
      expectAgree(model, "step " + std::to_string(step) + ": " + what);
      if (HasFatalFailure()) return;
    }
  }
}

// The primary selection gives other programs, and a middle-click paste, the text as typed. The
// test display is shared with other tests, which may take the primary meanwhile: the selection
// is made again until the primary is the field's.
TEST_F(FieldDifferentialTest, ThePrimarySelectionOffersTheTextAsTyped) {
  const testing::ClipboardTurn turn;
  const std::string word = repeated("0123456789abcdef", 200);
  controller->setTextAndSelection("say " + word + " end", {0, 0});
  drainEvents();
  const std::string shownWord =
      buffer->get_text(fieldIter(4), fieldIter(4 + static_cast<long>(word.size())), true);
  ASSERT_NE(shownWord, word) << "the field shows the word with breaks";
  std::string offered;
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    buffer->select_range(fieldIter(4), fieldIter(4 + static_cast<long>(word.size())));
    drainEvents();
    offered = primaryText();
    ASSERT_NE(offered, shownWord) << "the primary gave the breaks along";
  } while (offered != word && std::chrono::steady_clock::now() < guard);
  EXPECT_EQ(offered, word);
}

TEST_F(FieldDifferentialTest, TypingWhileALargeTextFillsInGoesWhereTheUserPutIt) {
  const std::string document = repeated(
      "A paragraph of a long document, long enough to matter. " + std::string(400, 'h') + "\n",
      600);
  struct Case {
    const char* what;
    std::function<void()> place;
    std::string letters;
    // Where the letters belong, in bytes of the document (what they replace goes).
    std::function<size_t(size_t shownBytes)> at;
    bool replacesAll = false;
  };
  const Case cases[] = {
      {"Ctrl+End, then typing",
       [&] {
         g_signal_emit_by_name(view->gobj(), "move-cursor", GTK_MOVEMENT_BUFFER_ENDS, 1, FALSE);
       },
       "WXYZQ", [&](size_t) { return document.size(); }},
      {"Ctrl+A, then typing", [&] { g_signal_emit_by_name(view->gobj(), "select-all", TRUE); },
       "REPLACED", [](size_t) { return size_t{0}; }, true},
      {"typing at the end of what is shown so far", [&] { buffer->place_cursor(buffer->end()); },
       "TYPED", [](size_t shownBytes) { return shownBytes; }},
      {"typing near the top", [&] { buffer->place_cursor(fieldIter(9)); }, "TOP",
       [](size_t) { return size_t{9}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    controller->setTextAndSelection("", {0, 0});
    controller->setTextAndSelection(document, {0, 0});
    ASSERT_TRUE(controller->filling());
    const size_t shownBytes = withoutBreaks().size();
    c.place();
    for (char letter : c.letters) {
      type(std::string(1, letter));
      // A fill step or two between the keys.
      for (int i = 0; i < 3; ++i) Glib::MainContext::get_default()->iteration(false);
    }
    const size_t at = c.at(shownBytes);
    std::string model =
        c.replacesAll ? c.letters : document.substr(0, at) + c.letters + document.substr(at);
    expectAgree(model, "while filling");
    runUntil([&] { return !controller->filling(); });
    drainEvents();
    expectAgree(model, "filled");
    // The caret stayed right after the letters.
    type("!");
    drainEvents();
    model.insert(at + c.letters.size(), "!");
    expectAgree(model, "typed once the fill is done");
  }
}

// A word of 1 MB pasted as the field pastes (from a selection of the test's own, which nothing
// else on the display takes): the text holds it at once, the field a step at a time, and the
// caret ends after it. What the user does meanwhile goes where the caret is.
TEST_F(FieldDifferentialTest, ALongWordPastedFillsInWithTheCaretAfterIt) {
  const std::string document = "line one\nlast line\n";
  // Four fill steps long: enough to be filled in a step at a time.
  const std::string word = repeated("0123456789abcdef", 4 * BufferTextController::kFillStep / 16);
  const size_t at = 9;  // the start of the last line
  const std::string pasted = document.substr(0, at) + word + document.substr(at);
  struct Expected {
    std::string model;
    size_t caret;  // where the next key goes, in bytes of the model
  };
  struct Case {
    const char* what;
    std::function<void()> edit;
    // From the code points of the word the field shows when the edit starts.
    std::function<Expected(size_t wordShown)> expected;
  };
  const size_t after = at + word.size();
  const Case cases[] = {
      {"nothing done", [] {},
       [&](size_t) {
         return Expected{pasted, after};
       }},
      {"typing at the caret",
       [&] {
         for (char letter : std::string("TYPED")) {
           type(std::string(1, letter));
           for (int i = 0; i < 3; ++i) Glib::MainContext::get_default()->iteration(false);
         }
       },
       [&](size_t) {
         std::string model = pasted;
         model.insert(after, "TYPED");
         return Expected{model, after + 5};
       }},
      {"typing near the top",
       [&] {
         buffer->place_cursor(fieldIter(2));
         type("TOP");
       },
       [&](size_t) {
         std::string model = pasted;
         model.insert(2, "TOP");
         return Expected{model, 5};
       }},
      {"backspace at the caret", [&] { g_signal_emit_by_name(view->gobj(), "backspace"); },
       [&](size_t wordShown) {
         std::string model = pasted;
         model.erase(at + wordShown - 1, 1);
         return Expected{model, after - 1};
       }},
      {"erasing from the top across the place the rest comes in",
       [&] { buffer->erase_interactive(fieldIter(5), buffer->end(), true); },
       [&](size_t wordShown) {
         return Expected{pasted.substr(0, 5) + word.substr(wordShown), 5 + word.size() - wordShown};
       }},
  };
  GtkClipboard* selection = testing::ownSelection();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    controller->setTextAndSelection(document, {static_cast<long>(at), static_cast<long>(at)});
    drainEvents();
    gtk_clipboard_set_text(selection, word.data(), static_cast<int>(word.size()));
    gtk_text_buffer_paste_clipboard(buffer->gobj(), selection, nullptr, TRUE);
    runUntil([&] { return controller->length() > static_cast<long>(document.size()); });
    expectAgree(pasted, "pasted");
    ASSERT_TRUE(controller->filling()) << "the word goes into the field a step at a time";
    const size_t wordShown = withoutBreaks().size() - document.size();
    EXPECT_LE(wordShown, BufferTextController::kFillStep);
    EXPECT_EQ(controller->selection().start, static_cast<long>(after)) << "the caret follows it";
    c.edit();
    const Expected expected = c.expected(wordShown);
    expectAgree(expected.model, "edited while filling");
    runUntil([&] { return !controller->filling(); });
    drainEvents();
    expectAgree(expected.model, "filled");
    type("!");
    drainEvents();
    std::string model = expected.model;
    model.insert(expected.caret, "!");
    expectAgree(model, "typed once the fill is done");
    if (HasFatalFailure()) return;
  }
}

// A second long word pasted while the first still fills in goes into the field a step at a
// time as well, with the caret after it; what the user types meanwhile goes where the caret is.
TEST_F(FieldDifferentialTest, ASecondLongPasteWhileTheFirstFillsFillsInToo) {
  const std::string document = "line one\nlast line\n";
  const std::string first = repeated("0123456789abcdef", 3 * BufferTextController::kFillStep / 16);
  // Of letters that nothing else holds, to be told apart in the field.
  const std::string second = repeated("GHIJKLMNOPQRSTUV", 3 * BufferTextController::kFillStep / 16);
  const size_t at = 9;  // the start of the last line
  const std::string pastedOnce = document.substr(0, at) + first + document.substr(at);
  struct Case {
    const char* what;
    std::function<void()> place;  // the caret for the second paste
    size_t secondAt;              // where it goes, in bytes of pastedOnce
  };
  const Case cases[] = {
      {"at the caret, after the first", [] {}, at + first.size()},
      {"near the top", [&] { buffer->place_cursor(fieldIter(2)); }, 2},
  };
  GtkClipboard* selection = testing::ownSelection();
  auto paste = [&](const std::string& word) {
    const long before = controller->length();
    gtk_clipboard_set_text(selection, word.data(), static_cast<int>(word.size()));
    gtk_text_buffer_paste_clipboard(buffer->gobj(), selection, nullptr, TRUE);
    runUntil([&] { return controller->length() > before; });
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    controller->setTextAndSelection(document, {static_cast<long>(at), static_cast<long>(at)});
    drainEvents();
    paste(first);
    ASSERT_TRUE(controller->filling()) << "the first word fills in";
    expectAgree(pastedOnce, "pasted once");
    c.place();
    paste(second);
    std::string model = pastedOnce;
    model.insert(c.secondAt, second);
    expectAgree(model, "pasted again");
    ASSERT_TRUE(controller->filling()) << "the second word fills in";
    const std::string field = withoutBreaks();
    const auto secondShown = static_cast<size_t>(
        std::count_if(field.begin(), field.end(), [](unsigned char c) { return std::isupper(c); }));
    EXPECT_LE(secondShown, BufferTextController::kFillStep)
        << "the second word went into the field at once";
    const size_t caret = c.secondAt + second.size();
    EXPECT_EQ(controller->selection().start, static_cast<long>(caret)) << "the caret follows it";
    for (char letter : std::string("TYPED")) {
      type(std::string(1, letter));
      Glib::MainContext::get_default()->iteration(false);
    }
    model.insert(caret, "TYPED");
    expectAgree(model, "typed while filling");
    runUntil([&] { return !controller->filling(); }, [&] { expectAgree(model, "filling"); });
    if (HasFatalFailure()) return;
    drainEvents();
    expectAgree(model, "filled");
    type("!");
    drainEvents();
    model.insert(caret + 5, "!");
    expectAgree(model, "typed once the fill is done");
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace corvelo
