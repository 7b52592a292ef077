#pragma once

#include <memory>
#include <string>

#include "lib/markdown_renderer/markdown_content_widget.h"
#include "lib/screens/toolbox/tool_dialog.h"

namespace corvelo {

// The help texts ("toolbox.faq"): the markdown document fetched from url, with its spinner
// and its error line, filling an 800 × 680 dialog.
class HelpTextsDialog : public ToolDialog {
 public:
  explicit HelpTextsDialog(const std::string& url);
  markdown::MarkdownContentWidget& document() { return *document_; }

 private:
  markdown::MarkdownContentWidget* document_;
};

}  // namespace corvelo
