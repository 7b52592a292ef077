// Large texts in the editor's field and preview, on the main loop as the app runs it. Opening
// a stored document of 2.5, 5, 10 and 50 MB: first_frame_ms, from the click to the first frame
// that shows its first line; hold_ms, the longest the main loop went without turning (a 1 ms
// meter) until the whole text is in and laid out; busy_ms, the thread's own CPU time in that
// longest hold; full_ms, until then. The same while the user switches documents, types,
// formats and the autosave runs during the fill. Laying out one line of the field: a hex
// word of 12, 25 and 50 KB with no break point, the same length of prose, and a 240 KB word:
// layout_ms, from setting the text until the field has laid it out and drawn it. A screen
// reader's questions to the field's accessible in a document of 10 MB, and a key typed at the
// end of a word of 10 MB while the accessible tells the field's changes.
// Run under a display: xvfb-run -a build/bench/screens/markdown_editor/markdown_editor_large_text_bench
#include <benchmark/benchmark.h>
#include <gtkmm.h>

#include <chrono>
#include <functional>

#include "lib/ui/control_names.h"
#include "screens/markdown_editor/bench_editor.h"
#include "support/bench_display.h"
#include "support/loop_stall_meter.h"

namespace corvelo {
namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs the main loop until nothing is pending: what the field had queued (layout in steps,
// filling in steps, drawing) has run.
void runUntilIdle() {
  auto context = Glib::MainContext::get_default();
  while (context->pending()) context->iteration(false);
}

std::string prose(size_t bytes, const char* lineEnd) {
  const std::string sentence =
      "Some plain prose of an ordinary document, with words of every length that wrap at the "
      "width of the field, ";
  std::string text;
  size_t line = 0;
  while (text.size() < bytes) {
    text += sentence;
    if (++line % 4 == 0) text += lineEnd;
  }
  text.resize(bytes);
  return text;
}

std::string hexWord(size_t bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text(bytes, '0');
  unsigned value = 2166136261u;
  for (char& c : text) {
    value = value * 16777619u ^ 0x5Bu;
    c = kDigits[value >> 28];
  }
  return text;
}

struct Editor : bench::BenchEditor {
  Editor() { runUntilIdle(); }

  std::string seed(const std::string& content) {
    Task<std::string> made = store.run<std::string>([content](DocumentStore::Tables& tables) {
      return DocumentStore::textOf(tables.createMarkdown(content), "id");
    });
    std::string id;
    spawn([](Task<std::string> made, std::string& id) -> Task<void> { id = co_await made; }(std::move(made), id));
    bench::waitForStore(store);
    return id;
  }

  std::string stored(const std::string& id) {
    Task<std::string> read = store.run<std::string>([id](DocumentStore::Tables& tables) {
      auto row = tables.getMarkdown(id);
      return row ? DocumentStore::textOf(*row, "content") : std::string("(gone)");
    });
    std::string text;
    auto take = [](Task<std::string> read, std::string& text) -> Task<void> {
      text = co_await read;
    };
    spawn(take(std::move(read), text));
    bench::waitForStore(store);
    return text;
  }

  void open(const std::string& id) { spawn(page->state().loadMarkdown(id)); }

  // Opens the document and runs the loop until the field has drawn a frame with its text;
  // answers the milliseconds from the click.
  double openUntilDrawn(const std::string& id, const std::string& firstLine) {
    auto& field = page->field();
    bool drawn = false;
    const Clock::time_point start = Clock::now();
    auto watch = field.signal_draw().connect(
        [&](const Cairo::RefPtr<Cairo::Context>&) {
          Gtk::TextIter end = field.get_buffer()->begin();
          end.forward_to_line_end();
          if (!drawn &&
              field.get_buffer()->get_text(field.get_buffer()->begin(), end, true) == firstLine)
            drawn = true;
          return false;
        },
        false);
    open(id);
    while (!drawn && msSince(start) < 120000) Glib::MainContext::get_default()->iteration(true);
    watch.disconnect();
    return msSince(start);
  }

  // Runs the loop until the field holds the whole text and has laid it out.
  void finish() {
    bench::waitForStore(store);
    runUntilIdle();
  }
};

// A document of `bytes` whose first line names it.
std::string document(const std::string& name, size_t bytes) {
  return "# " + name + "\n\n" + prose(bytes - name.size() - 4, "\n\n");
}

// The sizes of the large documents, in KB.
void largeSizes(benchmark::internal::Benchmark* bench) {
  bench->Arg(2560)->Arg(5120)->Arg(10240)->Arg(51200)->Unit(benchmark::kMillisecond)->Iterations(1);
}

// Opens the stored text whose first line is `firstLine` and measures it into the counters.
void measureOpen(benchmark::State& state, const std::string& text, const std::string& firstLine) {
  if (!bench::openDisplay()) return state.SkipWithError("no display");
  Editor editor;
  const std::string small = editor.seed("a short one");
  const std::string large = editor.seed(text);
  double firstFrame = 0, hold = 0, busy = 0, full = 0;
  for (auto _ : state) {
    editor.open(small);
    editor.finish();
    bench::LoopStallMeter meter;
    const Clock::time_point start = Clock::now();
    firstFrame = std::max(firstFrame, editor.openUntilDrawn(large, firstLine));
    editor.finish();
    full = std::max(full, msSince(start));
    hold = std::max(hold, meter.longestMs());
    busy = std::max(busy, meter.longestBusyMs());
    if (editor.page->state().currentContent().size() != text.size())
      state.SkipWithError("not opened whole");
  }
  state.counters["first_frame_ms"] = firstFrame;
  state.counters["hold_ms"] = hold;
  state.counters["busy_ms"] = busy;
  state.counters["full_ms"] = full;
}

void BM_OpenLargeDocument(benchmark::State& state) {
  measureOpen(state, document("Large", static_cast<size_t>(state.range(0)) * 1024), "# Large");
}
BENCHMARK(BM_OpenLargeDocument)->Apply(largeSizes);

// A document whose second line is one unbroken word of 1 MB (a hex dump, a base64 blob), or one
// paragraph of 2 MB of ordinary words without a line break.
void BM_OpenLongLine(benchmark::State& state) {
  const bool word = state.range(0) == 0;
  measureOpen(state,
              "# Long\n" + (word ? hexWord(1024 * 1024) : prose(2048 * 1024, "")) + "\nlast line\n",
              "# Long");
}
BENCHMARK(BM_OpenLongLine)
    ->ArgName("prose")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Another large document opened while the first one still fills, then the first one again:
// first_frame_ms of each switch, the longest hold, and whether each document kept its text.
void BM_SwitchWhileFilling(benchmark::State& state) {
  if (!bench::openDisplay()) return state.SkipWithError("no display");
  Editor editor;
  const size_t bytes = static_cast<size_t>(state.range(0)) * 1024;
  const std::string first = editor.seed(document("First", bytes));
  const std::string second = editor.seed(document("Second", bytes));
  double firstFrame = 0, hold = 0, busy = 0;
  for (auto _ : state) {
    editor.openUntilDrawn(first, "# First");
    bench::LoopStallMeter meter;
    firstFrame = std::max(firstFrame, editor.openUntilDrawn(second, "# Second"));
    firstFrame = std::max(firstFrame, editor.openUntilDrawn(first, "# First"));
    editor.finish();
    hold = std::max(hold, meter.longestMs());
    busy = std::max(busy, meter.longestBusyMs());
  }
  if (editor.page->state().currentContent() != document("First", bytes) ||
      editor.page->state().isLoading() || editor.stored(second) != document("Second", bytes))
    state.SkipWithError("a document lost its text");
  state.counters["first_frame_ms"] = firstFrame;
  state.counters["hold_ms"] = hold;
  state.counters["busy_ms"] = busy;
}
BENCHMARK(BM_SwitchWhileFilling)->Apply(largeSizes);

// What the user does while a large document is still filling and after: a keystroke at the
// top, the autosave it starts, a word made bold from the toolbar and its autosave, switching
// to another document with the autosave pending. hold_ms is the longest hold over all of it;
// the stored text is checked whole.
void BM_EditWhileFilling(benchmark::State& state) {
  if (!bench::openDisplay()) return state.SkipWithError("no display");
  Editor editor;
  const size_t bytes = static_cast<size_t>(state.range(0)) * 1024;
  const std::string other = editor.seed("another one");
  double hold = 0, busy = 0, keystroke = 0, autosave = 0, format = 0;
  auto& field = editor.page->field();
  auto buffer = field.get_buffer();
  auto timed = [&](double& longest, auto action) {
    const Clock::time_point start = Clock::now();
    action();
    field.get_window(Gtk::TEXT_WINDOW_TEXT)->process_updates(true);
    longest = std::max(longest, msSince(start));
  };
  for (auto _ : state) {
    const std::string large = editor.seed(document("Large", bytes));
    editor.openUntilDrawn(large, "# Large");
    bench::LoopStallMeter meter;
    field.grab_focus();
    buffer->place_cursor(buffer->get_iter_at_offset(2));
    timed(keystroke, [&] { buffer->insert_interactive_at_cursor("x", true); });
    timed(autosave, [&] { editor.page->state().flush(); });
    Glib::MainContext::get_default()->iteration(false);
    buffer->select_range(buffer->get_iter_at_offset(2), buffer->get_iter_at_offset(8));
    timed(format, [&] { editor.page->state().handleFormat("**", "**"); });
    timed(autosave, [&] { editor.page->state().flush(); });
    buffer->place_cursor(buffer->get_iter_at_offset(1));
    timed(keystroke, [&] { buffer->insert_interactive_at_cursor("y", true); });
    editor.open(other);
    editor.finish();
    hold = std::max(hold, meter.longestMs());
    busy = std::max(busy, meter.longestBusyMs());
    std::string expected = document("Large", bytes);
    expected.replace(2, 5, "**xLarge**");
    expected.insert(1, "y");
    if (editor.stored(large) != expected)
      state.SkipWithError("the stored text is not the edited one");
  }
  state.counters["hold_ms"] = hold;
  state.counters["busy_ms"] = busy;
  state.counters["keystroke_ms"] = keystroke;
  state.counters["autosave_ms"] = autosave;
  state.counters["format_ms"] = format;
}
BENCHMARK(BM_EditWhileFilling)->Apply(largeSizes);

// Prose in which every paragraph refers to a note of its own, defined below it, and to one
// of the notes before it.
std::string proseWithNotes(size_t bytes) {
  std::string text;
  for (int note = 0; text.size() < bytes; ++note) {
    const std::string label = std::to_string(note), earlier = std::to_string(note / 2);
    text += prose(300, "") + " A note[^n" + label + "], an earlier one[^n" + earlier + "].\n\n[^n" +
            label + "]: The note of paragraph " + label + ".\n\n";
  }
  text.resize(bytes);
  return text;
}

// The preview of a stored document of 2.5, 5 and 10 MB: first_frame_ms, from the switch to
// the first frame of the preview with text in it; hold_ms and busy_ms as above, until the whole
// text is cut and the loop idle (full_ms).
void measurePreview(benchmark::State& state, const std::string& text) {
  if (!bench::openDisplay()) return state.SkipWithError("no display");
  Editor editor;
  const size_t bytes = text.size();
  const std::string large = editor.seed(text);
  editor.open(large);
  bench::waitForStore(editor.store);
  runUntilIdle();
  auto* preview =
      ui::findControl<markdown::LongMarkdownView>(*editor.page, "markdown_editor.preview");
  if (!preview) return state.SkipWithError("no preview");
  double firstFrame = 0, hold = 0, busy = 0, full = 0;
  for (auto _ : state) {
    preview->setMarkdown("");  // each round previews the document afresh
    runUntilIdle();
    bool drawnWithText = false;
    Clock::time_point start;
    auto drawn = preview->signal_draw().connect(
        [&](const Cairo::RefPtr<Cairo::Context>&) {
          if (!drawnWithText && preview->partView(0)) {
            drawnWithText = true;
            firstFrame = std::max(firstFrame, msSince(start));
          }
          return false;
        },
        false);
    {
      bench::LoopStallMeter meter;
      start = Clock::now();
      editor.page->state().toggleEditMode();
      while ((!drawnWithText || !preview->fullyCut()) && msSince(start) < 60000)
        Glib::MainContext::get_default()->iteration(true);
      runUntilIdle();
      full = std::max(full, msSince(start));
      hold = std::max(hold, meter.longestMs());
      busy = std::max(busy, meter.longestBusyMs());
    }
    drawn.disconnect();
    editor.page->state().toggleEditMode();
    runUntilIdle();
    if (preview->markdown().size() != bytes) state.SkipWithError("not previewed whole");
  }
  state.counters["first_frame_ms"] = firstFrame;
  state.counters["hold_ms"] = hold;
  state.counters["busy_ms"] = busy;
  state.counters["full_ms"] = full;
}
void previewSizes(benchmark::internal::Benchmark* bench) {
  bench->Arg(2560)->Arg(5120)->Arg(10240)->Unit(benchmark::kMillisecond)->Iterations(2);
}

void BM_PreviewLargeDocument(benchmark::State& state) {
  measurePreview(state, prose(static_cast<size_t>(state.range(0)) * 1024, "\n\n"));
}
BENCHMARK(BM_PreviewLargeDocument)->Apply(previewSizes);

// The same with a note in every paragraph: the notes are numbered as the text is cut.
void BM_PreviewDocumentWithNotes(benchmark::State& state) {
  measurePreview(state, proseWithNotes(static_cast<size_t>(state.range(0)) * 1024));
}
BENCHMARK(BM_PreviewDocumentWithNotes)->Apply(previewSizes);

// One numbered list the length of the document, previewed and then taken to its end:
// end_hold_ms, the longest turn of the main loop from the jump until the parts there are
// built (each goes on with the list's numbers).
void BM_PreviewLongNumberedListAtItsEnd(benchmark::State& state) {
  if (!bench::openDisplay()) return state.SkipWithError("no display");
  std::string text;
  for (int item = 1; text.size() < static_cast<size_t>(state.range(0)) * 1024; ++item)
    text += std::to_string(item) + ". an item of the long list\n";
  Editor editor;
  editor.open(editor.seed(text));
  bench::waitForStore(editor.store);
  runUntilIdle();
  auto* preview =
      ui::findControl<markdown::LongMarkdownView>(*editor.page, "markdown_editor.preview");
  if (!preview) return state.SkipWithError("no preview");
  editor.page->state().toggleEditMode();
  const auto start = Clock::now();
  while (!preview->fullyCut() && msSince(start) < 60000)
    Glib::MainContext::get_default()->iteration(true);
  runUntilIdle();
  double endHold = 0;
  for (auto _ : state) {
    preview->column().adjustment()->set_value(0);
    runUntilIdle();
    bench::LoopStallMeter meter;
    preview->column().scrollToEnd();
    runUntilIdle();
    endHold = std::max(endHold, meter.longestMs());
  }
  state.counters["end_hold_ms"] = endHold;
}
BENCHMARK(BM_PreviewLongNumberedListAtItsEnd)
    ->Arg(1024)->Arg(10240)->Unit(benchmark::kMillisecond)->Iterations(3);

// One line of the field laid out and drawn: the text set, then the loop run until idle.
void layOutLine(benchmark::State& state, const std::string& line) {
  if (!bench::openDisplay()) return state.SkipWithError("no display");
  Editor editor;
  auto buffer = editor.page->field().get_buffer();
  double hold = 0;
  for (auto _ : state) {
    buffer->set_text("");
    runUntilIdle();
    bench::LoopStallMeter meter;
    buffer->set_text(line);
    runUntilIdle();
    editor.window.get_window()->process_updates(true);
    hold = std::max(hold, meter.longestMs());
  }
  state.counters["hold_ms"] = hold;
}

void BM_FieldHexWord(benchmark::State& state) {
  layOutLine(state, hexWord(static_cast<size_t>(state.range(0)) * 1024));
}
BENCHMARK(BM_FieldHexWord)->Arg(12)->Arg(25)->Arg(50)->Arg(240)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_FieldProseLine(benchmark::State& state) {
  layOutLine(state, prose(static_cast<size_t>(state.range(0)) * 1024, ""));
}
BENCHMARK(BM_FieldProseLine)->Arg(12)->Arg(25)->Arg(50)->Arg(240)->Unit(benchmark::kMillisecond)->Iterations(2);

// A key typed in the middle of one line of 50 KB: a hex word (prose 0) or prose (prose 1).
// key_ms: the longest from the key to the field laid out and drawn again.
void BM_KeyInLongLine(benchmark::State& state) {
  if (!bench::openDisplay()) return state.SkipWithError("no display");
  Editor editor;
  const size_t bytes = 50 * 1024;
  const std::string line = state.range(0) == 0 ? hexWord(bytes) : prose(bytes, "");
  const std::string id = editor.seed("line one\n" + line + "\nlast line\n");
  editor.openUntilDrawn(id, "line one");
  editor.finish();
  auto buffer = editor.page->field().get_buffer();
  Gtk::TextIter middle = buffer->get_iter_at_line(1);
  middle.forward_chars(static_cast<int>(bytes / 2));
  buffer->place_cursor(middle);
  editor.page->field().grab_focus();
  double longest = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    buffer->insert_interactive_at_cursor("x", true);
    runUntilIdle();
    editor.window.get_window()->process_updates(true);
    longest = std::max(longest, msSince(start));
  }
  state.counters["key_ms"] = longest;
}
BENCHMARK(BM_KeyInLongLine)
    ->ArgName("prose")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

// A word of 1 MB pasted into a short document: paste_ms, from the paste to the field laid out
// and drawn with it (and with what `meanwhile` does after the paste); hold_ms, the longest the
// main loop went without turning meanwhile.
void measurePaste(benchmark::State& state,
                  const std::function<void(Gtk::TextBuffer&, const std::string&)>& meanwhile) {
  if (!bench::openDisplay()) return state.SkipWithError("no display");
  Editor editor;
  const std::string id = editor.seed("line one\nlast line\n");
  const std::string word = hexWord(1024 * 1024);
  double longest = 0, hold = 0;
  for (auto _ : state) {
    editor.openUntilDrawn(id, "line one");
    editor.finish();
    auto buffer = editor.page->field().get_buffer();
    buffer->place_cursor(buffer->get_iter_at_line(1));
    bench::LoopStallMeter meter;
    const Clock::time_point start = Clock::now();
    buffer->insert_interactive_at_cursor(word, true);
    meanwhile(*buffer.get(), word);
    runUntilIdle();
    editor.window.get_window()->process_updates(true);
    longest = std::max(longest, msSince(start));
    hold = std::max(hold, meter.longestMs());
  }
  state.counters["paste_ms"] = longest;
  state.counters["hold_ms"] = hold;
}

void BM_PasteLongWord(benchmark::State& state) {
  measurePaste(state, [](Gtk::TextBuffer&, const std::string&) {});
}
BENCHMARK(BM_PasteLongWord)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same word pasted again while the first still fills in: at the caret after it
// (second_at 0) or at the top (1).
void BM_SecondPasteWhileFilling(benchmark::State& state) {
  measurePaste(state, [&](Gtk::TextBuffer& buffer, const std::string& word) {
    Glib::MainContext::get_default()->iteration(false);
    if (state.range(0) == 1) buffer.place_cursor(buffer.begin());
    buffer.insert_interactive_at_cursor(word, true);
  });
}
BENCHMARK(BM_SecondPasteWhileFilling)
    ->ArgName("second_at")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// What a screen reader asks of the field's accessible in a stored document of 10 MB (prose, or
// prose with a hex word of 1 MB in it): the accessible made, the character count, the caret,
// and pieces of text read at 200 places. call_ms, the longest single answer; hold_ms as above.
void BM_AccessibleTextOfLargeDocument(benchmark::State& state) {
  if (!bench::openDisplay()) return state.SkipWithError("no display");
  Editor editor;
  const std::string text = document("Large", 10240 * 1024) +
                           (state.range(0) == 1 ? hexWord(1024 * 1024) + "\n" : std::string());
  const std::string id = editor.seed(text);
  editor.openUntilDrawn(id, "# Large");
  editor.finish();
  double call = 0, hold = 0;
  GtkWidget* field = GTK_WIDGET(editor.page->field().gobj());
  auto timed = [&](auto ask) {
    const Clock::time_point start = Clock::now();
    ask();
    call = std::max(call, msSince(start));
  };
  for (auto _ : state) {
    bench::LoopStallMeter meter;
    AtkText* accessible = nullptr;
    timed([&] { accessible = ATK_TEXT(gtk_widget_get_accessible(field)); });
    gint length = 0;
    timed([&] { length = atk_text_get_character_count(accessible); });
    timed([&] { atk_text_get_caret_offset(accessible); });
    for (gint i = 0; i < 200; ++i) {
      const gint at = static_cast<gint>(static_cast<long>(length) * i / 200);
      gint start = 0, end = 0;
      timed([&] { g_free(atk_text_get_text(accessible, at, at + 200)); });
      timed([&] {
        g_free(atk_text_get_string_at_offset(accessible, at, ATK_TEXT_GRANULARITY_LINE, &start,
                                             &end));
      });
      Glib::MainContext::get_default()->iteration(false);
    }
    runUntilIdle();
    hold = std::max(hold, meter.longestMs());
    if (length != static_cast<gint>(text.size())) state.SkipWithError("not the whole text");
  }
  state.counters["call_ms"] = call;
  state.counters["hold_ms"] = hold;
}
BENCHMARK(BM_AccessibleTextOfLargeDocument)
    ->ArgName("hex_word")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A key typed at the end of one word of 10 MB while the field's accessible tells its changes
// (as it does with an accessibility bridge loaded): notice_ms, the longest the key's insertion
// took with what it tells; key_ms, the longest until the field is laid out and drawn again.
void BM_KeyAfterLongWordWithNotices(benchmark::State& state) {
  if (!bench::openDisplay()) return state.SkipWithError("no display");
  Editor editor;
  const std::string id = editor.seed("# Word\n" + hexWord(10240 * 1024));
  editor.openUntilDrawn(id, "# Word");
  editor.finish();
  auto& field = editor.page->field();
  auto buffer = field.get_buffer();
  AtkText* accessible = ATK_TEXT(gtk_widget_get_accessible(GTK_WIDGET(field.gobj())));
  buffer->place_cursor(buffer->end());
  field.grab_focus();
  runUntilIdle();
  double notice = 0, key = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    buffer->insert_interactive_at_cursor("x", true);
    notice = std::max(notice, msSince(start));
    runUntilIdle();
    editor.window.get_window()->process_updates(true);
    key = std::max(key, msSince(start));
  }
  if (atk_text_get_caret_offset(accessible) != atk_text_get_character_count(accessible))
    state.SkipWithError("the caret is not at the end");
  state.counters["notice_ms"] = notice;
  state.counters["key_ms"] = key;
}
BENCHMARK(BM_KeyAfterLongWordWithNotices)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
}  // namespace corvelo
