// A process that keeps editing one document and lets each autosave land, reporting
// "saved <n>" on standard output after each one, until it is killed.
#include <cstdio>
#include <string>

#include "lib/core/async/pending_work.h"
#include "lib/core/async/run_until_done.h"
#include "lib/screens/markdown_editor/markdown_editor_state.h"

using namespace corvelo;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <support folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  VirtualTime time;
  DatabaseService service{DatabaseEnvironment{
      [folder]() -> Task<std::string> { co_return folder; },
      [](std::string, std::string) -> Task<bool> { co_return true; }}};
  DocumentStore store(service);
  MemoryClipboard clipboard;
  MemoryTextController field;
  MarkdownEditorState page("MDNew", store, clipboard, field,
                           MarkdownEditorState::Hooks{
                               .notice = [](const EditorNotice& notice) {
                                 std::fprintf(stderr, "%s: %s\n", notice.title.c_str(), notice.message.c_str());
                               }});
  auto settle = [&] {
    runLoopUntil([&] { return store.outstanding() == 0 && PendingWork::count() == 0; });
  };
  page.start();
  settle();
  // Long enough that a write spans several pages of the database file.
  const std::string body(64 * 1024, 'x');
  for (int revision = 1; revision <= 100000; ++revision) {
    field.setTextAndSelection("revision " + std::to_string(revision) + "\n" + body, {0, 0});
    page.onContentChanged();
    time.advance(MarkdownEditorState::kAutoSaveDelay);
    settle();
    std::printf("saved %d\n", revision);
    std::fflush(stdout);
  }
  return 0;
}
