/*
 * Highlights code on an off-screen GtkSourceBuffer and reads the result back line by line as
 * HiNodes. A generated style scheme gives each GtkSourceView style in kStyleClasses its own
 * colour, so classOfTag() can turn a highlighting tag back into a class name from its colour
 * alone. highlightLines() fills a buffer kept per language, forces highlighting, reads every line
 * and empties the buffer again. GrowingHighlighter keeps a buffer of its own, appends to it when
 * the text only grew, and reads back just the lines asked for. Without a grammar, a scheme or
 * valid UTF-8, both give unhighlighted lines.
 */
#include "lib/markdown_renderer/source_highlighting.h"

#include <glib/gstdio.h>
#include <gtksourceview/gtksource.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cctype>
#include <map>
#include <string_view>
#include <utility>


namespace corvelo::markdown {

namespace {

GtkSourceLanguageManager* languageManager() { return gtk_source_language_manager_get_default(); }

// GtkSourceView's default styles and the class names of our highlighting style they stand for.
constexpr std::array<std::pair<const char*, const char*>, 36> kStyleClasses = {{
    {"def:comment", "comment"},
    {"def:doc-comment", "comment"},
    {"def:doc-comment-element", "doctag"},
    {"def:shebang", "meta"},
    {"def:constant", "literal"},
    {"def:boolean", "literal"},
    {"def:special-constant", "literal"},
    {"def:character", "string"},
    {"def:string", "string"},
    {"def:special-char", "symbol"},
    {"def:number", "number"},
    {"def:floating-point", "number"},
    {"def:decimal", "number"},
    {"def:base-n-integer", "number"},
    {"def:identifier", "variable"},
    {"def:function", "title"},
    {"def:builtin", "built_in"},
    {"def:statement", "keyword"},
    {"def:keyword", "keyword"},
    {"def:reserved", "keyword"},
    {"def:type", "type"},
    {"def:preprocessor", "meta"},
    {"def:note", "doctag"},
    {"def:underlined", "link"},
    {"def:net-address", "link"},
    {"def:link-destination", "link"},
    {"def:link-text", "string"},
    {"def:heading", "section"},
    {"def:emphasis", "emphasis"},
    {"def:strong-emphasis", "strong"},
    {"def:insertion", "addition"},
    {"def:deletion", "deletion"},
    {"def:list-marker", "bullet"},
    {"def:inline-code", "code"},
    {"def:preformatted-section", "code"},
    {"def:error", "deletion"},
}};

// A style scheme that gives every style above its own foreground colour, so the colour of a
// highlighting tag tells which style (and so which class) it stands for.
GtkSourceStyleScheme* classScheme() {
  // Built once per process. The XML goes to a fresh temporary directory because a scheme manager
  // loads schemes only from files on its search path. The scheme is reffed so it outlives the
  // manager, and the file and directory are removed again. Any failure leaves the scheme null, and
  // callers then give plain lines.
  static GtkSourceStyleScheme* scheme = [] {
    // Text tags need GDK's colour types, which nothing registers when no display was opened.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    g_type_ensure(GDK_TYPE_RGBA);
    g_type_ensure(GDK_TYPE_COLOR);
    G_GNUC_END_IGNORE_DEPRECATIONS
    std::string xml =
        "<?xml version=\"1.0\"?>\n<style-scheme id=\"corvelo-classes\" name=\"corvelo-classes\" "
        "version=\"1.0\">\n";
    for (size_t i = 0; i < kStyleClasses.size(); ++i) {
      char colour[16];
      // Entry i gets blue i + 1 with red and green zero, so def:comment (i = 0) is #000001 and
      // def:error (i = 35) is #000024. Blue 0 is never used, so a black tag names no class.
      g_snprintf(colour, sizeof colour, "#0000%02x", static_cast<unsigned>(i + 1));
      xml += std::string("  <style name=\"") + kStyleClasses[i].first + "\" foreground=\"" +
             colour + "\"/>\n";
    }
    xml += "</style-scheme>\n";
    GtkSourceStyleScheme* found = nullptr;
    if (gchar* dir = g_dir_make_tmp("corvelo-highlight-XXXXXX", nullptr)) {
      gchar* path = g_build_filename(dir, "corvelo-classes.xml", nullptr);
      if (g_file_set_contents(path, xml.data(), static_cast<gssize>(xml.size()), nullptr)) {
        GtkSourceStyleSchemeManager* manager = gtk_source_style_scheme_manager_new();
        const gchar* paths[] = {dir, nullptr};
        gtk_source_style_scheme_manager_set_search_path(manager, const_cast<gchar**>(paths));
        found = gtk_source_style_scheme_manager_get_scheme(manager, "corvelo-classes");
        if (found) g_object_ref(found);
        g_object_unref(manager);
      }
      g_remove(path);
      g_rmdir(dir);
      g_free(path);
      g_free(dir);
    }
    return found;
  }();
  return scheme;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return text;
}

const char* classOfTag(GtkTextTag* tag) {
  // Asked at every tag change of every line: the answer is kept on the tag.
  static const GQuark known = g_quark_from_static_string("corvelo-highlight-class");
  // The cached value is 0 while the tag was never looked at, index + 1 for a class tag and -1 for
  // any other tag.
  const auto kept = reinterpret_cast<intptr_t>(g_object_get_qdata(G_OBJECT(tag), known));
  if (kept != 0) return kept > 0 ? kStyleClasses[kept - 1].second : nullptr;
  gboolean set = FALSE;
  GdkRGBA* colour = nullptr;
  g_object_get(tag, "foreground-set", &set, "foreground-rgba", &colour, nullptr);
  long index = -1;
  // Reverses the scheme's colours: #000001 gives blue 1/255, and round(blue * 255) - 1 = 0 picks
  // the first entry. A blue past the table, or black, gives no class.
  if (set && colour && colour->red == 0 && colour->green == 0) {
    index = std::lround(colour->blue * 255) - 1;
    if (index >= static_cast<long>(kStyleClasses.size())) index = -1;
  }
  if (colour) gdk_rgba_free(colour);
  g_object_set_qdata(G_OBJECT(tag), known, reinterpret_cast<gpointer>(index >= 0 ? index + 1 : -1));
  return index >= 0 ? kStyleClasses[index].second : nullptr;
}

// The class of the highest-priority highlighting tag at the iterator, or "".
std::string classAt(const GtkTextIter* at) {
  // The list is freed but not the tags, which stay with the buffer. Among tags that have a class
  // the highest priority wins, and the first of equal ones is kept.
  GSList* tags = gtk_text_iter_get_tags(at);
  std::string found;
  int best = -1;
  for (GSList* t = tags; t; t = t->next) {
    auto* tag = GTK_TEXT_TAG(t->data);
    if (const char* name = classOfTag(tag)) {
      if (gtk_text_tag_get_priority(tag) > best) {
        best = gtk_text_tag_get_priority(tag);
        found = name;
      }
    }
  }
  g_slist_free(tags);
  return found;
}

// One buffer per language, kept for the life of the process: a language's grammar is parsed
// from its file again whenever its last buffer goes.
GtkSourceBuffer* bufferFor(const std::string& id, GtkSourceLanguage* grammar,
                           GtkSourceStyleScheme* scheme) {
  // These buffers are never freed; undo is off so that replacing their text keeps no history.
  static std::map<std::string, GtkSourceBuffer*> buffers;
  auto found = buffers.find(id);
  if (found != buffers.end()) return found->second;
  GtkSourceBuffer* buffer = gtk_source_buffer_new_with_language(grammar);
  gtk_source_buffer_set_style_scheme(buffer, scheme);
  gtk_source_buffer_set_max_undo_levels(buffer, 0);
  buffers[id] = buffer;
  return buffer;
}

std::vector<HiNode> plainLine(std::string_view line) { return {HiNode{"", std::string(line), {}}}; }

// Whitespace is cut from the last node, and nodes left empty are dropped, going back until one
// keeps text; a line of only spaces ends with no nodes at all.
void rightTrim(std::vector<HiNode>& nodes) {
  while (!nodes.empty()) {
    std::string& text = nodes.back().text;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    if (!text.empty()) return;
    nodes.pop_back();
  }
}

}  // namespace

std::string sourceLanguageId(const std::string& language) {
  static const std::map<std::string, std::string> aliases = {
      {"py", "python3"},      {"python", "python3"},   {"python3", "python3"},
      {"javascript", "js"},   {"jsx", "js"},           {"node", "js"},
      {"ts", "typescript"},   {"tsx", "typescript"},   {"c++", "cpp"},
      {"cc", "cpp"},          {"cxx", "cpp"},          {"hpp", "cpp"},
      {"h", "c"},             {"bash", "sh"},          {"shell", "sh"},
      {"zsh", "sh"},          {"console", "sh"},       {"shellscript", "sh"},
      {"yml", "yaml"},        {"rs", "rust"},          {"golang", "go"},
      {"cs", "c-sharp"},      {"csharp", "c-sharp"},   {"c#", "c-sharp"},
      {"rb", "ruby"},         {"kt", "kotlin"},        {"md", "markdown"},
      {"docker", "dockerfile"}, {"make", "makefile"},  {"objective-c", "objc"},
      {"htm", "html"},        {"jsonc", "json"},       {"ps1", "powershell"},
      {"tex", "latex"},       {"vb", "vbnet"},         {"patch", "diff"},
      {"ini", "ini"},         {"toml", "toml"},
  };
  // The word is lower-cased and aliased first, so "PY" becomes "python3". A word that is not a
  // known id is tried as the extension of a file name, using the word rather than its alias.
  if (language.empty()) return "";
  GtkSourceLanguageManager* manager = languageManager();
  const std::string word = lower(language);
  auto alias = aliases.find(word);
  const std::string id = alias == aliases.end() ? word : alias->second;
  if (gtk_source_language_manager_get_language(manager, id.c_str())) return id;
  const std::string fileName = "code." + word;
  if (GtkSourceLanguage* guessed =
          gtk_source_language_manager_guess_language(manager, fileName.c_str(), nullptr))
    return gtk_source_language_get_id(guessed);
  return "";
}

namespace {

// Always gives at least one line, and a final newline gives a last empty one: "a\nb\n" gives "a",
// "b" and "". The views point into `code`, which must outlive them.
std::vector<std::string_view> splitLines(const std::string& code) {
  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    size_t end = code.find('\n', start);
    lines.push_back(std::string_view(code).substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

GtkSourceLanguage* grammarFor(const std::string& id) {
  return id.empty() ? nullptr
                    : gtk_source_language_manager_get_language(languageManager(), id.c_str());
}

// The nodes of one line of a highlighted buffer.
std::vector<HiNode> readLine(GtkTextBuffer* text, int line) {
  std::vector<HiNode> nodes;
  GtkTextIter at;
  gtk_text_buffer_get_iter_at_line(text, &at, line);
  // Walks from the line's start to its end in pieces between tag changes. Each piece takes the
  // class found at its start and is merged into the previous node when that class is the same.
  while (!gtk_text_iter_ends_line(&at)) {
    GtkTextIter next = at;
    // Step to the next tag change, but not past the line's end.
    if (!gtk_text_iter_forward_to_tag_toggle(&next, nullptr) ||
        gtk_text_iter_get_line(&next) != line) {
      next = at;
      gtk_text_iter_forward_to_line_end(&next);
    }
    // Steps one character when the iterator did not move, so the loop always advances.
    if (gtk_text_iter_equal(&next, &at)) gtk_text_iter_forward_char(&next);
    gchar* piece = gtk_text_iter_get_text(&at, &next);
    std::string className = classAt(&at);
    if (!nodes.empty() && nodes.back().className == className) nodes.back().text += piece;
    else nodes.push_back(HiNode{std::move(className), piece, {}});
    g_free(piece);
    at = next;
  }
  rightTrim(nodes);
  return nodes;
}

}  // namespace

std::vector<std::vector<HiNode>> highlightLines(const std::string& code,
                                                const std::string& language) {
  const std::vector<std::string_view> lines = splitLines(code);
  std::vector<std::vector<HiNode>> out;
  const std::string id = sourceLanguageId(language);
  GtkSourceStyleScheme* scheme = classScheme();
  GtkSourceLanguage* grammar = grammarFor(id);
  // GtkTextBuffer takes only valid UTF-8, so any other text is given back unhighlighted.
  if (!grammar || !scheme || !g_utf8_validate(code.data(), static_cast<gssize>(code.size()), nullptr)) {
    for (std::string_view line : lines) {
      out.push_back(plainLine(line));
      rightTrim(out.back());
    }
    return out;
  }

  GtkSourceBuffer* buffer = bufferFor(id, grammar, scheme);
  auto* text = GTK_TEXT_BUFFER(buffer);
  gtk_text_buffer_set_text(text, code.data(), static_cast<int>(code.size()));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(text, &start, &end);
  // GtkSourceView otherwise highlights in the background; this forces highlighting over the whole
  // text before the tags are read.
  gtk_source_buffer_ensure_highlight(buffer, &start, &end);
  for (int line = 0; line < static_cast<int>(lines.size()); ++line)
    out.push_back(readLine(text, line));
  // The buffer is emptied so the kept buffer holds no code between calls.
  gtk_text_buffer_set_text(text, "", 0);
  return out;
}

GrowingHighlighter::GrowingHighlighter(const std::string& language) {
  const std::string id = sourceLanguageId(language);
  GtkSourceLanguage* grammar = grammarFor(id);
  GtkSourceStyleScheme* scheme = classScheme();
  if (!grammar || !scheme) return;
  bufferFor(id, grammar, scheme);  // keeps the grammar loaded for the life of the process
  // The object gets a buffer of its own because its text must survive between calls, which the
  // shared per-language buffer does not keep.
  GtkSourceBuffer* buffer = gtk_source_buffer_new_with_language(grammar);
  gtk_source_buffer_set_style_scheme(buffer, scheme);
  gtk_source_buffer_set_max_undo_levels(buffer, 0);
  buffer_ = buffer;
}

GrowingHighlighter::~GrowingHighlighter() {
  if (buffer_) g_object_unref(buffer_);
}

void GrowingHighlighter::setText(const std::string& code) {
  if (code == code_) return;
  plain_ = !buffer_ || !g_utf8_validate(code.data(), static_cast<gssize>(code.size()), nullptr);
  if (!plain_) {
    auto* text = GTK_TEXT_BUFFER(buffer_);
    // Only a pure extension is appended: the old text must be non-empty and a prefix of the new
    // one, and the added tail must be valid UTF-8 on its own. For example, "int a" followed by
    // "int a;\n" inserts ";\n" at the end, so only the highlighting from the join onward is
    // redone. Any other change replaces the whole text.
    if (!code_.empty() && code.size() > code_.size() && code.compare(0, code_.size(), code_) == 0 &&
        g_utf8_validate(code.data() + code_.size(), static_cast<gssize>(code.size() - code_.size()), nullptr)) {
      GtkTextIter end;
      gtk_text_buffer_get_end_iter(text, &end);
      gtk_text_buffer_insert(text, &end, code.data() + code_.size(),
                             static_cast<int>(code.size() - code_.size()));
    } else {
      gtk_text_buffer_set_text(text, code.data(), static_cast<int>(code.size()));
    }
  }
  // The text is kept even when plain, since lines() then splits it itself.
  code_ = code;
}

std::vector<std::vector<HiNode>> GrowingHighlighter::lines(int first, int last) {
  std::vector<std::vector<HiNode>> out;
  if (plain_) {
    const std::vector<std::string_view> all = splitLines(code_);
    for (int line = first; line < last && line < static_cast<int>(all.size()); ++line) {
      out.push_back(plainLine(all[line]));
      rightTrim(out.back());
    }
    return out;
  }
  auto* buffer = static_cast<GtkSourceBuffer*>(buffer_);
  auto* text = GTK_TEXT_BUFFER(buffer);
  last = std::min(last, gtk_text_buffer_get_line_count(text));
  if (first >= last) return out;
  GtkTextIter start, end;
  gtk_text_buffer_get_iter_at_line(text, &start, first);
  gtk_text_buffer_get_iter_at_line(text, &end, last - 1);
  gtk_text_iter_forward_to_line_end(&end);
  gtk_source_buffer_ensure_highlight(buffer, &start, &end);
  for (int line = first; line < last; ++line) out.push_back(readLine(text, line));
  return out;
}

}  // namespace corvelo::markdown
