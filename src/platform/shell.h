#pragma once

#include <cstdint>
#include <vector>

#include "platform/text.h"
#include "platform/window.h"

namespace tervalon {

inline constexpr int kShowMaximized = 3;

// What execute answers when it opens nothing, as the facility does.
inline constexpr std::int32_t kShellFileNotFound = 2;
inline constexpr std::int32_t kShellAccessDenied = 5;

class Shell {
public:
    virtual ~Shell() = default;
    // Opens a document or address with the desktop's handler. Returns a
    // value above 32 on success, as the facility does. Opens only what
    // ShellTargetOf allows.
    virtual std::int32_t execute(WindowHandle owner, const Text& verb, const Text& file, int showCommand) = 0;
};

// What may reach the shell, one rule for every layer and for the in-memory
// port. An address comes from a web page, and a shell would as readily start
// a program, open a file, or pass on arguments hidden in the text. So only:
// - a web address: http or https with a host, of characters that every
//   shell passes on unchanged (printable ASCII, no blank, no quotation mark),
//   as every canonical web address is;
// - one of the program's own pages (the help), named relative to the folder
//   it is installed in: parts of plain characters parted by "/" or "\", none
//   of them "." or "..", so that no name leads out of that folder.
// The answer to anything else: "access denied" for what names no page at
// all (another scheme, a drive, a root, a share, a stream), "file not found"
// for a relative name that names none of the program's pages.
struct ShellTarget {
    enum class Kind { WebAddress, OwnPage, Refused };
    Kind kind = Kind::Refused;
    std::vector<Text> pageParts;                // an own page: its name's parts
    std::int32_t refusal = kShellAccessDenied;  // refused: what execute answers
};
ShellTarget ShellTargetOf(TextView file);

// Whether the shell may be given this web address.
bool IsOpenableAddress(TextView address);

}  // namespace tervalon
