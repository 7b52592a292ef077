#pragma once
// The look of every configurable tag for one renderer view. A caller passes the per-tag configs
// it wants to change; every node asks for its tag's config and gets the built-in default when
// the caller gave none (or gave one of another kind under that tag).

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/markdown_renderer/text_style.h"

namespace Gtk {
class Widget;
}

namespace corvelo::markdown {

struct Insets {
  double left = 0, top = 0, right = 0, bottom = 0;
  static Insets all(double v) { return {v, v, v, v}; }
  static Insets vertical(double v) { return {0, v, 0, v}; }
  static Insets symmetric(double horizontal, double vertical) {
    return {horizontal, vertical, horizontal, vertical};
  }
  bool operator==(const Insets&) const = default;
};

class WidgetConfig {
 public:
  virtual ~WidgetConfig() = default;
  virtual std::string tag() const = 0;
};

struct HeadingDivider {
  double space;
  Argb color;
  double height;
  HeadingDivider copy(std::optional<Argb> newColor = std::nullopt) const {
    return {space, newColor.value_or(color), height};
  }
  static const HeadingDivider h1, h2, h3;
};

class PConfig : public WidgetConfig {
 public:
  std::string tag() const override { return "p"; }
  TextStyle textStyle{.fontSize = 16};
};

class HeadingConfig : public WidgetConfig {
 public:
  explicit HeadingConfig(int level);
  std::string tag() const override { return "h" + std::to_string(level_); }
  int level() const { return level_; }
  // The rule under the heading: levels 1 to 3 only.
  std::optional<HeadingDivider> divider() const;
  // The insets of a heading that has a divider.
  Insets padding() const { return {0, 8, 0, 4}; }
  TextStyle style;

 private:
  int level_;
};

class CodeConfig : public WidgetConfig {
 public:
  std::string tag() const override { return "code"; }
  TextStyle style{.backgroundColor = 0xCCEFF1F3};
};

class LinkConfig : public WidgetConfig {
 public:
  std::string tag() const override { return "a"; }
  TextStyle style{.color = 0xFF0969DA, .decoration = TextDecoration::underline};
};

// Highlighter class name -> style.
using CodeTheme = std::map<std::string, TextStyle>;
const CodeTheme& a11yLightTheme();

// The ink of code on its light fill (the a11y-light style's own text colour). Inline code and
// code boxes keep their light fill in the dark look too, where the ambient text colour is
// light: there they take this instead, so the code stays readable.
inline constexpr Argb kCodeInkOnLightFill = 0xFF545454;

// (code view, code text, language) -> the view shown instead of the code view.
using CodeWrapperFunction =
    std::function<Gtk::Widget*(Gtk::Widget* codeView, const std::string& code,
                               const std::string& language)>;

class PreConfig : public WidgetConfig {
 public:
  std::string tag() const override { return "pre"; }
  Insets padding = Insets::all(16);
  Argb decorationColor = 0xFFEFF1F3;
  double decorationRadius = 8;
  Insets margin = Insets::vertical(8);
  TextStyle textStyle{.fontSize = 16};
  CodeTheme theme = a11yLightTheme();
  std::string language;  // of a fence that names none: highlighted as plain text, no label
  CodeWrapperFunction wrapper;
};

class BlockquoteConfig : public WidgetConfig {
 public:
  std::string tag() const override { return "blockquote"; }
  Argb sideColor = 0xFFD0D7DE;
  Argb textColor = 0xFF57606A;
  double sideWidth = 4;
  Insets padding{16, 2, 0, 2};
  Insets margin = Insets::vertical(8);
};

class ListConfig : public WidgetConfig {
 public:
  std::string tag() const override { return "li"; }
  double marginLeft = 32;
  double marginBottom = 4;
};

class TableConfig : public WidgetConfig {
 public:
  std::string tag() const override { return "table"; }
  Insets headPadding = Insets::symmetric(8, 4);
  Insets bodyPadding = Insets::symmetric(8, 4);
};

class HrConfig : public WidgetConfig {
 public:
  std::string tag() const override { return "hr"; }
  double height = 2;
  Argb color = 0xFFD0D7DE;
};

class ImgConfig : public WidgetConfig {
 public:
  std::string tag() const override { return "img"; }
};

class CheckBoxConfig : public WidgetConfig {
 public:
  std::string tag() const override { return "input"; }
};

class MarkdownConfig {
 public:
  explicit MarkdownConfig(std::vector<std::shared_ptr<const WidgetConfig>> configs = {});

  const PConfig& p() const;
  const HeadingConfig& heading(int level) const;  // 1..6
  const CodeConfig& code() const;
  const LinkConfig& a() const;
  const PreConfig& pre() const { return *prePtr(); }
  std::shared_ptr<const PreConfig> prePtr() const;
  const BlockquoteConfig& blockquote() const;
  const ListConfig& li() const;
  const TableConfig& table() const;
  const HrConfig& hr() const;
  const ImgConfig& img() const;
  const CheckBoxConfig& input() const;

 private:
  template <typename Config>
  const Config& get(const std::string& tag) const;

  std::map<std::string, std::shared_ptr<const WidgetConfig>> configs_;
};

}  // namespace corvelo::markdown
