// A document of any length in one scrolling view: a short one shown whole; a long one cut
// between frames from its start, only the parts near the view built, its end reached by
// scrolling, and every part showing its own bytes of the text, its notes numbered as in the
// whole and a select-all covering all of it.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lib/markdown_renderer/long_markdown_view.h"
#include "lib/markdown_renderer/markdown_generator.h"
#include "lib/markdown_renderer/markdown_view.h"
#include "tests/markdown_renderer/exported_notes.h"

namespace corvelo::markdown {
namespace {

class LongMarkdownViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    Gtk::Main::init_gtkmm_internals();
    window = std::make_unique<Gtk::OffscreenWindow>();
    view = Gtk::make_managed<LongMarkdownView>();
    view->set_size_request(600, 400);
    window->add(*view);
    window->show_all();
  }
  void TearDown() override { window.reset(); }
  void settle() {
    for (int round = 0; round < 20; ++round) {
      for (int i = 0; i < 10000 && Gtk::Main::events_pending(); ++i) Gtk::Main::iteration(false);
      window->check_resize();
    }
  }
  // Scrolls from the top to the end a page at a time and shows `visit` every part once, while
  // it is built.
  void visitEveryPart(const std::function<void(size_t index, MarkdownView& part)>& visit) {
    std::set<size_t> visited;
    auto adjustment = view->column().adjustment();
    adjustment->set_value(0);
    settle();
    for (int page = 0; page < 5000; ++page) {
      const auto [first, end] = view->column().builtRange();
      for (size_t index = first; index < end; ++index)
        if (MarkdownView* part = view->partView(index); part && visited.insert(index).second)
          visit(index, *part);
      if (adjustment->get_value() + adjustment->get_page_size() >= adjustment->get_upper()) break;
      adjustment->set_value(adjustment->get_value() + adjustment->get_page_size());
      settle();
    }
    EXPECT_EQ(visited.size(), view->partCount()) << "every part was built on the way";
  }
  void cutWhole() {
    while (!view->fullyCut()) Gtk::Main::iteration(false);
    settle();
  }
  // Numbered paragraphs of about `bytes` in all.
  static std::string numberedParagraphs(size_t bytes) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i)
      text += "Paragraph " + std::to_string(i) + " of a long document, with some words.\n\n";
    return text;
  }

  std::unique_ptr<Gtk::OffscreenWindow> window;
  LongMarkdownView* view = nullptr;
};

TEST_F(LongMarkdownViewTest, AShortDocumentIsOneView) {
  const std::string text = "# Title\n\nSome *text* and [a link][1].\n\n[1]: https://example.com\n";
  view->setMarkdown(text);
  settle();
  ASSERT_EQ(view->partCount(), 1u);
  ASSERT_NE(view->partView(0), nullptr);
  EXPECT_EQ(view->partView(0)->markdown(), text);
  EXPECT_TRUE(view->fullyCut());
}

TEST_F(LongMarkdownViewTest, ALongDocumentShowsItsStartAtOnceAndItsEndWhenScrolledTo) {
  const std::string text = numberedParagraphs(6 << 20);
  view->setMarkdown(text);
  // The first slice is cut in the call: the first page needs no further turn of the loop.
  EXPECT_GT(view->partCount(), 1u);
  EXPECT_FALSE(view->fullyCut()) << "the rest is cut between frames";
  settle();
  while (!view->fullyCut()) Gtk::Main::iteration(false);
  settle();
  ASSERT_NE(view->partView(0), nullptr);
  EXPECT_EQ(view->partView(0)->markdown(), text.substr(0, view->partView(0)->markdown().size()));
  EXPECT_LT(view->column().builtCount(), 40u) << "only the parts near the view are built";
  view->column().scrollToEnd();
  settle();
  const size_t last = view->partCount() - 1;
  ASSERT_NE(view->partView(last), nullptr);
  const std::string& shown = view->partView(last)->markdown();
  ASSERT_LE(shown.size(), text.size());
  EXPECT_EQ(shown, text.substr(text.size() - shown.size())) << "the last part ends the text";
  EXPECT_EQ(view->partView(0), nullptr) << "the start far above is let go";
  EXPECT_LT(view->column().builtCount(), 40u);
}

