/*
 * A Gtk::Stack with four pages (spinner, error label, empty box, rendered markdown) that shows
 * whichever one matches its MarkdownContent state. update() forwards to the state, which loads.
 * Every state change calls show(), and show() picks the page.
 */
#include "lib/markdown_renderer/markdown_content_widget.h"

#include "lib/markdown_renderer/markdown_view.h"

namespace corvelo::markdown {

MarkdownContentWidget::MarkdownContentWidget(std::optional<std::string> content,
                                             std::optional<std::string> url,
                                             std::string errorPrefix,
                                             std::optional<Insets> padding)
    : MarkdownContentWidget(std::move(content), std::move(url),
                            MarkdownContent::Options{.errorPrefix = std::move(errorPrefix)},
                            padding) {}

MarkdownContentWidget::MarkdownContentWidget(std::optional<std::string> content,
                                             std::optional<std::string> url,
                                             MarkdownContent::Options options,
                                             std::optional<Insets> padding)
    : state_(std::move(options)) {
  set_name("markdown.content");
  set_homogeneous(false);
  set_vhomogeneous(false);
  spinner_.set_name("markdown.content.spinner");
  spinner_.set_halign(Gtk::ALIGN_CENTER);
  spinner_.set_valign(Gtk::ALIGN_CENTER);
  error_.set_name("markdown.content.error");
  error_.set_halign(Gtk::ALIGN_CENTER);
  error_.set_valign(Gtk::ALIGN_CENTER);
  error_.set_line_wrap(true);
  error_.set_justify(Gtk::JUSTIFY_CENTER);
  error_.get_style_context()->add_class("error-text");
  // Managed, so the stack owns the view and frees it.
  markdown_ = Gtk::make_managed<MarkdownView>(MarkdownView::Options{.padding = padding});
  add(spinner_, "loading");
  add(error_, "error");
  add(empty_, "empty");
  add(*markdown_, "shown");
  // A stack can only make a visible child its visible page, so every page is shown here.
  show_all();
  // Wired before the first update so that the load's first notification already switches pages.
  state_.onChanged = [this] { show(); };
  update(std::move(content), std::move(url));
}

void MarkdownContentWidget::update(std::optional<std::string> content,
                                   std::optional<std::string> url) {
  state_.update(std::move(content), std::move(url));
}

void MarkdownContentWidget::show() {
  // Loading takes precedence over an error left from an earlier load.
  if (state_.isLoading()) {
    spinner_.start();
    set_visible_child(spinner_);
    return;
  }
  spinner_.stop();
  if (state_.errorLine()) {
    error_.set_text(*state_.errorLine());
    set_visible_child(error_);
    return;
  }
  // No text yet counts as empty. The view is still given "" so that earlier markdown is cleared.
  const std::string text = state_.loadedText().value_or("");
  markdown_->setMarkdown(text);
  set_visible_child(text.empty() ? static_cast<Gtk::Widget&>(empty_) : *markdown_);
}

}  // namespace corvelo::markdown
