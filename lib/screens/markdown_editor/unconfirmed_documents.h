#pragma once
// The editor's texts that the store has not confirmed yet, one per document (its whole text, a
// later one replacing an earlier), each with what the document held under the editor when it
// was last read or stored. At the app's end what the store did not take in time, or refused,
// is kept aside (DatabaseService::keepUnsavedDocument) for the next start to put back; what
// no file takes either becomes an exit loss, so that the end says so. Main loop only.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/async/task.h"
#include "lib/screens/markdown_editor/chunked_text.h"

namespace corvelo {

class DatabaseService;

class UnconfirmedDocuments {
 public:
  // The document's id: "" until the store's write that makes it has run.
  using Slot = std::shared_ptr<std::string>;

  explicit UnconfirmedDocuments(DatabaseService& service) : service_(service) {}

  // The document holds the text of that digest (database::textDigest) as the editor read it.
  void read(const Slot& slot, std::string digest);
  // A write of the document's whole text goes to the store; answers its ticket.
  std::uint64_t handed(const Slot& slot, ChunkedText text);
  // The store took the write of that ticket; digest is that of the text it took.
  void stored(const Slot& slot, std::uint64_t ticket, std::string digest);
  // The write of that ticket is given up: nothing keeps it aside or puts it back.
  void withdrawn(const Slot& slot, std::uint64_t ticket);
  bool empty() const;

  // Keeps each text still unconfirmed in a file of its own, once.
  Task<void> keepAside();

 private:
  struct Entry {
    Slot slot;
    std::string baseDigest;
    std::optional<ChunkedText> text;  // handed to the store, not confirmed
    std::uint64_t ticket = 0;
    bool keptAside = false;
    std::string lossKey;  // its exit loss, when no file takes it
  };
  static Task<void> keepAsideOne(UnconfirmedDocuments* self, Slot slot);
  Entry& entryOf(const Slot& slot);
  // The entry whose text of that ticket waits for the store, or null.
  Entry* waiting(const Slot& slot, std::uint64_t ticket);
  void release(Entry& entry);

  DatabaseService& service_;
  std::map<const std::string*, Entry> entries_;
  std::uint64_t nextTicket_ = 1;
};

}  // namespace corvelo
