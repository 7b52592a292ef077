// The a11y-light highlighting style, keyed by the highlighter's class names.
#include "lib/markdown_renderer/markdown_config.h"

namespace corvelo::markdown {

const CodeTheme& a11yLightTheme() {
  // A function-local static: the map is built on the first call, and later calls return the same
  // map.
  static const CodeTheme theme = [] {
    CodeTheme t;
    // Gives each listed class name the same foreground colour only, with no weight, italics or
    // background.
    auto colour = [&t](std::initializer_list<const char*> names, Argb c) {
      for (const char* name : names) t[name] = TextStyle{.color = c};
    };
    // Only root sets a background; the other entries change colour or emphasis alone.
    t["root"] = TextStyle{.color = kCodeInkOnLightFill, .backgroundColor = 0xFFFEFEFE};
    colour({"comment", "quote"}, 0xFF696969);
    colour({"variable", "template-variable", "tag", "name", "selector-id", "selector-class",
            "regexp", "deletion"},
           0xFFD91E18);
    colour({"number", "built_in", "builtin-name", "literal", "type", "params", "meta", "link",
            "attribute"},
           0xFFAA5D00);
    colour({"string", "symbol", "bullet", "addition"}, 0xFF008000);
    colour({"title", "section"}, 0xFF007FAA);
    colour({"keyword", "selector-tag"}, 0xFF7928A1);
    // emphasis and strong set no colour, so they keep the colour of the surrounding text.
    t["emphasis"] = TextStyle{.italic = true};
    t["strong"] = TextStyle{.fontWeight = 700};
    return t;
  }();
  return theme;
}

}  // namespace corvelo::markdown
