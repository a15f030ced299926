/*
 * Reads and edits INI files while leaving untouched lines as they were. IniDocument keeps the file
 * as a list of lines with their own line ends; IniFile loads one, lets an edit work on it and
 * saves it if the edit reports a change. Between beginUpdate and commitUpdate the edits to a path
 * gather in one document in memory, and the commit writes them together. Unless the location is
 * AsGiven, a per-user copy takes the place of the given file once it exists, and is made when the
 * given place cannot be written.
 */
#include "platform/linux/files/ini_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "platform/linux/files/atomic_file.h"
#include "platform/linux/files/folders.h"
#include "platform/linux/files/read_file.h"
#include "platform/linux/files/trim.h"
#include "platform/linux/files/xdg_paths.h"

namespace tervalon::linux_layer {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

// A line's text ends at a NUL byte, as it would for the C string functions
// the format grew up with; an entry can never hold a NUL.
std::string_view Content(const std::string& text) {
    // The result is a view into the line's own string, so it must not be used after that line is
    // changed or moved.
    const std::string_view s(text);
    return Trim(s.substr(0, s.find('\0')));
}

// ASCII only and independent of the locale: the bytes of a multi-byte UTF-8 character pass
// unchanged, so names differing in the case of an accented letter stay different.
char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerCase(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = AsciiLower(c);
    return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

enum class Kind { Blank, Comment, Header, Entry };

// Expects trimmed content. The empty case must come first, since front() needs a character. A line
// without '=' is an Entry too; code that wants a key has to look for the '=' itself.
Kind KindOf(std::string_view content) {
    if (content.empty()) return Kind::Blank;
    if (content.front() == ';') return Kind::Comment;
    if (content.front() == '[') return Kind::Header;
    return Kind::Entry;
}

// Needs content that starts with '['. Text after the bracket is ignored and a missing bracket is
// tolerated: "[ Main ] x" and "[Main" both name "Main".
std::string_view HeaderName(std::string_view content) {
    content.remove_prefix(1);
    return Trim(content.substr(0, content.find(']')));
}

// The layer's files end lines only at an LF: a CR inside a value stays in it.
constexpr IniLineEnds kLineEnds = IniLineEnds::AtLineFeed;

// A failure never carries code 0, which could be taken for no error; -1 stands in.
Status FailureOf(std::error_code ec) {
    return Failure{ec.value() != 0 ? ec.value() : -1};
}

// The whole file, or nothing with the reason: a missing file reads as empty
// (ENOENT), anything else is an error the caller must not write over.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, int& error) {
    std::error_code ec;
    auto bytes = ReadRegularFile(path, std::numeric_limits<std::size_t>::max(), ec);
    error = ec.value();
    return bytes;
}

std::filesystem::path Native(const Text& path) {
    return toUtf8(path);
}

// The errors that make save turn to the per-user copy; others, such as a full disk, are reported
// as they are.
bool IsDenied(std::error_code ec) {
    return ec.value() == EACCES || ec.value() == EROFS || ec.value() == EPERM;
}

// Replacing by rename would also succeed over a read-only file; the file's
// own permission is honoured as a write in place would.
std::error_code WriteSettingsFile(const std::filesystem::path& path, const std::string& bytes) {
    // errno comes from the second check, as the first one succeeded. A file that does not exist
    // passes and is created by the write.
    if (access(path.c_str(), F_OK) == 0 && access(path.c_str(), W_OK) != 0) return {errno, std::generic_category()};
    return WriteFileAtomically(path, bytes);
}

}  // namespace

// ---- where the settings file lives ----

bool FolderIsWritable(const std::filesystem::path& folder) {
    return access(folder.c_str(), W_OK) == 0;
}

// Only the file name is kept, so files of the same name in different folders share one copy.
std::filesystem::path PerUserCopy(const std::filesystem::path& path) {
    return TervalonConfigDir() / path.filename();
}

std::filesystem::path ResolveForRead(const std::filesystem::path& path) {
    std::filesystem::path copy = PerUserCopy(path);
    std::error_code ec;
    // With ec, a failed check counts as "no copy" and does not throw. The given path is returned
    // even if nothing is there.
    return std::filesystem::exists(copy, ec) ? copy : path;
}

std::filesystem::path ResolveForWrite(const std::filesystem::path& path, const FolderWritable& writable) {
    std::filesystem::path copy = PerUserCopy(path);
    std::error_code ec;
    // Once the copy exists it is the file: reads go there too.
    if (std::filesystem::exists(copy, ec)) return copy;
    // A bare file name has no parent path, so the current folder is tested.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    return writable(folder) ? path : copy;
}

