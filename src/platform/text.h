#pragma once
// Helpers on the program's text type: UTF-16 code units, counted the way the
// original program counted them.

#include <cstdint>
#include <string>
#include <string_view>

namespace tervalon {

using Text = std::u16string;
using TextView = std::u16string_view;

// Decimal digits of a number, with a minus sign when negative.
Text decimal(std::int64_t n);

// Text of an ASCII literal, for building texts from plain strings.
Text ascii(std::string_view s);

// UTF-8 <-> UTF-16, for the layers' edges and for tests. Invalid input is
// replaced by U+FFFD rather than rejected.
Text fromUtf8(std::string_view s);
std::string toUtf8(TextView s);

// The whole number at the start of a text as Val() would take it: leading
// blanks skipped, an optional sign, decimal digits; nullopt-like false when no
// digit is there. Used for option values.
bool parseInteger(TextView s, std::int64_t& out);

}  // namespace tervalon
