#pragma once
// Sharing a text on the Linux desktop: a new message of the desktop's mail program with the
// text as its body (the desktop has no share sheet of its own). A failure to start it is
// shown in a snackbar.

#include <string>

namespace corvelo {

// "mailto:?body=" and the text, percent-encoded.
std::string shareUri(const std::string& text);

void shareText(const std::string& text);

}  // namespace corvelo