TEST_F(LongMarkdownViewTest, ANewTextReplacesEveryPartOfTheOld) {
  view->setMarkdown(numberedParagraphs(1 << 20));
  settle();
  const std::string shorter = "Only this now.\n";
  view->setMarkdown(shorter);
  settle();
  ASSERT_EQ(view->partCount(), 1u);
  ASSERT_NE(view->partView(0), nullptr);
  EXPECT_EQ(view->partView(0)->markdown(), shorter);
}

// Parts are parsed alone, yet a reference link and a note in one find their definitions at the
// end of the text, as in the export.
TEST_F(LongMarkdownViewTest, ReferenceLinksAndNotesFindTheirDefinitionsInOtherParts) {
  std::string text, definitions;
  for (int i = 0; text.size() < 93 * 1024; ++i) {
    const std::string n = std::to_string(i);
    text += "Paragraph " + n + " has a [reference link][r" + n + "] and a note[^n" + n + "].\n\n";
    definitions += "[r" + n + "]: https://example.com/" + n + "\n[^n" + n + "]: Note " + n + ".\n";
  }
  text += definitions;
  view->setMarkdown(text);
  while (!view->fullyCut()) Gtk::Main::iteration(false);
  settle();
  ASSERT_GT(view->partCount(), 1u);
  MarkdownView* first = view->partView(0);
  ASSERT_NE(first, nullptr);
  first->selectAll();
  const std::string shown = first->selectedText();
  EXPECT_NE(shown.find("Paragraph 0 has a reference link"), std::string::npos)
      << shown.substr(0, 200);
  EXPECT_EQ(shown.find("[r0]"), std::string::npos) << "no link left as its source";
  EXPECT_EQ(shown.find("[^n0]"), std::string::npos) << "no note left as its source";
}

// Where a long document's notes are defined: all after their references, all before them, or
// each beside a paragraph, so that some come before their first reference and some after.
enum class Definitions { atTheEnd, atTheStart, besideParagraphs };

// About 93 KB of paragraphs that refer to 300 notes in an order of their own, each note several
// times, with references to notes never defined, references in code that are none, and
// definitions that nothing refers to.
std::string documentWithNotes(Definitions where) {
  constexpr int kNotes = 300;
  const auto definition = [](int note) {
    return "[^c" + std::to_string(note) + "]: Note on c" + std::to_string(note) + ".\n\n";
  };
  std::string body, definitions;
  for (int note = 0; note < kNotes; ++note) definitions += definition(note);
  for (int spare = 0; spare < 20; ++spare)
    definitions += "[^spare" + std::to_string(spare) + "]: Nothing refers to this.\n\n";
  for (int i = 0; body.size() < 93 * 1024; ++i) {
    const std::string note = "c" + std::to_string(i * 7 % kNotes);
    body += "Paragraph " + std::to_string(i) + " of the text. See " + note + ":[^" + note + "].";
    if (i % 10 == 3) body += " Never defined: [^u" + std::to_string(i) + "].";
    if (i % 13 == 5) body += " In code: `[^c" + std::to_string((i * 11 + 150) % kNotes) + "]`.";
    body += "\n\n";
    if (i % 97 == 40)
      body += "```\nfenced [^c" + std::to_string((i * 3 + 200) % kNotes) + "] code\n```\n\n";
    if (where == Definitions::besideParagraphs && i < kNotes) body += definition((i * 13 + 5) % kNotes);
  }
  switch (where) {
    case Definitions::atTheEnd: return body + definitions;
    case Definitions::atTheStart: return definitions + body;
    case Definitions::besideParagraphs: return body;
  }
  return body;
}

class LongDocumentNotes : public LongMarkdownViewTest,
                          public ::testing::WithParamInterface<Definitions> {};

