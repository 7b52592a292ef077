#pragma once
// How a prompt's title becomes the name of its file in the prompts folder, and which titles
// are refused because they would make odd or hidden file names.

#include <string>

namespace corvelo::prompt_file_names {

constexpr const char* kSuffix = ".txt";

// The title with each of < > : / \ | ? * and the double quote replaced by "_", then ".txt".
// Nothing else changes (spaces, dots, letter case stay).
std::string fileNameForTitle(const std::string& title);

// The title a file name gives back: the name without its ".txt" (the exact, lower-case
// suffix); "" for a name that does not end in it or has nothing before it.
std::string titleOfFileName(const std::string& fileName);

// Whether two titles name the same file.
bool sameFileName(const std::string& a, const std::string& b);

enum class TitleFault { none, controlCharacter, dots, leadingDot };

// Why a title cannot name a file: a NUL or another control character (C0, DEL, C1), "..",
// or a leading "." (a hidden file). none for an acceptable title; emptiness is the caller's.
TitleFault titleFault(const std::string& title);

}  // namespace corvelo::prompt_file_names
