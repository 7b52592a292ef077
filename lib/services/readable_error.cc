/*
 * Turns a caught exception into the text a user reads. The exception's dynamic type picks a
 * translated sentence, and the error's own message is added on a second line where it adds detail.
 * The exception_ptr overload rethrows the error and passes any std::exception to the reference
 * overload. That overload checks types in a fixed order and returns at the first match; anything
 * unmatched shows its what() unchanged. Notices for skipped notebooks are built apart and joined
 * one per line.
 */
#include "lib/services/readable_error.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <filesystem>

#include "lib/core/http/http_types.h"
#include "lib/services/backend/backend_http.h"
#include "lib/services/database/sqlite_connection.h"
#include "lib/utils/app_translations.h"
#include "lib/utils/private_paths.h"

namespace corvelo {
namespace {

// Maps each notebook problem to its reason's translation key.
const char* reasonKey(database::NotebookProblem kind) {
  using enum database::NotebookProblem;
  switch (kind) {
    case unreadable:
      return "store_notices.reasons.unreadable";
    case empty:
      return "store_notices.reasons.empty";
    case notADatabase:
      return "store_notices.reasons.not_a_database";
    case failsCheck:
      return "store_notices.reasons.fails_check";
    case otherProgram:
      return "store_notices.reasons.other_program";
  }
  // Reached only for a value outside the enumerators; it falls back to the unreadable reason.
  return "store_notices.reasons.unreadable";
}

std::string withDetail(std::string sentence, const std::string& detail) {
  // An empty detail leaves the sentence alone, with no trailing newline.
  return detail.empty() ? sentence : sentence + "\n" + detail;
}

// Whether the failed call was about a folder: our own helpers say so; for the library's own
// calls the error code tells it (a path that is, or should have been, a folder).
bool aboutFolder(const std::filesystem::filesystem_error& error) {
  if (auto* ours = dynamic_cast<const PathError*>(&error)) return ours->kind() == PathKind::folder;
  return error.code() == std::errc::not_a_directory || error.code() == std::errc::is_a_directory;
}

// SQLite's failures of the file itself, not of a statement.
bool aboutTheFile(const database::SqliteError& error) {
  // Extended result codes keep the primary code in the low byte, so for example SQLITE_IOERR_READ
  // masks to SQLITE_IOERR and counts as a failure of the file.
  switch (error.code() & 0xff) {
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
    case SQLITE_READONLY:
    case SQLITE_FULL:
    case SQLITE_PERM:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return true;
    default:
      return false;
  }
}

// Only kinds where no answer came back count; every other kind returns false, so its message is
// shown as it is.
bool unreachable(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::Resolve:
    case HttpErrorKind::Connect:
    case HttpErrorKind::ConnectTimeout:
    case HttpErrorKind::ReceiveTimeout:
    case HttpErrorKind::TotalTimeout:
    case HttpErrorKind::Tls:
    case HttpErrorKind::Connection:
    case HttpErrorKind::TooManyRedirects:
      return true;
    default:
      return false;
  }
}

// The sentence naming the host, or the one about "the service" when the caller knows none.
std::string aboutHost(const std::string& host, const char* namedKey, const char* unnamedKey) {
  return host.empty() ? tr(unnamedKey) : trParams(namedKey, {{"host", host}});
}

}  // namespace

std::string damagedNotebookText(const database::DamagedNotebook& notebook) {
  // A non-empty keptAs selects the longer notice that also says where the file was kept.
  if (!notebook.keptAs.empty())
    return trParams("store_notices.damaged_notebook_set_aside",
                    {{"file", notebook.fileName},
                     {"reason", tr(reasonKey(notebook.kind))},
                     {"kept", notebook.keptAs}});
  return trParams("store_notices.damaged_notebook",
                  {{"file", notebook.fileName}, {"reason", tr(reasonKey(notebook.kind))}});
}

std::string damagedNotebooksText(const std::vector<database::DamagedNotebook>& notebooks) {
  std::string text;
  // The separator goes only before the second and later notices: two notebooks give "A\nB", and
  // none gives "".
  for (const auto& notebook : notebooks)
    text += (text.empty() ? "" : "\n") + damagedNotebookText(notebook);
  return text;
}

std::string readableError(const std::exception& error, const std::string& host) {
  // The checks run top to bottom and the first match returns, so an error that matches several of
  // them gets the earliest sentence.
  if (auto* damaged = dynamic_cast<const database::NotebookDamagedError*>(&error))
    return damagedNotebookText(damaged->notebook());
  if (auto* fsError = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
    // The sentence names path1; the system's message for the error code becomes the second line.
    const char* key = aboutFolder(*fsError) ? "readable_errors.folder_failed"
                                            : "readable_errors.file_failed";
    return withDetail(trParams(key, {{"path", fsError->path1().string()}}),
                      fsError->code().message());
  }
  if (auto* readOnly = dynamic_cast<const database::ReadOnlyDatabaseError*>(&error)) {
    // A non-empty notUpgraded selects the old-notebook sentence and becomes its detail line.
    if (!readOnly->notUpgraded().empty())
      return withDetail(
          trParams("notebook_files.old_notebook_read_only", {{"file", readOnly->fileName()}}),
          readOnly->notUpgraded());
    return trParams("notebook_files.read_only_notebook", {{"file", readOnly->fileName()}});
  }
  // Tested before the general SQLite check, so a busy store gets its own sentence rather than the
  // file-failure one.
  if (database::isBusyError(error)) return withDetail(tr("readable_errors.notebook_busy"), error.what());
  // SQLite errors about a statement rather than the file fall through and end with their own
  // what().
  if (auto* sqlite = dynamic_cast<const database::SqliteError*>(&error); sqlite && aboutTheFile(*sqlite))
    return withDetail(tr("readable_errors.notebook_failed"), error.what());
  // A JSON error means the answer could not be read; the sentence names the host when the caller
  // gave one.
  if (dynamic_cast<const nlohmann::json::exception*>(&error))
    return withDetail(aboutHost(host, "readable_errors.answer_unreadable",
                                "readable_errors.service_answer_unreadable"),
                      error.what());
  const auto* http = dynamic_cast<const HttpError*>(&error);
  // The account services' requests got no answer: the client's reason is already folded in.
  const bool noAnswer = dynamic_cast<const HttpTransportError*>(&error) != nullptr;
  // Either an HttpError of a no-answer kind or any HttpTransportError gets the unreachable
  // sentence.
  if ((http && unreachable(http->kind())) || noAnswer)
    return withDetail(aboutHost(host, "readable_errors.host_unreachable",
                                "readable_errors.service_unreachable"),
                      error.what());
  // Any other error, including the app's own already worded ones, is shown as its what() text.
  return error.what();
}

std::string readableError(const std::exception_ptr& error, const std::string& host) {
  // No failure, nothing to tell (rethrowing a null pointer is undefined).
  if (!error) return "";
  try {
    // Rethrowing recovers the dynamic type; a thrown value that is not a std::exception gives the
    // fixed untranslated "Unknown error".
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return readableError(e, host);
  } catch (...) {
    return "Unknown error";
  }
}

}  // namespace corvelo