// The parts of a long document are parsed alone, yet it reads as the export: each reference
// shows the number its note has in the whole document, and one notes section at the end lists
// every note referred to, in that order, with its number.
TEST_P(LongDocumentNotes, AreNumberedAndGatheredAsInTheExport) {
  const std::string text = documentWithNotes(GetParam());
  const ExportedNotes exported = exportedNotes(text);
  ASSERT_EQ(exported.numbers.size(), 300u);
  ASSERT_EQ(exported.section.size(), 300u);
  view->setMarkdown(text);
  cutWhole();
  ASSERT_GT(view->textPartCount(), 10u);
  ASSERT_GT(view->partCount(), view->textPartCount()) << "the notes section follows the text";
  const std::regex reference("See (c[0-9]+):([0-9]+)\\.");
  std::set<std::string> referenced;
  std::vector<std::pair<int, std::string>> notes;
  size_t undefinedShown = 0;
  visitEveryPart([&](size_t index, MarkdownView& part) {
    const std::string& shown = part.document().plainText();
    if (index >= view->textPartCount()) {
      for (auto& note : notesShownBy(part)) notes.push_back(std::move(note));
      return;
    }
    EXPECT_EQ(shown.find("Note on"), std::string::npos) << "part " << index << " shows notes";
    for (std::sregex_iterator at(shown.begin(), shown.end(), reference), end; at != end; ++at) {
      const std::string label = (*at)[1];
      ASSERT_TRUE(exported.numbers.contains(label)) << label;
      EXPECT_EQ(std::stoi((*at)[2]), exported.numbers.at(label)) << label << " in part " << index;
      referenced.insert(label);
    }
    for (size_t at = shown.find("Never defined: [^u"); at != std::string::npos;
         at = shown.find("Never defined: [^u", at + 1))
      ++undefinedShown;
  });
  size_t undefinedWritten = 0;
  for (size_t at = text.find("Never defined: [^u"); at != std::string::npos;
       at = text.find("Never defined: [^u", at + 1))
    ++undefinedWritten;
  EXPECT_EQ(undefinedShown, undefinedWritten) << "a note never defined stays its source";
  EXPECT_EQ(referenced.size(), exported.numbers.size()) << "every reference was seen";
  ASSERT_EQ(notes.size(), exported.section.size());
  for (size_t i = 0; i < notes.size(); ++i) {
    EXPECT_EQ(notes[i].first, static_cast<int>(i) + 1);
    EXPECT_EQ(notes[i].second.rfind("Note on " + exported.section[i] + ".", 0), 0u)
        << "note " << i + 1 << ": " << notes[i].second;
  }
}

INSTANTIATE_TEST_SUITE_P(Definitions, LongDocumentNotes,
                         ::testing::Values(Definitions::atTheEnd, Definitions::atTheStart,
                                           Definitions::besideParagraphs));

// A note's text reads whole in the notes at the end: lines it is wrapped in, and paragraphs
// of its own indented after a blank line; what stands after the note is not its text.
TEST_F(LongMarkdownViewTest, ANotesWrappedLinesAndParagraphsReadInTheNotesAtTheEnd) {
  std::string text;
  for (int i = 0; text.size() < 70 * 1024; ++i)
    text += "Paragraph " + std::to_string(i) + " of words before the notes.\n\n";
  text += "Wrapped[^w], two paragraphs[^p], next to another[^a], before a heading[^h].\n\n"
          "[^w]: The wrapped note's first line\n"
          "goes on in its second line.\n\n"
          "[^p]: The first paragraph of a note.\n\n"
          "    Its second paragraph, indented.\n\n"
          "[^a]: A note right above another.\n"
          "[^h]: A note right above a heading.\n"
          "# The heading after the notes\n";
  view->setMarkdown(text);
  cutWhole();
  std::vector<std::string> notes;
  std::string textShown;
  visitEveryPart([&](size_t index, MarkdownView& part) {
    if (index < view->textPartCount()) {
      textShown += part.document().plainText();
      return;
    }
    for (auto& note : notesShownBy(part)) notes.push_back(note.second);
  });
  ASSERT_EQ(notes.size(), 4u);
  struct Expected {
    size_t note;
    const char* holds;
    bool held;
  };
  for (const Expected& e : std::vector<Expected>{
           {0, "goes on in its second line", true},
           {1, "Its second paragraph, indented", true},
           {2, "A note right above a heading", false},
           {3, "The heading after the notes", false}}) {
    EXPECT_EQ(notes[e.note].find(e.holds) != std::string::npos, e.held)
        << "note " << e.note + 1 << ": " << notes[e.note];
  }
  EXPECT_NE(textShown.find("The heading after the notes"), std::string::npos);
}

