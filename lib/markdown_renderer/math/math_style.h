#pragma once
// TeX's math styles: display, text, script and scriptscript, each normal or cramped, and the
// style each part of a construct is set in.

#include "lib/markdown_renderer/math/math_node.h"

namespace corvelo::math {

struct Style {
  StyleLevel level = StyleLevel::Display;
  bool cramped = false;

  bool isDisplay() const { return level == StyleLevel::Display; }
  // Display and text style: where the parenthesised spaces of the spacing table apply.
  bool isLarge() const { return level == StyleLevel::Display || level == StyleLevel::Text; }
  int scriptLevel() const {
    return level == StyleLevel::Script ? 1 : level == StyleLevel::ScriptScript ? 2 : 0;
  }

  Style cramp() const { return {level, true}; }
  Style superscript() const { return {smaller(), cramped}; }
  Style subscript() const { return {smaller(), true}; }
  Style numerator() const { return {fractionPart(), cramped}; }
  Style denominator() const { return {fractionPart(), true}; }

 private:
  StyleLevel smaller() const { return isLarge() ? StyleLevel::Script : StyleLevel::ScriptScript; }
  StyleLevel fractionPart() const {
    switch (level) {
      case StyleLevel::Display:
        return StyleLevel::Text;
      case StyleLevel::Text:
        return StyleLevel::Script;
      default:
        return StyleLevel::ScriptScript;
    }
  }
};

}  // namespace corvelo::math
