#pragma once
// The part of a text that a window shows. A page may hand over an address of
// a megabyte; laying that out at every paint freezes the window, and no line
// of these windows shows more than a few hundred characters anyway. The
// models keep the whole text.

#include <cstddef>

#include "platform/text.h"

namespace tervalon {

// The most characters of a text a window shows; longer ones end in "…".
inline constexpr std::size_t kMostCharactersShown = 1024;

// The text as shown: whole when it fits, else its first characters (never
// half of a character of two code units) and "…".
Text ShownText(TextView text);

}  // namespace tervalon
