#pragma once
// The INI profile functions on real files (UTF-8 text, CR LF line ends).

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/ini_profile.h"

namespace tervalon::linux_layer {

// Whether new files can be made in a folder. Replaceable so that the per-user
// fallback can be exercised where permissions are not enforced (root).
using FolderWritable = std::function<bool(const std::filesystem::path& folder)>;
bool FolderIsWritable(const std::filesystem::path& folder);

// A settings file whose folder cannot be written (a program installed
// read-only) is kept as a per-user copy with the same file name under
// <config>/Tervalon. The copy takes over at the first write; until then the
// file in its own folder is read.
std::filesystem::path PerUserCopy(const std::filesystem::path& path);
std::filesystem::path ResolveForRead(const std::filesystem::path& path);
std::filesystem::path ResolveForWrite(const std::filesystem::path& path, const FolderWritable& writable);

// The lines of one INI file. Lines keep their own text and line end, so a
// change to one section leaves the bytes of the rest of the file as they were.
class IniDocument {
public:
    explicit IniDocument(std::string_view bytes = {});
    std::string render() const;

    // The section's lines as a section read gives them: "key=value" with the
    // blanks around both trimmed, or a line without "=" trimmed. Every header
    // with the section's name counts, in file order.
    std::vector<std::string> sectionLines(std::string_view section) const;
    bool hasSection(std::string_view section) const;
    std::optional<std::string> value(std::string_view section, std::string_view key) const;

    // Each returns whether the text changed.
    bool removeSection(std::string_view section);
    bool replaceSection(std::string_view section, const std::vector<std::string>& lines);
    bool setValue(std::string_view section, std::string_view key, std::string_view value);

private:
    struct Line {
        std::string text;  // without its line end
        std::string end;   // "\r\n", "\n", or empty for a last line without one
    };
    struct Block {
        std::size_t header;
        std::size_t end;  // one past its last line
    };
    // The last section written to, with its keys' lines: a save writes one
    // key after another into the same section, and must not read the whole
    // file again for each.
    struct SectionIndex {
        std::string name;
        std::vector<Block> blocks;
        std::unordered_map<std::string, std::size_t> keys;  // lower-case key -> its first line
    };
    std::vector<Block> blocks(std::string_view section) const;
    SectionIndex& indexOf(std::string_view section);
    void endLastLine();
    std::vector<Line> lines_;
    std::optional<SectionIndex> index_;
};

class IniFile : public IniProfile {
public:
    enum class Location {
        ProgramFolderOrPerUserCopy,  // the settings file of the program's folder
        AsGiven,                     // files that already live in the user's folders
    };
    explicit IniFile(Location location = Location::ProgramFolderOrPerUserCopy,
                     FolderWritable writable = FolderIsWritable);

    std::int32_t getSection(const Text& section, Text& buffer, const Text& path) override;
    Status writeSection(const Text& section, const std::optional<Text>& text, const Text& path) override;
    Status writeString(const Text& section, const Text& key, const Text& value, const Text& path) override;
    void beginUpdate(const Text& path) override;
    Status commitUpdate(const Text& path) override;

    // One key's value with the blanks around it trimmed; nullopt when the
    // file, section or key is missing.
    std::optional<Text> readString(const Text& section, const Text& key, const Text& path);

private:
    struct Group {
        std::optional<IniDocument> document;  // none when the file could not be read
        bool changed = false;
    };
    std::filesystem::path readPath(const Text& path) const;
    std::optional<IniDocument> current(const Text& path) const;
    Status change(const Text& path, const std::function<bool(IniDocument&)>& edit);
    Status save(const Text& path, const IniDocument& document) const;

    Location location_;
    FolderWritable writable_;
    std::map<Text, Group> groups_;
};

}  // namespace tervalon::linux_layer
