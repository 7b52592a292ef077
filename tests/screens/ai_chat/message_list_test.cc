// The message list on its own: an answer of any size is drawn at its end, with only the parts
// near the view rendered; an answer that grows renders again only its last part; parts cut
// from one paragraph read on without a gap; and another conversation starts afresh at its end
// while the same one keeps the view where it is; a long answer's notes and numbered lists read
// as in the export.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <map>
#include <memory>
#include <regex>
#include <set>

#include "lib/markdown_renderer/markdown_view.h"
#include "lib/screens/ai_chat/message_list.h"
#include "tests/markdown_renderer/exported_notes.h"

namespace corvelo {
namespace {

template <typename W>
void gather(Gtk::Widget& widget, std::vector<W*>& out) {
  if (auto* match = dynamic_cast<W*>(&widget)) out.push_back(match);
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget))
    for (auto* child : container->get_children()) gather(*child, out);
}

std::string plainLines(size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i)
    text += "Line " + std::to_string(i) + " of plain words that go on for a while\n";
  return text;
}

class MessageListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    Gtk::Main::init_gtkmm_internals();
    window = std::make_unique<Gtk::OffscreenWindow>();
    list = Gtk::make_managed<MessageList>(MessageList::Actions{});
    list->set_size_request(800, 600);
    window->add(*list);
    window->show_all();
  }

  void show(const std::string& conversation, bool streaming = false) {
    list->setItems(
        conversation, 2,
        [this, streaming](size_t i) {
          if (i == 0) return MessageList::Item{"user", "You", question, false};
          return MessageList::Item{"assistant", "AI", answer, streaming};
        },
        streaming);
  }
  // Runs what is pending, then the layout of a frame (an offscreen window's frame clock keeps
  // its own pace), until neither leaves anything to do.
  void drain() {
    for (int round = 0; round < 100; ++round) {
      for (int i = 0; i < 100000 && Gtk::Main::events_pending(); ++i) Gtk::Main::iteration(false);
      gtk_container_check_resize(GTK_CONTAINER(window->gobj()));
      if (!Gtk::Main::events_pending()) break;
    }
  }
  // Of each row of the list's pixels as drawn now, how many are darker than the page.
  std::vector<size_t> inkRows() {
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, list->get_allocated_width(),
                                               list->get_allocated_height());
    auto cr = Cairo::Context::create(surface);
    cr->set_source_rgb(1, 1, 1);
    cr->paint();
    gtk_widget_draw(GTK_WIDGET(list->gobj()), cr->cobj());
    surface->flush();
    std::vector<size_t> rows(static_cast<size_t>(surface->get_height()));
    for (int y = 0; y < surface->get_height(); ++y) {
      const unsigned char* row = surface->get_data() + y * surface->get_stride();
      for (int x = 0; x < surface->get_width(); ++x)
        rows[y] += row[4 * x] + row[4 * x + 1] + row[4 * x + 2] < 3 * 160 ? 1 : 0;
    }
    return rows;
  }
  // The share of the list's pixels drawn darker than the page.
  double ink() {
    const auto rows = inkRows();
    size_t dark = 0;
    for (size_t count : rows) dark += count;
    return static_cast<double>(dark) / (static_cast<double>(list->get_allocated_width()) *
                                        static_cast<double>(rows.size()));
  }
  std::vector<markdown::MarkdownView*> views() {
    std::vector<markdown::MarkdownView*> found;
    gather(*list, found);
    return found;
  }

  std::unique_ptr<Gtk::OffscreenWindow> window;
  MessageList* list = nullptr;
  std::string question = "Write a long answer";
  std::string answer;
};

