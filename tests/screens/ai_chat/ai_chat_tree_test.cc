#include <gtest/gtest.h>

#include <algorithm>

#include "ai_chat_fixture.h"

namespace corvelo {
namespace {

using testing::AIChatTestBase;

class AIChatTreeTest : public AIChatTestBase {
 protected:
  std::optional<Note> root(const AIChatPageState& state, const std::string& title) {
    for (const auto& n : state.notes())
      if (n.title == title) return n;
    return std::nullopt;
  }
};

TEST_F(AIChatTreeTest, TheLastSelectionWinsOverANewConversationStillBeingMade) {
  auto state = openPage();
  runUntilDone(state->createNewNote());
  auto other = state->notes();
  const Note target = *std::find_if(other.begin(), other.end(), [&](const Note& n) {
    return n.id != state->selectedNote()->id;
  });
  auto creating = state->createNewNote();
  runUntilDone(state->selectNote(target));
  runUntilDone(std::move(creating));
  EXPECT_EQ(state->notes().size(), 3u);
  EXPECT_EQ(state->selectedNote()->id, target.id);
}

TEST_F(AIChatTreeTest, AFailedStoreOperationIsShownAsFailed) {
  auto state = openPage();
  Note stale = *state->selectedNote();
  runUntilDone(database.deleteNote("Default", *stale.id));  // gone behind the page's back
  runUntilDone(state->duplicateNote(stale));
  EXPECT_EQ(errors, std::vector<std::string>{"error: Note not found"});
}

}  // namespace
}  // namespace corvelo