// ---- the lines of a file ----

IniDocument::IniDocument(std::string_view bytes) {
    // Each line remembers its own end, so files with mixed ends survive. "a\r\nb" becomes "a" with
    // CRLF and "b" with an empty end. Only the last line can lack an end, and the editing methods
    // must keep it so, or render would join two lines.
    while (!bytes.empty()) {
        const std::size_t lf = bytes.find('\n');
        if (lf == bytes.npos) {
            lines_.push_back({std::string(bytes), {}});
            break;
        }
        std::string_view text = bytes.substr(0, lf);
        const bool crlf = !text.empty() && text.back() == '\r';
        if (crlf) text.remove_suffix(1);
        lines_.push_back({std::string(text), crlf ? "\r\n" : "\n"});
        bytes.remove_prefix(lf + 1);
    }
}

std::string IniDocument::render() const {
    std::string out;
    for (const Line& line : lines_) out.append(line.text).append(line.end);
    return out;
}

// Finds every block with this name, as a section may appear more than once. A block runs from its
// header up to, but not including, the next header of any name. With the lines [A], x=1, [B], [a],
// asking for "A" gives 0 to 2 and 3 to 4.
std::vector<IniDocument::Block> IniDocument::blocks(std::string_view section) const {
    std::vector<Block> found;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const std::string_view content = Content(lines_[i].text);
        if (KindOf(content) != Kind::Header) continue;
        // An end equal to the line count marks a block still open; the first header after it
        // closes it.
        if (!found.empty() && found.back().end == lines_.size()) found.back().end = i;
        if (EqualNoCase(HeaderName(content), section)) found.push_back({i, lines_.size()});
    }
    return found;
}

bool IniDocument::hasSection(std::string_view section) const {
    return !blocks(section).empty();
}

std::vector<std::string> IniDocument::sectionLines(std::string_view section) const {
    std::vector<std::string> out;
    for (const Block& b : blocks(section)) {
        for (std::size_t i = b.header + 1; i < b.end; ++i) {
            const std::string_view content = Content(lines_[i].text);
            if (KindOf(content) != Kind::Entry) continue;
            const std::size_t eq = content.find('=');
            // An entry without '=' is passed on as it stands, while "a = 1" comes out as "a=1".
            if (eq == content.npos) {
                out.emplace_back(content);
            } else {
                out.push_back(std::string(Trim(content.substr(0, eq))) + "=" +
                              std::string(Trim(content.substr(eq + 1))));
            }
        }
    }
    return out;
}

// The first match in file order wins and later duplicates are ignored. A key with nothing after
// '=' gives an empty string, not nullopt.
std::optional<std::string> IniDocument::value(std::string_view section, std::string_view key) const {
    for (const Block& b : blocks(section)) {
        for (std::size_t i = b.header + 1; i < b.end; ++i) {
            const std::string_view content = Content(lines_[i].text);
            const std::size_t eq = content.find('=');
            if (KindOf(content) == Kind::Entry && eq != content.npos &&
                EqualNoCase(Trim(content.substr(0, eq)), Trim(key))) {
                return std::string(Trim(content.substr(eq + 1)));
            }
        }
    }
    return std::nullopt;
}

bool IniDocument::removeSection(std::string_view section) {
    index_.reset();
    const std::vector<Block> found = blocks(section);
    // From the last block to the first, so that erasing one does not shift the line numbers of
    // those still to go. Comments ahead of the next header belong to the block and go with it.
    for (auto b = found.rbegin(); b != found.rend(); ++b) {
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(b->header),
                     lines_.begin() + static_cast<std::ptrdiff_t>(b->end));
    }
    return !found.empty();
}

// To be called before lines are appended: a file that ends without a line end would otherwise have
// the new line glued to its last one.
void IniDocument::endLastLine() {
    if (!lines_.empty() && lines_.back().end.empty()) lines_.back().end = kLineEnd;
}

