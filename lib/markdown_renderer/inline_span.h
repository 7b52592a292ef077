#pragma once
// What a span node builds: a tree of styled runs with embedded views, described without any
// widget so the model can be inspected headless. The view turns it into widgets: runs into
// Pango text, inline embeds into shapes drawn in the text, block embeds into containers.

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lib/markdown_renderer/markdown_config.h"
#include "lib/markdown_renderer/text_style.h"

namespace corvelo::markdown {

struct Embed;

struct InlineSpan {
  std::string text;
  std::optional<TextStyle> style;
  std::vector<InlineSpan> children;
  std::shared_ptr<const Embed> embed;  // set: this span is an embedded view, text unused
  std::string link;                    // a tap on this run (or embed) opens it

  static InlineSpan run(std::string text, std::optional<TextStyle> style = std::nullopt) {
    InlineSpan s;
    s.text = std::move(text);
    s.style = std::move(style);
    return s;
  }
  static InlineSpan group(std::vector<InlineSpan> children,
                          std::optional<TextStyle> style = std::nullopt) {
    InlineSpan s;
    s.children = std::move(children);
    s.style = std::move(style);
    return s;
  }
  template <typename View>
  static InlineSpan embedded(View view);

  // The text of every run below, embeds left out.
  std::string plainText() const;
};

// A heading with a rule under it (levels 1 to 3).
struct HeadingView {
  InlineSpan text;
  HeadingDivider divider;
  Insets padding;
};

enum class BulletShape { disc, circle, square };

struct ListItemView {
  enum class MarkerKind { ordered, bullet, checkbox };
  MarkerKind marker = MarkerKind::bullet;
  int index = 0;                     // ordered: shows index + 1 and "."
  int widestNumber = 0;              // ordered: the list's number that takes the most room
  BulletShape bullet = BulletShape::disc;
  std::optional<Argb> markerColor;   // none: the ambient colour
  double bulletTop = 0;              // bullet: space above the dot
  TextStyle numberStyle;             // ordered: the number's style
  InlineSpan checkbox;               // checkbox: the box's run
  InlineSpan text;
  double markerWidth = 32;
  double marginBottom = 4;
};

struct ListView {
  std::vector<InlineSpan> items;  // each holds one ListItemView (or other children's runs)
  double spaceAbove = 4;
};

enum class CellAlign { none, left, center, right };

struct TableCellView {
  InlineSpan text;
  Insets padding;
  CellAlign align = CellAlign::none;  // header cells: their column's, centred when it has none
};

struct TableView {
  int headRows = 0;
  int columns = 0;
  // Body rows have exactly `columns` slots; an empty slot is none.
  std::vector<std::vector<std::optional<TableCellView>>> rows;
  std::optional<Argb> borderColor;  // none: grey 0xFF9E9E9E
};

struct AlignedView {
  InlineSpan text;
  CellAlign align;
};

struct BlockquoteView {
  InlineSpan content;
  BlockquoteConfig config;
};

struct HrView {
  HrConfig config;
};

struct CodeBlockView {
  std::string code;      // as the parser gave it (what the copy button copies)
  std::string language;  // the highlighter's language and the label
  std::optional<TextStyle> style;  // the block's own style, put over the theme's
  std::shared_ptr<const PreConfig> config;
  // The code as shown: trimmed as a whole.
  std::string trimmedCode() const;
  // The lines as shown: the trimmed code split into lines, each without its trailing blanks.
  std::vector<std::string> lineTexts() const;
  // The highlighted runs of every line. Highlighting costs far more than laying the lines
  // out, so a view shows the plain lines first and asks for these when it first draws.
  std::vector<InlineSpan> lines() const;
};

struct FormulaView {
  std::string tex;
  std::string source;  // the whole match, shown in red when the formula does not typeset
  bool display = false;
  TextStyle style;
};

struct ImageView {
  std::string src;
  std::string alt;
  bool inLink = false;    // the link takes the tap, no viewer
  TextStyle errorStyle;   // for the alt text after the broken-image icon
  double errorIconSize = 16 * 1.2;
};

struct CheckboxView {
  bool checked = false;
  double top = 0;
};

struct Embed {
  using View = std::variant<HeadingView, ListView, ListItemView, TableView, AlignedView,
                            BlockquoteView, HrView, CodeBlockView, FormulaView, ImageView,
                            CheckboxView>;
  View view;
  // Block embeds take the full width on lines of their own; the others sit in the text.
  bool isBlock() const;
};

template <typename View>
InlineSpan InlineSpan::embedded(View view) {
  InlineSpan s;
  s.embed = std::make_shared<const Embed>(Embed{std::move(view)});
  return s;
}

}  // namespace corvelo::markdown