// Answers far taller than cairo can address (20 MB of short lines is about 9 M pixels), cut a
// slice at a time after they are shown: the end is drawn, with a few parts rendered, all
// placed within a few screens of the view.
TEST_F(MessageListTest, AHugeAnswerIsDrawnAtItsEnd) {
  for (const size_t size : {size_t{4} << 20, size_t{24} << 20}) {
    SCOPED_TRACE(size);
    answer = plainLines(size);
    show("conversation " + std::to_string(size));
    list->scrollToEnd();
    drain();
    if (size > size_t{20} << 20) {
      EXPECT_GT(list->adjustment()->get_upper(), 1 << 23);
    }
    EXPECT_TRUE(list->coversView());
    EXPECT_LT(list->renderedSegments(), 30u);
    const auto shown = list->shownTexts();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(answer.substr(answer.size() - shown.back().size()), shown.back())
        << "the parts rendered are the answer's end";
    for (auto* view : views()) {
      int x = 0, y = 0;
      view->translate_coordinates(*list, 0, 0, x, y);
      EXPECT_GT(y, -5 * 600);
      EXPECT_LT(y, 6 * 600);
    }
    EXPECT_GT(ink(), 0.01) << "not blank";
  }
}

// A streamed answer: each piece renders again only the last part; those before it keep their
// views and their text.
TEST_F(MessageListTest, AGrowingAnswerRendersAgainOnlyItsLastPart) {
  const std::string full = plainLines(200 << 10);
  answer = full.substr(0, 60 << 10);
  show("c", true);
  list->scrollToEnd();
  drain();
  for (size_t at = answer.size(); at < full.size(); at += 3000) {
    std::map<markdown::MarkdownView*, std::string> before;
    for (auto* view : views()) before[view] = view->markdown();
    answer = full.substr(0, at);
    show("c", true);
    drain();
    const auto after = views();
    size_t changed = 0;
    for (auto* view : after)
      if (auto kept = before.find(view); kept != before.end() && kept->second != view->markdown())
        ++changed;
    EXPECT_LE(changed, 2u) << "the last part, and the one it was cut from" << at;
    ASSERT_FALSE(list->shownTexts().empty());
    EXPECT_EQ(answer.substr(answer.size() - list->shownTexts().back().size()),
              list->shownTexts().back());
  }
  EXPECT_GT(ink(), 0.01);
}

// An answer of lines without a blank one is cut between them into parts of its own; read
// down the whole of it, the lines stand as evenly apart across the parts' borders as within
// a part (no margins of a paragraph that ended where the text did not).
TEST_F(MessageListTest, LinesCutIntoPartsReadOnWithoutAGap) {
  answer = plainLines(60 << 10);
  show("c");
  list->scrollToEnd();
  drain();
  auto adjustment = list->adjustment();
  const double end = adjustment->get_upper() - adjustment->get_page_size();
  int narrowest = INT32_MAX, widest = 0;
  size_t mostViews = 0;
  // Page by page from below the question to the end, each page its gaps between lines.
  for (double top = 100; top < end; top += adjustment->get_page_size() / 2) {
    adjustment->set_value(top);
    drain();
    mostViews = std::max(mostViews, views().size());
    const auto rows = inkRows();
    int run = -1;  // blank rows since the last inked one; -1 before the first
    for (size_t count : rows) {
      if (count > 0) {
        if (run > 0) {
          narrowest = std::min(narrowest, run);
          widest = std::max(widest, run);
        }
        run = 0;
      } else if (run >= 0) {
        ++run;
      }
    }
  }
  ASSERT_GT(mostViews, 2u) << "the question's view and the answer's in parts";
  ASSERT_LT(narrowest, INT32_MAX);
  EXPECT_LE(widest - narrowest, 3) << "gaps of " << narrowest << " to " << widest << " rows";
}

