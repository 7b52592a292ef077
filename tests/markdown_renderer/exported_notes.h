#pragma once
// How the notes of a long text read in the export, and how a part of the text shown alone
// shows them: what the tests of a text cut into parts compare.
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lib/markdown_renderer/markdown_generator.h"
#include "lib/markdown_renderer/markdown_view.h"
#include "lib/screens/markdown_editor/gfm_convert.h"

namespace corvelo::markdown {

// The export's numbers: by note label the number its references show, and the labels of its
// notes section in order.
struct ExportedNotes {
  std::map<std::string, int> numbers;
  std::vector<std::string> section;
};
inline ExportedNotes exportedNotes(const std::string& markdown) {
  ExportedNotes notes;
  const std::string html = markdownToHtml(markdown);
  const std::regex reference("href=\"#fn-([^\"]+)\"[^>]*data-footnote-ref[^>]*>([0-9]+)<");
  for (std::sregex_iterator at(html.begin(), html.end(), reference), end; at != end; ++at)
    notes.numbers.try_emplace((*at)[1], std::stoi((*at)[2]));
  const std::regex item("<li id=\"fn-([^\"]+)\"");
  for (std::sregex_iterator at(html.begin(), html.end(), item), end; at != end; ++at)
    notes.section.push_back((*at)[1]);
  return notes;
}

// The numbers and the texts of the notes a part shows, as its view builds them.
inline std::vector<std::pair<int, std::string>> notesShownBy(const MarkdownView& part) {
  std::vector<std::pair<int, std::string>> notes;
  std::function<void(const InlineSpan&)> walk = [&](const InlineSpan& span) {
    if (const auto* list = span.embed ? std::get_if<ListView>(&span.embed->view) : nullptr) {
      for (const InlineSpan& item : list->items)
        if (const auto* note = std::get_if<ListItemView>(&item.embed->view))
          notes.emplace_back(note->index + 1, note->text.plainText());
      return;
    }
    for (const InlineSpan& child : span.children) walk(child);
  };
  MarkdownGenerator().buildWidgets(
      part.markdown(), MarkdownConfig(), [&](MarkdownBlock block) { walk(block.span); },
      part.noteNumbering());
  return notes;
}

}  // namespace corvelo::markdown
