#pragma once
// The lines of a code block as a widget (it scrolls sideways inside its frame): the lines are
// laid out in groups, each a text box, so a code block that keeps growing (an answer still
// streaming) lays out only its last group again. Every line is kCodeLineHeight tall. The
// lines show plain at first; a group asks for its highlighting when it is first drawn and
// takes it when the highlighter answers. Lines that stay as the code grows keep theirs.

#include <gtkmm.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/markdown_renderer/code_highlighter.h"
#include "lib/markdown_renderer/inline_span.h"
#include "lib/markdown_renderer/text_box.h"
#include "lib/markdown_renderer/text_pointer.h"
#include "lib/markdown_renderer/view_context.h"

namespace corvelo::markdown {

class CodeLinesView : public Gtk::DrawingArea {
 public:
  CodeLinesView(const CodeBlockView& view, ViewContext& context);
  ~CodeLinesView() override;

  // Shows another code (the same block grown): groups whose lines stay keep their layout.
  void setCode(const CodeBlockView& view);
  // The lines, joined by line breaks.
  std::string text() const;
  size_t groupCount() const { return groups_.size(); }
  TextBox& group(size_t i) { return *groups_[i].box; }
  // Whether every line of group i has its highlighting (plain code: never).
  bool groupHighlighted(size_t i) const { return complete(groups_[i]); }

  // Lines per group.
  static constexpr int kGroupLines = 32;

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_button_release_event(GdkEventButton* event) override;
  bool on_motion_notify_event(GdkEventMotion* event) override;
  bool on_key_press_event(GdkEventKey* event) override;
  void on_style_updated() override;

 private:
  struct Group {
    std::unique_ptr<TextBox> box;
    int firstLine = 0;
    int lineCount = 0;
    bool requested = false;  // its highlighting is asked for, or will not come
  };
  // Makes the groups from line `first` on (the groups before it stay).
  void makeGroupsFrom(size_t group);
  // Line `line` as one node without a class.
  std::vector<HiNode> plainNodes(int line) const;
  // Lines [first, last) with the highlighting known of them, the others plain.
  FlatText styledLines(int first, int last) const;
  bool complete(const Group& group) const;
  void requestHighlighting(Group& group);
  void takeHighlighting(uint64_t generation, int first, CodeHighlighter::Lines lines);
  TextBox* groupAt(double y, double& boxY);
  double naturalWidth() const;

  ViewContext& context_;
  CodeBlockView view_;
  std::vector<std::string> lines_;
  std::vector<Group> groups_;
  // The highlighting of each line, once known.
  std::vector<std::optional<std::vector<HiNode>>> nodes_;
  std::unique_ptr<CodeHighlighter> highlighter_;
  uint64_t generation_ = 0;  // counts changes of the code
  mutable double natural_ = -1;
  TextPointer pointer_;
};

}  // namespace corvelo::markdown