// The same conversation that grows keeps the view where the user scrolled it; another one
// with the same count of messages (and an answer that begins as the first one's) is shown
// afresh, at its end.
TEST_F(MessageListTest, AnotherConversationStartsAfreshAtItsEnd) {
  answer = plainLines(100 << 10);
  show("a");
  list->scrollToEnd();
  drain();
  auto adjustment = list->adjustment();
  adjustment->set_value(0);
  drain();
  answer += plainLines(10 << 10);
  show("a");
  drain();
  EXPECT_EQ(adjustment->get_value(), 0) << "scrolled up, the view stays";

  answer += "and more";
  show("b");
  drain();
  EXPECT_GT(adjustment->get_value(), 0);
  EXPECT_EQ(adjustment->get_value() + adjustment->get_page_size(), adjustment->get_upper());
  const auto shown = list->shownTexts();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(answer.substr(answer.size() - shown.back().size()), shown.back());
}

// About 30 KB of paragraphs with reference links and notes in an order of their own, each
// note referred to several times, with the definitions of all at the answer's end; each note
// in one line, or wrapped in two.
std::string answerWithNotesAtItsEnd(bool wrapped) {
  constexpr int kNotes = 40;
  std::string body, links, definitions;
  for (int i = 0; body.size() < 30 * 1024; ++i) {
    const std::string note = "c" + std::to_string(i * 7 % kNotes);
    body += "Paragraph " + std::to_string(i) + " with a [link][r" + std::to_string(i % kNotes) +
            "]. See " + note + ":[^" + note + "].\n\n";
  }
  for (int note = 0; note < kNotes; ++note) {
    const std::string n = std::to_string(note);
    links += "[r" + n + "]: https://example.com/" + n + "\n";
    definitions += "[^c" + n + "]: Note on c" + n + ", with words enough" +
                   (wrapped ? "\nto go on in a second line.\n" : " for a line of its own.\n");
  }
  return body + links + "\n" + definitions;
}

struct LongAnswerCase {
  const char* name;
  size_t piece;  // bytes the answer grows by while it streams; 0: shown whole
  bool wrapped;  // its notes
};

class LongAnswerNotes : public MessageListTest,
                        public ::testing::WithParamInterface<LongAnswerCase> {
 protected:
  // Looks at the answer's parts built now: a part of its text numbers its notes as the whole
  // answer does and shows none of them; the parts of its notes, below the text, show them.
  void lookAtParts() {
    double lowestText = -1e12, highestNotes = 1e12;
    const std::regex reference("See (c[0-9]+):([0-9]+)\\.");
    for (auto* view : views()) {
      const markdown::NoteNumbering* numbering = view->noteNumbering();
      if (!numbering) continue;  // the question
      int x = 0, y = 0;
      view->translate_coordinates(*list, 0, 0, x, y);
      if (numbering->showsNotes()) {
        const auto shown = markdown::notesShownBy(*view);
        if (!shown.empty()) notes[shown.front().first] = shown;
        highestNotes = std::min<double>(highestNotes, y);
        continue;
      }
      lowestText = std::max<double>(lowestText, y);
      const std::string text = view->document().plainText();
      EXPECT_EQ(text.find("Note on"), std::string::npos) << "a part lists notes: " << text;
      EXPECT_EQ(text.find("[^"), std::string::npos) << "a note left as its source: " << text;
      EXPECT_EQ(text.find("[r"), std::string::npos) << "a link left as its source: " << text;
      for (std::sregex_iterator at(text.begin(), text.end(), reference), end; at != end; ++at) {
        ASSERT_TRUE(exported.numbers.contains((*at)[1])) << (*at)[1];
        EXPECT_EQ(std::stoi((*at)[2]), exported.numbers.at((*at)[1])) << (*at)[0];
        referenced.insert((*at)[1]);
      }
    }
    EXPECT_LT(lowestText, highestNotes) << "the notes follow the text";
  }

  const std::string full = answerWithNotesAtItsEnd(GetParam().wrapped);
  const markdown::ExportedNotes exported = markdown::exportedNotes(full);
  std::set<std::string> referenced;
  std::map<int, std::vector<std::pair<int, std::string>>> notes;  // by the first one's number
};

