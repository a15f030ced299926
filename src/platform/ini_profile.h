#pragma once
// The INI profile functions on real files: sections of "key=value" lines.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/result.h"
#include "platform/text.h"

namespace tervalon {

class IniProfile {
public:
    virtual ~IniProfile() = default;

    // Copies the section's lines into buffer (its size is the buffer's
    // length), each line ended by one NUL and the whole by one more. Lines
    // are given as key "=" value, trimmed around the "="; comment lines (";")
    // and blank lines are left out. Returns the number of characters before
    // the final NUL; 0 when the file or section is missing or empty. When the
    // section does not fit, returns size - 2: the lines that fit, the next cut
    // short, and two NULs.
    virtual std::int32_t getSection(const Text& section, Text& buffer, const Text& path) = 0;

    // Replaces the section's lines with the NUL-separated lines of text;
    // with no text at all (nullopt) removes the whole section.
    virtual Status writeSection(const Text& section, const std::optional<Text>& text, const Text& path) = 0;

    // Sets one key, creating the file, the section (at the end of the file)
    // and the key (at the end of its section) as needed. Writes refuse names,
    // keys, values and lines that the rules below refuse.
    virtual Status writeString(const Text& section, const Text& key, const Text& value, const Text& path) = 0;

    // Groups the writes to one file: between begin and commit they are kept
    // in memory, and commit replaces the file whole, so a crash in between
    // leaves the old file. Without a group each write replaces the file whole.
    virtual void beginUpdate(const Text& path) = 0;
    virtual Status commitUpdate(const Text& path) = 0;
};

// What a write may put into a file: nothing that would change the file's
// shape (start a line, close a header, split a key, make an entry a comment
// or a header). One rule for every layer and for the in-memory port; a text
// it refuses is refused rather than written.
//
// The systems differ in one fact, where a line ends, and so in one answer:
// whether a value may hold a CR. A write may hold what the system's own
// reader gives back unchanged.
// - The profile functions end a line at a CR as at an LF: a CR in a value
//   would start a new line there.
// - The Linux layer's files end lines only at an LF (a CR just before it
//   belongs to the line end): a CR inside a value stays in the value, settings
//   files written there may hold one, and a save must write it back, not
//   lose it.
enum class IniLineEnds { AtLineFeed, AtCarriageReturnOrLineFeed };

bool IsIniSectionName(TextView section);
bool IsIniKey(TextView key);
bool IsIniValue(TextView value, IniLineEnds lineEnds);
// A line of a section written whole: "key=value", or a line without "=". No
// stored file relies on a CR in one (the program writes a section's lines
// only to remove the section), so it is refused there on every system.
bool IsIniSectionLine(TextView line);

// Puts a section's lines into a caller's buffer as a section read gives
// them, and returns what getSection returns: for the layers, which find the
// lines each in their own way.
std::int32_t FillSectionBuffer(const std::vector<Text>& lines, Text& buffer);

}  // namespace tervalon
