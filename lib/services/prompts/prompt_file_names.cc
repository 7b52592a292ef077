/*
 * Maps prompt titles to file names with a ".txt" suffix and back, and picks out the titles that
 * would make a bad file name.
 */
#include "lib/services/prompts/prompt_file_names.h"

#include <string_view>

namespace corvelo::prompt_file_names {

std::string fileNameForTitle(const std::string& title) {
  constexpr std::string_view kReplaced = "<>:/\\|?*\"";
  std::string name = title;
  for (char& c : name)
    if (kReplaced.find(c) != std::string_view::npos) c = '_';
  return name + kSuffix;
}

std::string titleOfFileName(const std::string& fileName) {
  constexpr std::string_view suffix = kSuffix;
  // ".txt" alone gives "", since a title needs at least one byte before the suffix.
  if (fileName.size() <= suffix.size()) return "";
  if (fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) != 0) return "";
  return fileName.substr(0, fileName.size() - suffix.size());
}

bool sameFileName(const std::string& a, const std::string& b) {
  return fileNameForTitle(a) == fileNameForTitle(b);
}

TitleFault titleFault(const std::string& title) {
  for (size_t i = 0; i < title.size(); ++i) {
    auto byte = static_cast<unsigned char>(title[i]);
    if (byte < 0x20 || byte == 0x7F) return TitleFault::controlCharacter;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (byte == 0xC2 && i + 1 < title.size()) {
      auto next = static_cast<unsigned char>(title[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return TitleFault::controlCharacter;
    }
  }
  // Control characters are checked over the whole title first, then the leading dot before "..",
  // so ".." itself reports leadingDot.
  if (!title.empty() && title.front() == '.') return TitleFault::leadingDot;
  if (title.find("..") != std::string::npos) return TitleFault::dots;
  return TitleFault::none;
}

}  // namespace corvelo::prompt_file_names