// A long answer is parsed a part at a time, yet it reads as the export: every reference shows
// its note's number in the whole answer, no part lists notes of its own, and one list of the
// notes, in the export's order, follows the answer's text. Streamed, the parts built before
// the definitions arrived are built again.
TEST_P(LongAnswerNotes, ReadAsInTheExport) {
  ASSERT_EQ(exported.numbers.size(), 40u);
  const size_t piece = GetParam().piece;
  if (piece == 0) {
    answer = full;
    show("c");
  } else {
    for (size_t at = 0; at < full.size(); at += piece) {
      answer = full.substr(0, at);
      show("c", true);
      list->scrollToEnd();
      drain();
      for (auto* view : views()) {
        if (view->noteNumbering() && !view->noteNumbering()->showsNotes()) {
          ASSERT_EQ(view->document().plainText().find("Note on"), std::string::npos) << at;
        }
      }
    }
    answer = full;
    show("c", true);
    drain();
    show("c", false);  // the answer ends
  }
  list->scrollToEnd();
  drain();
  lookAtParts();  // those built while the answer grew, as they are now
  auto adjustment = list->adjustment();
  for (double top = 0;; top += adjustment->get_page_size() / 2) {
    adjustment->set_value(top);
    drain();
    lookAtParts();
    if (top >= adjustment->get_upper() - adjustment->get_page_size()) break;
  }
  EXPECT_EQ(referenced.size(), exported.numbers.size()) << "every reference was seen";
  std::vector<std::pair<int, std::string>> listed;
  for (auto& [first, part] : notes) listed.insert(listed.end(), part.begin(), part.end());
  ASSERT_EQ(listed.size(), exported.section.size()) << "each note listed once";
  for (size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(listed[i].first, static_cast<int>(i) + 1);
    EXPECT_EQ(listed[i].second.rfind("Note on " + exported.section[i] + ",", 0), 0u)
        << "note " << i + 1 << ": " << listed[i].second;
    if (GetParam().wrapped) {
      EXPECT_NE(listed[i].second.find("in a second line"), std::string::npos) << listed[i].second;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shown, LongAnswerNotes,
                         ::testing::Values(LongAnswerCase{"Whole", 0, false},
                                           LongAnswerCase{"Streamed", 700, false},
                                           LongAnswerCase{"StreamedWrapped", 300, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A long numbered list of "1." items counts on across the answer's parts, shown whole or as
// it streams: item 300 is number 300, as in the export.
TEST_F(MessageListTest, ANumberedListCountsOnAcrossTheAnswersParts) {
  std::string full = "A long list:\n\n";
  for (int i = 1; i <= 400; ++i) full += "1. Item " + std::to_string(i) + " of a long numbered list\n";
  for (const size_t piece : {full.size(), size_t{700}}) {
    SCOPED_TRACE(piece);
    for (size_t at = piece; at < full.size() + piece; at += piece) {
      answer = full.substr(0, std::min(at, full.size()));
      show("list " + std::to_string(piece), at < full.size());
      list->scrollToEnd();
      drain();
    }
    show("list " + std::to_string(piece), false);
    size_t checked = 0;
    auto adjustment = list->adjustment();
    for (double top = 0;; top += adjustment->get_page_size() / 2) {
      adjustment->set_value(top);
      drain();
      for (auto* view : views()) {
        const std::string& markdown = view->markdown();
        const size_t item = markdown.find(". Item ");
        if (item == std::string::npos || item > 5 || markdown.rfind("1. Item 1 ", 0) == 0) continue;
        EXPECT_EQ(std::stoi(markdown.substr(0, item)), std::stoi(markdown.substr(item + 7)))
            << markdown.substr(0, 40);
        ++checked;
      }
      if (top >= adjustment->get_upper() - adjustment->get_page_size()) break;
    }
    EXPECT_GE(checked, 3u) << "parts that begin inside the list";
  }
}

}  // namespace
}  // namespace corvelo
