#pragma once
// Whether a file in the notebooks folder can be used as a notebook, found without writing it:
// a file that is not a database, fails SQLite's quick check, or holds another program's
// tables is left exactly as it is and never becomes the notebook an operation works on.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace corvelo::database {

enum class NotebookProblem { unreadable, empty, notADatabase, failsCheck, otherProgram };

// Why a file is not used as a notebook: the kind, and the reason in words (SQLite's own
// message where it gave one), for the log.
struct FileProblem {
  NotebookProblem kind;
  std::string reason;
};

// A notebook file that is left alone.
struct DamagedNotebook {
  std::string id;        // the notebook id its file name gives
  std::string fileName;  // the file's name in the notebooks folder
  std::string reason;
  NotebookProblem kind = NotebookProblem::notADatabase;
  // Where the file was moved to make room for a new notebook of its name; "" when it stayed.
  std::string keptAs = {};

  bool operator==(const DamagedNotebook&) const = default;
};

// An operation asked for a notebook whose file is damaged; the file was not opened for writing.
class NotebookDamagedError : public std::runtime_error {
 public:
  explicit NotebookDamagedError(const DamagedNotebook& notebook);
  const DamagedNotebook& notebook() const { return notebook_; }

 private:
  DamagedNotebook notebook_;
};

// A private copy of a notebook file and of the journal a crash left beside it, rolled back as
// the next read-write open would roll the file back: for a reader that cannot do that itself
// (the check, a file its owner made read-only). It bears the original's name; the copy goes
// with the object (a connection opened on it before keeps reading it).
class RolledBackCopy {
 public:
  explicit RolledBackCopy(const std::filesystem::path& file);
  ~RolledBackCopy();
  RolledBackCopy(const RolledBackCopy&) = delete;
  RolledBackCopy& operator=(const RolledBackCopy&) = delete;

  // False when no copy could be made (no room in the temporary folder, say).
  bool made() const { return made_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path path_;
  bool made_ = false;
};

// None when the existing file at path opens as a notebook (an empty SQLite database counts:
// it gets the schema at its first open), else why it cannot. Reads the file only. Throws
// SqliteError (isBusyError) when another program's lock keeps it from being read now.
std::optional<FileProblem> notebookFileProblem(const std::filesystem::path& path);

}  // namespace corvelo::database
