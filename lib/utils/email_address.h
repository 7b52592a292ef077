#pragma once
// Checks of e-mail addresses typed into the account forms.

#include <string_view>

namespace corvelo {

// A plausible address as the sign-in form accepts it: a dot-atom local part (letters, digits
// and !#$%&'*+/=?^_`{|}~- , non-ASCII letters too) of at most 64 bytes, "@", and a domain of at
// least two labels (letters, digits and inner hyphens, the last not all digits) or an IPv4
// literal in brackets; 254 bytes at most. No white space anywhere.
bool isValidEmailAddress(std::string_view address);

// The profile page's stricter form: letters, digits, "_", "-" and "." before the "@", then
// labels of letters, digits, "_" and "-" each followed by a dot, and a last label of 2 to 4
// such characters; ASCII only and case-sensitive as to the character classes.
bool matchesProfileEmailPattern(std::string_view address);

}  // namespace corvelo
