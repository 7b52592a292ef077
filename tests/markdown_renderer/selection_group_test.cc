#include "lib/markdown_renderer/selection_group.h"

#include <gtest/gtest.h>

#include <memory>

namespace corvelo::markdown {
namespace {

// A text one line high whose characters are 10 wide, placed at a height on the screen.
class FakeText : public SelectableText {
 public:
  FakeText(std::string text, double top) : text_(std::move(text)), top_(top) {}
  const std::string& text() const override { return text_; }
  std::pair<size_t, size_t> selection() const override { return {start_, end_}; }
  void setSelection(size_t start, size_t end) override {
    start_ = std::min(start, text_.size());
    end_ = std::min(end, text_.size());
  }
  std::string selectedText() const override { return text_.substr(start_, end_ - start_); }
  bool screenOrigin(double& x, double& y) const override {
    x = 0;
    y = top_;
    return true;
  }
  double screenHeight() const override { return 10; }
  size_t indexAt(double x, double) override {
    return std::min(text_.size(), static_cast<size_t>(std::max(0.0, x / 10)));
  }

 private:
  std::string text_;
  double top_;
  size_t start_ = 0, end_ = 0;
};

class SelectionGroupTest : public ::testing::Test {
 protected:
  // Texts "t0" ... at heights 0, 20, 40, ...
  void make(int count) {
    for (int i = 0; i < count; ++i) {
      texts.push_back(std::make_unique<FakeText>("t" + std::to_string(i), i * 20.0));
      group.add(texts.back().get());
    }
  }
  void drop(int i) {
    group.remove(texts[i].get());
    texts[i].reset();
  }
  SelectionGroup group;
  std::vector<std::unique_ptr<FakeText>> texts;
};

TEST_F(SelectionGroupTest, ADragSelectsFromTheAnchorToThePointAcrossTexts) {
  make(4);
  group.begin(texts[1].get(), 1);
  group.extendTo(10, 45);  // in t2, after its first character
  EXPECT_EQ(group.selectedText(), "1\nt");
  group.extendTo(0, 5);  // back up into t0: the range turns round
  EXPECT_EQ(group.selectedText(), "t0\nt");
  EXPECT_EQ(texts[2]->selection(), (std::pair<size_t, size_t>{0, 0}));
}

TEST_F(SelectionGroupTest, TextsThatLeaveDropOutOfTheSelection) {
  make(200);
  group.selectAll();
  // Most leave from the end, as a document rebuilt from a block on does, some from the middle.
  for (int i = 199; i >= 120; --i) drop(i);
  for (int i = 10; i < 90; ++i) drop(i);
  std::string expected;
  for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9})
    expected += (expected.empty() ? "" : "\n") + texts[i]->text();
  for (int i = 90; i < 120; ++i) expected += "\n" + texts[i]->text();
  EXPECT_EQ(group.selectedText(), expected);
  // A new text comes after those that stayed, and a drag still finds its way.
  texts.push_back(std::make_unique<FakeText>("new", 5000));
  group.add(texts.back().get());
  group.begin(texts[95].get(), 0);
  group.extendTo(30, 5005);
  EXPECT_EQ(group.selectedText().substr(0, 3), "t95");
  EXPECT_EQ(group.selectedText().substr(group.selectedText().size() - 4), "\nnew");
}

TEST_F(SelectionGroupTest, TheAnchorLeavingEndsTheDrag) {
  make(3);
  group.begin(texts[1].get(), 0);
  drop(1);
  group.extendTo(20, 45);
  EXPECT_FALSE(group.hasSelection());
  group.clear();
  EXPECT_EQ(group.selectedText(), "");
}

}  // namespace
}  // namespace corvelo::markdown
