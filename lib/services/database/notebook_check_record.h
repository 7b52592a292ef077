#pragma once
// The notebook files that passed the check, each with the stamp it had then, kept in a file
// beside the notebooks folder: a start checks again only the files that changed since, so it
// does not grow with the user's data. Losing the record costs one check of every file, nothing
// more; a record that cannot be read counts as empty.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace corvelo::database {

// What changes whenever the file's contents may have: a write moves the modification and
// change times (the latter cannot be set back), a replacement brings another inode.
struct FileStamp {
  std::uintmax_t size = 0;
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileStamp&) const = default;

  static std::optional<FileStamp> of(const std::string& path);
};

class NotebookCheckRecord {
 public:
  // Reads the record at path (none yet, or unreadable: empty).
  void load(const std::string& path);
  // Why the last load passed over what stood at the path (a FIFO, a folder, a file far too
  // large), for the user to be told; empty when it read a record or found none.
  const std::string& passedOver() const { return passedOver_; }
  // Writes it back when it changed since load or the last save; a failure leaves it to the
  // next save.
  void save();
  const std::string& path() const { return path_; }

  bool passed(const std::string& fileName, const FileStamp& stamp) const;
  void rememberPassed(const std::string& fileName, const FileStamp& stamp);
  void forget(const std::string& fileName);

  static constexpr const char* kFileName = "notebook_checks.json";
  // A record of thousands of notebooks stays far below this.
  static constexpr std::size_t kMaxBytes = std::size_t{16} << 20;

 private:
  std::string path_;
  std::map<std::string, FileStamp> passed_;
  std::string passedOver_;
  bool changed_ = false;
};

}  // namespace corvelo::database
