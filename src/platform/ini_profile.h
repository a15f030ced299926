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
    // and the key (at the end of its section) as needed.
    virtual Status writeString(const Text& section, const Text& key, const Text& value, const Text& path) = 0;

    // Groups the writes to one file: between begin and commit they are kept
    // in memory, and commit replaces the file whole, so a crash in between
    // leaves the old file. Without a group each write replaces the file whole.
    virtual void beginUpdate(const Text& path) = 0;
    virtual Status commitUpdate(const Text& path) = 0;
};

// Puts a section's lines into a caller's buffer as a section read gives
// them, and returns what getSection returns: for the layers, which find the
// lines each in their own way.
std::int32_t FillSectionBuffer(const std::vector<Text>& lines, Text& buffer);

}  // namespace tervalon
