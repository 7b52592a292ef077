#include "lib/screens/markdown_editor/html_nesting_bound.h"

#include <set>
#include <string>
#include <vector>

namespace corvelo {
namespace {

constexpr size_t kEnd = std::string_view::npos;

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lowered(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Elements without content: their start tags open nothing.
const std::set<std::string_view> kVoid = {"area", "base",  "br",     "col",    "embed",
                                          "hr",   "img",   "input",  "keygen", "link",
                                          "meta", "param", "source", "track",  "wbr"};

// Elements whose start tag ends an open one of the same name on top (a p or li left open).
// Not rb, rt and rp: they end one another only inside a ruby, and nest anywhere else.
const std::set<std::string_view> kEndsItsOwnKind = {"p",  "li", "dt", "dd",
                                                    "option", "tr", "td", "th"};

// Inside these, tags are foreign elements that nest whatever their name: none is void, and
// none ends one of its own kind.
bool opensForeignContent(std::string_view name) { return name == "svg" || name == "math"; }

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowered(a[i]) != lowered(b[i])) return false;
  return true;
}

// The position after the ">" that ends a tag whose name begins at `at`, or kEnd when the text
// ends first (a parser then drops the tag). Follows the tokenizer's states from the tag name
// through the attributes, where only quotes hide a ">". The name is as written.
size_t tagEnd(std::string_view s, size_t at, std::string_view* name) {
  size_t p = at;
  while (p < s.size() && !isSpace(s[p]) && s[p] != '/' && s[p] != '>') ++p;
  *name = s.substr(at, p - at);
  enum class State { beforeName, name, afterName, beforeValue, afterQuoted, selfClosing };
  State state = State::beforeName;
  while (p < s.size()) {
    const char c = s[p];
    switch (state) {
      case State::beforeName:
        if (isSpace(c)) {
          ++p;
        } else if (c == '/') {
          state = State::selfClosing;
        } else if (c == '>') {
          return p + 1;
        } else {
          ++p;  // the name's first character, "=" included
          state = State::name;
        }
        break;
      case State::name:
        if (isSpace(c) || c == '/' || c == '>') {
          state = State::afterName;
        } else {
          ++p;
          if (c == '=') state = State::beforeValue;
        }
        break;
      case State::afterName:
        if (isSpace(c)) {
          ++p;
        } else if (c == '/') {
          state = State::selfClosing;
        } else if (c == '=') {
          ++p;
          state = State::beforeValue;
        } else if (c == '>') {
          return p + 1;
        } else {
          state = State::beforeName;
        }
        break;
      case State::beforeValue:
        if (isSpace(c)) {
          ++p;
        } else if (c == '"' || c == '\'') {
          const size_t close = s.find(c, p + 1);
          if (close == kEnd) return kEnd;
          p = close + 1;
          state = State::afterQuoted;
        } else if (c == '>') {
          return p + 1;
        } else {
          while (p < s.size() && !isSpace(s[p]) && s[p] != '>') ++p;
          state = State::beforeName;
        }
        break;
      case State::afterQuoted:
        if (c == '>') return p + 1;
        if (isSpace(c)) ++p;
        state = c == '/' ? State::selfClosing : State::beforeName;
        break;
      case State::selfClosing:
        ++p;  // the "/"
        if (p < s.size() && s[p] == '>') return p + 1;
        state = State::beforeName;
        break;
    }
  }
  return kEnd;
}

// The position after a comment whose "<!--" begins at `at`: its first "-->" or "--!>", or the
// abrupt "<!-->" and "<!--->"; the end of the text when none comes.
size_t commentEnd(std::string_view s, size_t at) {
  size_t p = at + 4;
  if (s.substr(p, 1) == ">") return p + 1;
  if (s.substr(p, 2) == "->") return p + 2;
  for (size_t dash = s.find("--", p); dash != kEnd;) {
    size_t q = dash + 2;
    while (q < s.size() && s[q] == '-') ++q;
    if (q < s.size() && s[q] == '>') return q + 1;
    if (s.substr(q, 2) == "!>") return q + 2;
    dash = s.find("--", q);  // past the run of dashes, so a long run is read once
  }
  return s.size();
}

// The position after the first ">" from `from`, or the end of the text.
size_t bogusCommentEnd(std::string_view s, size_t from) {
  const size_t close = s.find('>', from);
  return close == kEnd ? s.size() : close + 1;
}

class NestingBound {
 public:
  explicit NestingBound(size_t maxDepth) : maxDepth_(maxDepth) {}

