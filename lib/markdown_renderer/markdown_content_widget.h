#pragma once
// A piece of markdown given as text or fetched from a URL: a spinner while it loads, the
// error line in the theme's error colour when it cannot be had, else the rendered markdown
// (code blocks framed with a copy button, formulas typeset, text selectable).
//
//   auto* help = Gtk::make_managed<MarkdownContentWidget>(std::nullopt, faqUrl, "Load failed",
//                                                         Insets::vertical(16));
//   help->update(std::nullopt, otherUrl);  // loads again only when text or URL changed

#include <gtkmm.h>

#include <optional>
#include <string>

#include "lib/markdown_renderer/markdown_config.h"
#include "lib/markdown_renderer/markdown_content.h"

namespace corvelo::markdown {

class MarkdownView;

class MarkdownContentWidget : public Gtk::Stack {
 public:
  MarkdownContentWidget(std::optional<std::string> content, std::optional<std::string> url,
                        std::string errorPrefix = "Load failed",
                        std::optional<Insets> padding = std::nullopt);
  MarkdownContentWidget(std::optional<std::string> content, std::optional<std::string> url,
                        MarkdownContent::Options options, std::optional<Insets> padding);

  void update(std::optional<std::string> content, std::optional<std::string> url);

  const MarkdownContent& state() const { return state_; }
  MarkdownView* markdownView() { return markdown_; }
  Gtk::Label& errorLabel() { return error_; }

 private:
  void show();

  MarkdownContent state_;
  Gtk::Spinner spinner_;
  Gtk::Label error_;
  Gtk::Box empty_;
  MarkdownView* markdown_ = nullptr;
};

}  // namespace corvelo::markdown