// Puts the given lines in the section's first block and drops its other blocks, so a section that
// was split ends up in one place. The lines must hold no line breaks; writeSection checks them
// beforehand. A missing section is appended, and that counts as a change even with no lines.
bool IniDocument::replaceSection(std::string_view section, const std::vector<std::string>& lines) {
    index_.reset();
    const std::string before = render();
    std::vector<Block> found = blocks(section);
    std::vector<Line> fresh;
    for (const std::string& text : lines) fresh.push_back({text, std::string(kLineEnd)});
    if (found.empty()) {
        endLastLine();
        lines_.push_back({"[" + std::string(section) + "]", std::string(kLineEnd)});
        lines_.insert(lines_.end(), fresh.begin(), fresh.end());
        return true;
    }
    for (std::size_t k = found.size(); k-- > 1;) {
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(found[k].header),
                     lines_.begin() + static_cast<std::ptrdiff_t>(found[k].end));
    }
    // Blank lines that part the section from the next one stay.
    const Block first = found.front();
    std::size_t last = first.end;
    while (last > first.header + 1 && KindOf(Content(lines_[last - 1].text)) == Kind::Blank) --last;
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(first.header + 1),
                 lines_.begin() + static_cast<std::ptrdiff_t>(last));
    // The header may be the file's last line and have no end of its own.
    if (!fresh.empty() && lines_[first.header].end.empty()) lines_[first.header].end = kLineEnd;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(first.header + 1), fresh.begin(), fresh.end());
    // Compares whole renderings, so writing the same lines again reports no change. New lines end
    // in CRLF, however, so the same text over LF lines does count as one.
    return render() != before;
}

// Keeps the line numbers of one section's keys, so a run of setValue calls on it need not scan the
// file each time. Whatever moves lines must reset the index or correct it. The reference is good
// until the index is reset or built for another section.
IniDocument::SectionIndex& IniDocument::indexOf(std::string_view section) {
    if (index_ && EqualNoCase(index_->name, section)) return *index_;
    SectionIndex index{std::string(section), blocks(section), {}};
    for (const Block& b : index.blocks) {
        for (std::size_t i = b.header + 1; i < b.end; ++i) {
            const std::string_view content = Content(lines_[i].text);
            const std::size_t eq = content.find('=');
            if (KindOf(content) == Kind::Entry && eq != content.npos) {
                // emplace keeps the first of duplicate keys, the same one value() reads.
                index.keys.emplace(LowerCase(Trim(content.substr(0, eq))), i);
            }
        }
    }
    return index_.emplace(std::move(index));
}

bool IniDocument::setValue(std::string_view section, std::string_view key, std::string_view value) {
    const std::string text = std::string(key) + "=" + std::string(value);
    SectionIndex& index = indexOf(section);
    const std::string lowerKey = LowerCase(Trim(key));
    if (const auto k = index.keys.find(lowerKey); k != index.keys.end()) {
        // Compares the raw line: "a = 1" is rewritten as "a=1" and counts as a change, though the
        // value is the same. The line's own end is kept, and no line moves, so the index stays
        // right.
        if (lines_[k->second].text == text) return false;
        lines_[k->second].text = text;
        return true;
    }
    if (index.blocks.empty()) {
        // The cached index says the section does not exist, which is about to become false.
        index_.reset();
        endLastLine();
        lines_.push_back({"[" + std::string(section) + "]", std::string(kLineEnd)});
        lines_.push_back({text, std::string(kLineEnd)});
        return true;
    }
    // A new key follows the section's last key line, ahead of the comments
    // and blank lines that close it.
    Block& b = index.blocks.back();
    // Without any entry in the block, the key goes right below the header. With a header at 4,
    // entries at 5 and 6, a comment at 7 and the end at 8, the search stops at 6 and the key goes
    // in at 7.
    std::size_t at = b.header + 1;
    for (std::size_t i = b.end; i-- > b.header + 1;) {
        if (KindOf(Content(lines_[i].text)) == Kind::Entry) {
            at = i + 1;
            break;
        }
    }
    if (lines_[at - 1].end.empty()) lines_[at - 1].end = kLineEnd;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), Line{text, std::string(kLineEnd)});
    // Only lines after the new one moved: the section's keys all lie before
    // it, and it is the section's last header block.
    ++b.end;
    index.keys.emplace(lowerKey, at);
    return true;
}

// ---- the profile functions ----

IniFile::IniFile(Location location, FolderWritable writable) : location_(location), writable_(std::move(writable)) {}

std::filesystem::path IniFile::readPath(const Text& path) const {
    return location_ == Location::AsGiven ? Native(path) : ResolveForRead(Native(path));
}

// During an update this returns a copy of the pending document, so reads see edits not yet saved.
// Otherwise it reads the disk each time. nullopt means the file exists but could not be read, and
// writers must then stop.
std::optional<IniDocument> IniFile::current(const Text& path) const {
    if (auto g = groups_.find(path); g != groups_.end()) return g->second.document;
    int error = 0;
    auto bytes = ReadWholeFile(readPath(path), error);
    if (bytes) return IniDocument(*bytes);
    if (error == ENOENT) return IniDocument();
    return std::nullopt;
}