  std::string bound(std::string_view s) {
    size_t done = 0;
    while (done < s.size()) {
      const size_t lt = s.find('<', done);
      if (lt == kEnd) break;
      out_.append(s, done, lt - done);
      done = markupAt(s, lt);
    }
    if (done < s.size()) out_.append(s, done);
    return std::move(out_);
  }

 private:
  struct Open {
    std::string_view name;  // as written
    bool escaped;
    bool foreign;  // in or of an svg or math element, as far as the count knows
  };

  // Writes the markup that begins with the "<" at `lt`; answers the position after it.
  size_t markupAt(std::string_view s, size_t lt) {
    const char next = lt + 1 < s.size() ? s[lt + 1] : '\0';
    if (isAsciiLetter(next)) return startTag(s, lt);
    if (next == '/') {
      const char first = lt + 2 < s.size() ? s[lt + 2] : '\0';
      if (isAsciiLetter(first)) return endTag(s, lt);
      if (first == '>') return lt + 3;  // "</>" is nothing
      if (lt + 2 >= s.size()) {
        out_ += "&lt;/";
        return s.size();
      }
      return bogusCommentEnd(s, lt + 2);
    }
    if (next == '!') return s.substr(lt, 4) == "<!--" ? commentEnd(s, lt) : bogusCommentEnd(s, lt);
    if (next == '?') return bogusCommentEnd(s, lt);
    out_ += "&lt;";
    return lt + 1;
  }

  size_t startTag(std::string_view s, size_t lt) {
    std::string_view written;
    const size_t end = tagEnd(s, lt + 1, &written);
    if (end == kEnd) return s.size();
    const std::string_view tag = s.substr(lt, end - lt);
    const std::string_view name = lowerName(written);
    const bool inForeign = !open_.empty() && open_.back().foreign;
    if (!inForeign && kVoid.contains(name)) {
      write(tag, inEscapedRegion());
      return end;
    }
    if (!inForeign && !open_.empty() && sameName(open_.back().name, name) &&
        kEndsItsOwnKind.contains(name))
      open_.pop_back();
    const bool escaped = open_.size() >= maxDepth_;
    write(tag, escaped);
    open_.push_back({written, escaped, inForeign || opensForeignContent(name)});
    return end;
  }

  size_t endTag(std::string_view s, size_t lt) {
    std::string_view name;
    const size_t end = tagEnd(s, lt + 2, &name);
    if (end == kEnd) return s.size();
    const std::string_view tag = s.substr(lt, end - lt);
    if (!open_.empty() && sameName(open_.back().name, name)) {
      write(tag, open_.back().escaped);
      open_.pop_back();
    } else {
      // A parser ignores it or closes what is open already: it opens nothing.
      write(tag, inEscapedRegion());
    }
    return end;
  }

  // The name in lower case, in a buffer of this bound's that the next name overwrites.
  std::string_view lowerName(std::string_view written) {
    lowered_.assign(written);
    for (char& c : lowered_) c = lowered(c);
    return lowered_;
  }

  // Beyond the depth, where the tags are written as text.
  bool inEscapedRegion() const { return !open_.empty() && open_.back().escaped; }

  // An escaped tag needs only its "<" and "&" as entities to read as text; fewer entities
  // are less for the parser to decode in a document of a million tags.
  void write(std::string_view tag, bool escaped) {
    if (!escaped) {
      out_ += tag;
      return;
    }
    for (char c : tag) {
      if (c == '<') {
        out_ += "&lt;";
      } else if (c == '&') {
        out_ += "&amp;";
      } else {
        out_ += c;
      }
    }
  }

  size_t maxDepth_;
  std::vector<Open> open_;
  std::string lowered_;
  std::string out_;
};

}  // namespace

std::string boundHtmlNesting(std::string_view html, size_t maxDepth) {
  return NestingBound(maxDepth).bound(html);
}

}  // namespace corvelo
