/*
 * Tracks, per document slot, the last whole text handed to the store and not yet confirmed.
 * Entries are keyed by the slot's pointer. handed issues a fresh ticket, and stored or withdrawn
 * release the text only while their ticket is still the latest, so a late answer to an older write
 * leaves the newer text waiting. keepAside writes each waiting text to a file through the database
 * service, one at a time, and records an exit loss when no file takes it.
 */
#include "lib/screens/markdown_editor/unconfirmed_documents.h"

#include <iterator>
#include <utility>

#include "lib/core/log.h"
#include "lib/services/database/unsaved_documents.h"
#include "lib/services/database_service.h"
#include "lib/services/exit_losses.h"
#include "lib/services/readable_error.h"
#include "lib/utils/app_translations.h"

namespace corvelo {

UnconfirmedDocuments::Entry& UnconfirmedDocuments::entryOf(const Slot& slot) {
  // Entries of documents nobody else holds and nothing waits for go first.
  for (auto it = entries_.begin(); it != entries_.end();)
    it = !it->second.text && it->second.slot.use_count() == 1 ? entries_.erase(it)
                                                               : std::next(it);
  Entry& entry = entries_[slot.get()];
  // A loss key is set once, when the entry is new, and it uses the ticket counter, so it never
  // repeats a ticket or another document's key.
  if (!entry.slot) entry.lossKey = "document\n" + std::to_string(nextTicket_++);
  entry.slot = slot;
  return entry;
}

void UnconfirmedDocuments::read(const Slot& slot, std::string digest) {
  entryOf(slot).baseDigest = std::move(digest);
}

std::uint64_t UnconfirmedDocuments::handed(const Slot& slot, ChunkedText text) {
  Entry& entry = entryOf(slot);
  entry.text = std::move(text);
  entry.ticket = nextTicket_++;
  // A new text must be kept aside on its own, even if an earlier one was.
  entry.keptAside = false;
  return entry.ticket;
}

UnconfirmedDocuments::Entry* UnconfirmedDocuments::waiting(const Slot& slot, std::uint64_t ticket) {
  auto it = entries_.find(slot.get());
  // A ticket mismatch means a newer write has replaced this one, so the answer is ignored.
  if (it == entries_.end() || it->second.ticket != ticket || !it->second.text) return nullptr;
  return &it->second;
}

void UnconfirmedDocuments::release(Entry& entry) {
  entry.text.reset();
  // This also withdraws any exit loss recorded for this document, since nothing is left to lose.
  ExitLosses::shared().remove(entry.lossKey);
}

void UnconfirmedDocuments::stored(const Slot& slot, std::uint64_t ticket, std::string digest) {
  Entry* entry = waiting(slot, ticket);
  if (!entry) return;
  entry->baseDigest = std::move(digest);
  release(*entry);
}

void UnconfirmedDocuments::withdrawn(const Slot& slot, std::uint64_t ticket) {
  if (Entry* entry = waiting(slot, ticket)) release(*entry);
}

// Entries that were only read hold no text and do not count.
bool UnconfirmedDocuments::empty() const {
  for (const auto& [key, entry] : entries_)
    if (entry.text) return false;
  return true;
}

Task<void> UnconfirmedDocuments::keepAside() {
  // The slots are collected first because each keepAsideOne suspends, and entryOf may erase map
  // entries meanwhile.
  std::vector<Slot> waiting;
  for (const auto& [key, entry] : entries_)
    if (entry.text && !entry.keptAside) waiting.push_back(entry.slot);
  for (const Slot& slot : waiting) co_await keepAsideOne(this, slot);
}

Task<void> UnconfirmedDocuments::keepAsideOne(UnconfirmedDocuments* self, Slot slot) {
  auto it = self->entries_.find(slot.get());
  // The text may have been confirmed or kept aside since it was collected, or since an exit loss's
  // retry was registered.
  if (it == self->entries_.end() || !it->second.text || it->second.keptAside) co_return;
  // Text, ticket and key are copied before suspending; the iterator is not trusted after the
  // await.
  const std::string text = it->second.text->str();
  const std::uint64_t ticket = it->second.ticket;
  const std::string lossKey = it->second.lossKey;
  try {
    Task<std::string> kept =
        self->service_.keepUnsavedDocument({*slot, text, it->second.baseDigest, 0});
    const std::string path = co_await kept;
    logLine("A document could not be saved at exit; it is kept in " + path +
            " and put back at the next start");
    it = self->entries_.find(slot.get());
    // Only the same ticket is marked kept; a newer text handed meanwhile still waits for its own
    // copy.
    if (it != self->entries_.end() && it->second.ticket == ticket) it->second.keptAside = true;
    ExitLosses::shared().remove(lossKey);
  } catch (...) {
    logLine("A document could not be saved at exit, and no copy of it could be kept: " +
            readableError(std::current_exception()));
    // The loss names the document by its text's title and carries a retry that runs this again for
    // the same slot.
    ExitLosses::shared().add(
        lossKey, {trParams("exit_losses.document", {{"title", database::documentTitle(text)}}),
                  readableError(std::current_exception()),
                  [self, slot] { return keepAsideOne(self, slot); }});
  }
}

}  // namespace corvelo