// A file that cannot be read gives an empty list, just like a missing section.
std::int32_t IniFile::getSection(const Text& section, Text& buffer, const Text& path) {
    std::vector<Text> lines;
    if (auto document = current(path)) {
        // Line by line: a line never runs into the next one's NUL.
        for (const std::string& line : document->sectionLines(toUtf8(section))) lines.push_back(fromUtf8(line));
    }
    return FillSectionBuffer(lines, buffer);
}

std::optional<Text> IniFile::readString(const Text& section, const Text& key, const Text& path) {
    auto document = current(path);
    if (!document) return std::nullopt;
    auto value = document->value(toUtf8(section), toUtf8(key));
    if (!value) return std::nullopt;
    return fromUtf8(*value);
}

// The text is a list of lines separated by NULs: "a=1", NUL, "b=2", NUL, NUL makes two lines. No
// text at all removes the section, while an empty text leaves its header with no entries.
Status IniFile::writeSection(const Text& section, const std::optional<Text>& text, const Text& path) {
    if (!IsIniSectionName(section)) return Failure{EINVAL};
    const std::string name = toUtf8(section);
    if (!text) return change(path, [&](IniDocument& d) { return d.removeSection(name); });
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text->size();) {
        // The last line may lack its NUL; find then gives npos, which min cuts to the text's
        // length.
        const std::size_t nul = std::min(text->find(u'\0', start), text->size());
        if (nul == start) break;  // the empty line that closes the list
        const TextView line = TextView(*text).substr(start, nul - start);
        // One bad line refuses the whole call before the document is touched.
        if (!IsIniSectionLine(line)) return Failure{EINVAL};
        lines.push_back(toUtf8(line));
        start = nul + 1;
    }
    return change(path, [&](IniDocument& d) { return d.replaceSection(name, lines); });
}

Status IniFile::writeString(const Text& section, const Text& key, const Text& value, const Text& path) {
    if (!IsIniSectionName(section) || !IsIniKey(key) || !IsIniValue(value, kLineEnds)) return Failure{EINVAL};
    const std::string name = toUtf8(section);
    const std::string k = toUtf8(key);
    const std::string v = toUtf8(value);
    return change(path, [&](IniDocument& d) { return d.setValue(name, k, v); });
}

// A second begin for the same path joins the first, and the first commit ends both. The document
// is read here and later written whole, so what others write to the file in between is replaced if
// the update changed anything.
void IniFile::beginUpdate(const Text& path) {
    if (groups_.count(path) != 0) return;
    Group group;
    group.document = current(path);
    groups_.emplace(path, std::move(group));
}

Status IniFile::commitUpdate(const Text& path) {
    auto g = groups_.find(path);
    if (g == groups_.end()) return Status::success();
    // The group is taken out before saving, so the update is over even if the save fails, and its
    // edits are gone. Committing without a begin is a success.
    Group group = std::move(g->second);
    groups_.erase(g);
    if (!group.document) return Failure{EIO};
    if (!group.changed) return Status::success();
    return save(path, *group.document);
}

// Within an update, success means only that the edit was made in memory; errors from the disk show
// up in commitUpdate.
Status IniFile::change(const Text& path, const std::function<bool(IniDocument&)>& edit) {
    if (auto g = groups_.find(path); g != groups_.end()) {
        if (!g->second.document) return Failure{EIO};
        if (edit(*g->second.document)) g->second.changed = true;
        return Status::success();
    }
    auto document = current(path);
    if (!document) return Failure{EIO};  // never write over a file that could not be read
    // An edit that changes nothing writes nothing, so it succeeds on a read-only file too.
    if (!edit(*document)) return Status::success();
    return save(path, *document);
}

Status IniFile::save(const Text& path, const IniDocument& document) const {
    const std::string bytes = document.render();
    const std::filesystem::path given = Native(path);
    if (location_ == Location::AsGiven) {
        const std::error_code ec = WriteSettingsFile(given, bytes);
        return ec ? FailureOf(ec) : Status::success();
    }
    const std::filesystem::path copy = PerUserCopy(given);
    std::filesystem::path target = ResolveForWrite(given, writable_);
    std::error_code ec;
    // When the copy exists already or the folder is not writable, the target is the copy and this
    // first attempt is skipped. A writable folder can still hold a read-only file: that write is
    // denied, and the settings go to the copy, which later reads then prefer.
    if (target != copy) {
        ec = WriteSettingsFile(target, bytes);
        if (!ec || !IsDenied(ec)) return ec ? FailureOf(ec) : Status::success();
    }
    // Folders made for the copy are private.
    if (ec = MakeFolders(copy.parent_path()); ec) return FailureOf(ec);
    ec = WriteSettingsFile(copy, bytes);
    return ec ? FailureOf(ec) : Status::success();
}

}  // namespace tervalon::linux_layer
