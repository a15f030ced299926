#include "platform/windows/stores/profile_ini_file.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/windows/ansi_text.h"

namespace tervalon::windows_layer {

namespace {

constexpr DWORD kFirstReadSize = 32767;
constexpr std::uint64_t kLargestRead = 0x7FFFFFFF;
// Files are compared only up to this size; a larger one counts as changed.
constexpr std::uint64_t kLargestCompared = 64u << 20;

// The profile functions end a line at a CR as at an LF.
constexpr IniLineEnds kLineEnds = IniLineEnds::AtCarriageReturnOrLineFeed;

Status LastFailure() {
    const DWORD error = GetLastError();
    return Failure{static_cast<std::int32_t>(error != 0 ? error : ERROR_GEN_FAILURE)};
}

Status Invalid() {
    return Failure{ERROR_INVALID_PARAMETER};
}

Status Unrepresentable() {
    return Failure{ERROR_NO_UNICODE_TRANSLATION};
}

// The section's lines as the profile function returns them: the buffer
// grows until the result shows that the section fitted, or until it holds
// enough to fill `wanted` UTF-16 units (no code page needs more than three
// bytes for one).
std::vector<Text> ReadSectionLines(const std::string& section, const std::string& file, std::size_t wanted) {
    const std::uint64_t enough = std::min<std::uint64_t>(3 * static_cast<std::uint64_t>(wanted) + 2, kLargestRead);
    std::string bytes;
    DWORD n = 0;
    for (std::uint64_t size = kFirstReadSize;; size = std::min(size * 2, kLargestRead)) {
        bytes.assign(size, '\0');
        n = GetPrivateProfileSectionA(section.c_str(), bytes.data(), static_cast<DWORD>(size), file.c_str());
        if (n + 2 != size || size >= enough) break;
    }
    std::vector<Text> lines;
    const std::string_view all(bytes.data(), std::min<std::size_t>(n, bytes.size()));
    for (std::size_t start = 0; start < all.size();) {
        const std::size_t nul = std::min(all.find('\0', start), all.size());
        // Line by line: a byte of one line never pairs with the next one's.
        lines.push_back(FromAnsi(all.substr(start, nul - start)));
        start = nul + 1;
    }
    return lines;
}

struct Handle {
    HANDLE h;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

// A file's bytes; a missing file reads as empty. Nothing when it cannot be
// read or is too large to be compared.
std::optional<std::string> ReadSmallFile(const Text& path) {
    Handle file(CreateFileW(Wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return std::string();
        return std::nullopt;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.h, &size) || static_cast<std::uint64_t>(size.QuadPart) > kLargestCompared) {
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    if (!bytes.empty() &&
        (!ReadFile(file.h, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) || read != bytes.size())) {
        return std::nullopt;
    }
    return bytes;
}

bool FlushToDisk(const Text& path) {
    Handle file(CreateFileW(Wide(path), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr));
    return file.h != INVALID_HANDLE_VALUE && FlushFileBuffers(file.h);
}

Text FolderOf(const Text& path) {
    const std::size_t slash = path.find_last_of(u"\\/");
    if (slash == Text::npos) return u".";
    if (slash == 0 || (slash == 2 && path[1] == u':')) return path.substr(0, slash + 1);  // a drive's root
    return path.substr(0, slash);
}

}  // namespace

ProfileIniFile::~ProfileIniFile() {
    for (auto& [path, group] : groups_) Discard(group);
}

ProfileIniFile::Group ProfileIniFile::Open(const Text& path) {
    Group group;
    group.file = path;
    if (!ExactAnsi(path)) {
        group.error = ERROR_NO_UNICODE_TRANSLATION;
        return group;
    }
    // A name of the system's choosing, made (empty) in the file's own folder,
    // so that the replacement is a rename within one volume.
    const Text folder = FolderOf(path);
    wchar_t working[MAX_PATH + 1] = {};
    if (GetTempFileNameW(Wide(folder), L"tvl", 0, working) == 0) {
        group.error = GetLastError();
        return group;
    }
    group.working = Text(FromWide(working, wcslen(working)));
    if (!CopyFileW(Wide(path), working, FALSE) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        group.error = GetLastError();
        DeleteFileW(working);
        group.working.clear();
        return group;
    }
    auto ansi = ExactAnsi(group.working);
    if (!ansi) {
        group.error = ERROR_NO_UNICODE_TRANSLATION;
        Discard(group);
        return group;
    }
    group.workingAnsi = std::move(*ansi);
    return group;
}

void ProfileIniFile::Discard(Group& group) {
    if (!group.working.empty()) DeleteFileW(Wide(group.working));
    group.working.clear();
}

Status ProfileIniFile::Commit(Group& group) {
    if (group.error != 0) return Failure{static_cast<std::int32_t>(group.error)};
    const auto before = ReadSmallFile(group.file);
    const auto after = ReadSmallFile(group.working);
    if (before && after && *before == *after) {
        Discard(group);
        return Status::success();
    }
    // A read-only file stays as it is, as it would for a write in place
    // (a rename over it would succeed under Wine).
    const DWORD attributes = GetFileAttributesW(Wide(group.file));
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        Discard(group);
        return Failure{ERROR_ACCESS_DENIED};
    }
    if (!FlushToDisk(group.working) ||
        !MoveFileExW(Wide(group.working), Wide(group.file), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const Status failed = LastFailure();
        Discard(group);
        return failed;
    }
    group.working.clear();
    return Status::success();
}

template <class Write>
Status ProfileIniFile::write(const Text& path, Write&& call) {
    if (auto g = groups_.find(path); g != groups_.end()) {
        if (g->second.error != 0) return Failure{static_cast<std::int32_t>(g->second.error)};
        return call(g->second.workingAnsi.c_str()) ? Status::success() : LastFailure();
    }
    Group group = Open(path);
    if (group.error != 0) return Failure{static_cast<std::int32_t>(group.error)};
    if (!call(group.workingAnsi.c_str())) {
        const Status failed = LastFailure();
        Discard(group);
        return failed;
    }
    return Commit(group);
}

std::int32_t ProfileIniFile::getSection(const Text& section, Text& buffer, const Text& path) {
    std::optional<std::string> file;
    if (auto g = groups_.find(path); g != groups_.end()) {
        if (g->second.error == 0) file = g->second.workingAnsi;
    } else {
        file = ExactAnsi(path);
    }
    const auto name = ExactAnsi(section);
    std::vector<Text> lines;
    if (file && name) lines = ReadSectionLines(*name, *file, buffer.size());
    return FillSectionBuffer(lines, buffer);
}

Status ProfileIniFile::writeSection(const Text& section, const std::optional<Text>& text, const Text& path) {
    if (!IsIniSectionName(section)) return Invalid();
    const auto name = ExactAnsi(section);
    if (!name) return Unrepresentable();
    if (!text)
        return write(path, [&](const char* file) { return WritePrivateProfileSectionA(name->c_str(), nullptr, file); });
    // The lines up to the empty one that closes the list, each ended by a
    // NUL, and one more NUL.
    std::string lines;
    for (std::size_t start = 0; start < text->size();) {
        const std::size_t nul = std::min(text->find(u'\0', start), text->size());
        if (nul == start) break;
        const TextView line = TextView(*text).substr(start, nul - start);
        if (!IsIniSectionLine(line)) return Invalid();
        lines += ToAnsi(line);
        lines.push_back('\0');
        start = nul + 1;
    }
    lines.push_back('\0');
    return write(path,
                 [&](const char* file) { return WritePrivateProfileSectionA(name->c_str(), lines.c_str(), file); });
}

Status ProfileIniFile::writeString(const Text& section, const Text& key, const Text& value, const Text& path) {
    if (!IsIniSectionName(section) || !IsIniKey(key) || !IsIniValue(value, kLineEnds)) return Invalid();
    const auto name = ExactAnsi(section);
    const auto k = ExactAnsi(key);
    if (!name || !k) return Unrepresentable();
    const std::string v = ToAnsi(value);
    return write(
        path, [&](const char* file) { return WritePrivateProfileStringA(name->c_str(), k->c_str(), v.c_str(), file); });
}

void ProfileIniFile::beginUpdate(const Text& path) {
    if (groups_.count(path) == 0) groups_.emplace(path, Open(path));
}

Status ProfileIniFile::commitUpdate(const Text& path) {
    auto g = groups_.find(path);
    if (g == groups_.end()) return Status::success();
    Group group = std::move(g->second);
    groups_.erase(g);
    return Commit(group);
}

}  // namespace tervalon::windows_layer
