// Failures of folders, files, notebooks and the network read as a sentence of the app's own
// (here its translation key, no texts being loaded), the error's own text on a second line.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "lib/core/http/http_types.h"
#include "lib/services/backend/backend_http.h"
#include "lib/services/database/sqlite_connection.h"
#include "lib/services/readable_error.h"
#include "lib/utils/private_paths.h"

namespace corvelo {
namespace {

namespace fs = std::filesystem;

// Any exception is handed over as an exception_ptr together with the host. A lambda that does not
// throw returns "no error", which matches no expected text, so such a case fails.
std::string readableOf(const std::function<void()>& fail, const std::string& host = "") {
  try {
    fail();
  } catch (...) {
    return readableError(std::current_exception(), host);
  }
  return "no error";
}

TEST(ReadableError, EachKindOfFailureGetsItsSentence) {
  // Built from the error code itself, so the expected second line follows the library's wording
  // for it rather than a fixed string.
  const std::error_code notADirectory = std::make_error_code(std::errc::not_a_directory);
  struct Case {
    const char* name;
    std::function<void()> fail;
    std::string host;
    std::string expected;
  } cases[] = {
      {"folder", [&] { fs::create_directories("/proc/self/status/inner"); }, "",
       "readable_errors.folder_failed\n" + notADirectory.message()},
      {"file", [] { (void)fs::file_size("/nonexistent-i34/x.txt"); }, "",
       "readable_errors.file_failed\n" +
           std::make_error_code(std::errc::no_such_file_or_directory).message()},
      {"notebook file", [] { throw database::SqliteError("disk I/O error", SQLITE_IOERR_WRITE); },
       "", "readable_errors.notebook_failed\ndisk I/O error"},
      {"statement", [] { throw database::SqliteError("no such table: x", SQLITE_ERROR); }, "",
       "no such table: x"},
      {"busy notebook", [] { throw database::SqliteError("database is locked", SQLITE_BUSY); },
       "", "readable_errors.notebook_busy\ndatabase is locked"},
      {"old notebook",
       [] {
         // The fourth argument is the reason. It selects the old-notebook sentence and becomes the
         // second line, in place of SQLite's message.
         throw database::ReadOnlyDatabaseError("attempt to write a readonly database",
                                               SQLITE_READONLY, "Old.covdata", "it has no ids");
       },
       "", "notebook_files.old_notebook_read_only\nit has no ids"},
      {"answer", [] { [[maybe_unused]] auto parsed = nlohmann::json::parse("<html>"); },
       "rates.example", ""},
      {"host", [] { throw HttpError(HttpErrorKind::Connect, "Couldn't connect to server"); },
       "rates.example", "readable_errors.host_unreachable\nCouldn't connect to server"},
      {"unnamed host", [] { throw HttpError(HttpErrorKind::Resolve, "Could not resolve host"); },
       "", "readable_errors.service_unreachable\nCould not resolve host"},
      {"account service", [] { throw HttpTransportError("Couldn't connect to server"); }, "",
       "readable_errors.service_unreachable\nCouldn't connect to server"},
      {"bad address", [] { throw HttpError(HttpErrorKind::InvalidUrl, "URL has no host: x"); }, "",
       "URL has no host: x"},
      {"own text", [] { throw std::runtime_error("Exception: currency_conversion.api_error"); }, "",
       "Exception: currency_conversion.api_error"},
      {"our folder",
       [] {
         // The PathError's kind decides the sentence. The second line is the message of its error
         // code, not the "cannot list" text.
         throw PathError(PathKind::folder, "cannot list", "/x/notes",
                         std::make_error_code(std::errc::permission_denied));
       },
       "",
       "readable_errors.folder_failed\n" +
           std::make_error_code(std::errc::permission_denied).message()},
      // Told by what the failed call was about, whatever words its text holds.
      {"our file",
       [] {
         throw PathError(PathKind::file, "cannot create the file in its folder", "/x/a.covdata",
                         std::make_error_code(std::errc::read_only_file_system));
       },
       "",
       "readable_errors.file_failed\n" +
           std::make_error_code(std::errc::read_only_file_system).message()},
      {"path that is a folder", [] { (void)fs::file_size("/"); }, "",
       "readable_errors.folder_failed\n" +
           std::make_error_code(std::errc::is_a_directory).message()},
      {"read-only notebook",
       [] {
         // Without a reason, the read-only sentence stands alone with no second line.
         throw database::ReadOnlyDatabaseError("attempt to write a readonly database",
                                               SQLITE_READONLY, "Work.covdata");
       },
       "", "notebook_files.read_only_notebook"},
      {"damaged",
       [] {
         // A damaged notebook gives its notice alone; the problem's text "the file is empty" does
         // not appear.
         throw database::NotebookDamagedError(
             {"A", "A.covdata", "the file is empty", database::NotebookProblem::empty});
       },
       "", "store_notices.damaged_notebook"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The host picks the sentence: "host", with rates.example, gives host_unreachable, while
    // "unnamed host" and the transport error, with no host, give service_unreachable.
    const std::string text = readableOf(c.fail, c.host);
    // The "answer" case has an empty expectation because the parser's own message is not fixed, so
    // only its first line and a marker are checked.
    if (std::string(c.name) == "answer") {
      // The parser's own text may follow, but never on the first line.
      EXPECT_TRUE(text.starts_with("readable_errors.answer_unreadable\n")) << text;
      // nlohmann's exception text carries its id, as in "[json.exception.parse_error.101]".
      EXPECT_NE(text.find("parse_error"), std::string::npos) << text;
    } else {
      // Some failures have no sentence of their own: a SQLITE_ERROR statement, an InvalidUrl and a
      // plain runtime_error come back as their bare text.
      EXPECT_EQ(text, c.expected);
    }
  }
}

TEST(ReadableError, NoFailureReadsAsNothing) {
  // An empty exception_ptr, with the default host, reads as the empty string.
  EXPECT_EQ(readableError(std::exception_ptr()), "");
}

}  // namespace
}  // namespace corvelo
