// Writes to a notebook in a loop until killed: the crash test kills it part-way and then
// checks the file. Usage: store_crash_writer <support folder> <max operations>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "lib/models/date_time.h"
#include "lib/services/database/notebook_store.h"
#include "lib/services/database/notes_tree.h"

using namespace corvelo;
using namespace corvelo::database;

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  NotebookStore store;
  store.initialize(argv[1]);
  NotesTree tree(store.switchDatabase("Default"), "Default");
  auto make = [](const std::string& title, bool folder, const std::string& parent) {
    Note note;
    note.title = title;
    note.isFolder = folder ? 1 : 0;
    note.parentId = parent;
    note.content = "";
    note.createdAt = note.updatedAt = DateTime::now();
    return note;
  };
  // The source subtree: one folder with three conversations (4 rows, 3 conversation rows).
  std::string source;
  auto existing = tree.searchNotes("crash-source");
  if (!existing.empty()) {
    source = *existing.front().id;
  } else {
    source = tree.insertNote(make("crash-source", true, "0"));
    const std::string big(200000, 'm');
    for (int i = 0; i < 3; ++i) {
      std::string child = tree.insertNote(make("child", false, source));
      tree.saveConversation(child, "model", "[{\"role\":\"user\",\"content\":\"" + big + "\"}]");
    }
  }
  Note folder = tree.getNote(source);
  long max = std::atol(argv[2]);
  for (long i = 0; i < max; ++i) {
    tree.copyNoteToParent(folder, "0");
    // One byte per finished operation tells the test how far the loop got.
    if (write(STDOUT_FILENO, "+", 1) != 1) return 3;
  }
  return 0;
}
