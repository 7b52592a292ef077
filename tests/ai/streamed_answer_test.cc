#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "lib/core/async/run_until_done.h"
#include "lib/core/async/timer.h"
#include "lib/services/growing_text.h"
#include "lib/services/message_snapshot.h"
#include "lib/services/streamed_answer.h"

namespace corvelo {
namespace {

Task<void> aMoment() {
  co_await sleep(std::chrono::milliseconds(1));
}

// Text of `size` bytes that differs at every position a block could start or end.
std::string counting(size_t size) {
  std::string text;
  for (size_t i = 0; text.size() < size; ++i) text += std::to_string(i) + ' ';
  text.resize(size);
  return text;
}

// Snapshots taken at many lengths (within the first block, on block ends, across several
// blocks) read what was there when they were taken, however much is appended after, also
// while another thread reads them as the text goes on growing.
TEST(GrowingText, ASnapshotReadsTheTextAsItWasWhenTaken) {
  const std::string all = counting(3 << 20);
  const size_t pieces[] = {1, 7, 4096, 64 * 1024, 300 * 1000};
  GrowingText text;
  std::vector<std::pair<size_t, GrowingText::Snapshot>> taken;
  size_t at = 0;
  for (size_t round = 0; at < all.size(); ++round) {
    const size_t piece = std::min(pieces[round % std::size(pieces)], all.size() - at);
    text.append(std::string_view(all).substr(at, piece));
    at += piece;
    taken.emplace_back(at, text.snapshot());
  }
  EXPECT_EQ(text.size(), all.size());
  for (const auto& [size, snapshot] : taken) {
    ASSERT_EQ(snapshot.size(), size);
    ASSERT_EQ(snapshot.text(), all.substr(0, size)) << "taken at " << size;
  }

  GrowingText growing;
  growing.append(std::string_view(all).substr(0, 100 * 1000));
  const GrowingText::Snapshot early = growing.snapshot();
  std::string readThere;
  std::thread reader([&] {
    for (int i = 0; i < 20; ++i) readThere = early.text();
  });
  for (size_t from = 100 * 1000; from < all.size(); from += 1000)
    growing.append(std::string_view(all).substr(from, std::min<size_t>(1000, all.size() - from)));
  reader.join();
  EXPECT_EQ(readThere, all.substr(0, 100 * 1000));
  EXPECT_EQ(growing.snapshot().text(), all);
}

// The content holds exactly what streamed after every piece, while its string is given more
// room ahead of need: past the size where that starts, no piece finds the string full (which
// would copy the whole text there and then), and the bigger strings were swapped in.
TEST(StreamedAnswer, TheContentIsTheStreamedTextAndNeverRunsOutOfRoom) {
  VirtualTime time;  // a wait on it lets the worker's string come back first
  const std::string all = counting(6 << 20);
  StreamedAnswer answer;
  std::string content;
  int fullAtAPiece = 0, swappedIn = 0;
  constexpr size_t kPiece = 4096;
  for (size_t at = 0; at < all.size(); at += kPiece) {
    const std::string_view piece = std::string_view(all).substr(at, kPiece);
    const char* before = content.data();
    const bool full = content.size() + piece.size() > content.capacity();
    answer.append(content, piece);
    if (content.size() > StreamedAnswer::kGrownAheadFrom) {
      fullAtAPiece += full ? 1 : 0;
      swappedIn += !full && content.data() != before ? 1 : 0;
    }
    ASSERT_EQ(content.size(), at + piece.size());
    ASSERT_EQ(std::string_view(content), std::string_view(all).substr(0, content.size()));
    runUntilDone(aMoment());
  }
  EXPECT_EQ(fullAtAPiece, 0);
  EXPECT_GT(swappedIn, 0);
  EXPECT_EQ(answer.snapshot().text(), all);
}

// A snapshot's list holds each message as it was shared, a streamed text in its content's
// place among its keys.
TEST(MessageSnapshot, TheListPutsAStreamedTextInTheContentsPlace) {
  GrowingText text;
  text.append("streamed ");
  text.append("answer");
  MessageSnapshot snapshot =
      MessageSnapshot::of(nlohmann::ordered_json::array({{{"role", "user"}, {"content", "Q"}}}));
  snapshot.add({std::make_shared<const nlohmann::ordered_json>(nlohmann::ordered_json{
                    {"role", "assistant"}, {"content", ""}, {"model", "m"}}),
                text.snapshot()});
  text.append(" and more");
  EXPECT_EQ(snapshot.list().dump(),
            R"([{"role":"user","content":"Q"},)"
            R"({"role":"assistant","content":"streamed answer","model":"m"}])");
  EXPECT_EQ(snapshot.questions().dump(), R"([{"role":"user","content":"Q"}])");
}

}  // namespace
}  // namespace corvelo