// After a select-all in one part, every part shows as selected, those built later too, and a
// click in one clears them all; the copy is the whole document's.
TEST_F(LongMarkdownViewTest, SelectAllSelectsEveryPartUntilAClick) {
  view->setMarkdown(numberedParagraphs(1 << 20));
  int copies = 0;
  view->setCopyWhole([&] { ++copies; });
  cutWhole();
  ASSERT_NE(view->partView(0), nullptr);
  view->partView(0)->selectAll();
  // Up from the end until two parts are built, both after the select-all.
  view->column().scrollToEnd();
  settle();
  ASSERT_EQ(view->partView(0), nullptr) << "the start is let go";
  const auto builtParts = [&] {
    std::vector<MarkdownView*> parts;
    const auto [first, end] = view->column().builtRange();
    for (size_t index = first; index < end; ++index)
      if (MarkdownView* part = view->partView(index)) parts.push_back(part);
    return parts;
  };
  auto adjustment = view->column().adjustment();
  for (int step = 0; step < 400 && builtParts().size() < 2; ++step) {
    adjustment->set_value(adjustment->get_value() - 40);
    settle();
  }
  const std::vector<MarkdownView*> parts = builtParts();
  ASSERT_GE(parts.size(), 2u);
  for (MarkdownView* part : parts) {
    const std::string start = part->document().plainText().substr(0, 40);
    EXPECT_EQ(part->selectedText().rfind(start, 0), 0u) << start;
  }
  parts.back()->copySelection();
  EXPECT_EQ(copies, 1) << "the copy is the whole document's";
  // A click in one part.
  MarkdownDocument& clicked = parts.back()->document();
  GdkEvent* press = gdk_event_new(GDK_BUTTON_PRESS);
  press->button.window = GDK_WINDOW(g_object_ref(clicked.get_window()->gobj()));
  press->button.button = 1;
  press->button.x = press->button.y = 4;
  gdk_event_set_device(press, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_widget_event(GTK_WIDGET(clicked.gobj()), press);
  gdk_event_free(press);
  for (MarkdownView* part : parts) EXPECT_EQ(part->selectedText(), "") << "cleared in every part";
  adjustment->set_value(0);
  settle();
  ASSERT_NE(view->partView(0), nullptr);
  EXPECT_EQ(view->partView(0)->selectedText(), "") << "built again after the click: not selected";
}

// A numbered list cut into parts counts on across them: item 954 of a list of "1." items is
// number 954.
TEST_F(LongMarkdownViewTest, ANumberedListCountsOnAcrossParts) {
  std::string text = "# A long list\n\n";
  for (int i = 1; i <= 2000; ++i)
    text += "1. Item " + std::to_string(i) + " of a long numbered list\n";
  text += "\nAfter the list.\n\n";
  while (text.size() < 96 * 1024) text += "More words after the list.\n\n";
  view->setMarkdown(text);
  cutWhole();
  size_t checked = 0;
  visitEveryPart([&](size_t index, MarkdownView& part) {
    const std::string& markdown = part.markdown();
    const size_t item = markdown.find(". Item ");
    if (index == 0 || item == std::string::npos || item > 5) return;
    EXPECT_EQ(std::stoi(markdown.substr(0, item)), std::stoi(markdown.substr(item + 7)))
        << markdown.substr(0, 40);
    ++checked;
  });
  EXPECT_GE(checked, 3u) << "parts that begin inside the list";
}

// A new config (a switch of the theme) builds the parts again where the reader is.
TEST_F(LongMarkdownViewTest, ANewConfigKeepsTheReadingPlace) {
  view->setMarkdown(numberedParagraphs(2 << 20));
  while (!view->fullyCut()) Gtk::Main::iteration(false);
  settle();
  auto adjustment = view->column().adjustment();
  adjustment->set_value(adjustment->get_upper() / 2);
  settle();
  const double place = adjustment->get_value();
  ASSERT_GT(place, 0);
  view->setConfig(std::make_shared<MarkdownConfig>());
  settle();
  EXPECT_NEAR(adjustment->get_value(), place, 1) << "not thrown back to the top";
}

}  // namespace
}  // namespace corvelo::markdown
