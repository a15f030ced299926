/*
 * Answers registry calls for the current user out of a text file kept parsed in memory, in a map
 * keyed by lower-cased path. Opening a key stores a handle; later calls look it up, check its
 * access and go to a mounted key or to the map. Reads first call refresh(), which parses the file
 * again when its stamp has changed. Writes go through change(), which locks, refreshes, edits a
 * copy of the map and saves it before the copy becomes current. Changes to the Run key reach the
 * autostart folder after the registry file is written.
 */
#include "platform/linux/registry/registry_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "platform/linux/files/atomic_file.h"
#include "platform/linux/files/folders.h"
#include "platform/linux/files/read_file.h"
#include "platform/linux/files/xdg_paths.h"
#include "platform/linux/registry/autostart_entry.h"

namespace tervalon::linux_layer {

namespace fs = std::filesystem;

namespace {

constexpr char16_t kRunKeyPath[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Access bits as Windows defines them. kKeyAllAccess contains both the query and the set bit, so a
// handle from createKey passes both tests below.
constexpr std::uint32_t kKeyQueryValue = 0x0001;
constexpr std::uint32_t kKeySetValue = 0x0002;
constexpr std::uint32_t kKeyAllAccess = 0xF003F;
constexpr std::uint32_t kMaximumAllowed = 0x02000000;
constexpr std::uint32_t kGenericAll = 0x10000000;
constexpr std::uint32_t kGenericWrite = 0x40000000;
constexpr std::uint32_t kGenericRead = 0x80000000;

bool MayQuery(std::uint32_t access) {
    return (access & (kKeyQueryValue | kGenericRead | kGenericAll | kMaximumAllowed)) != 0;
}
bool MaySet(std::uint32_t access) {
    return (access & (kKeySetValue | kGenericWrite | kGenericAll | kMaximumAllowed)) != 0;
}

// Changes A to Z only, so the length stays the same and letters such as Ä and ä remain different
// names.
Text Fold(TextView s) {
    Text out(s);
    for (char16_t& c : out) {
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return out;
}

bool SameName(TextView a, TextView b) {
    return a.size() == b.size() && Fold(a) == Fold(b);
}

// "a\\b\" and "a\b" name the same key: empty parts are dropped.
Text NormalizedPath(TextView path) {
    Text out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(u'\\', start);
        if (end == TextView::npos) end = path.size();
        if (end > start) {
            if (!out.empty()) out += u'\\';
            out += path.substr(start, end - start);
        }
        start = end + 1;
    }
    return out;
}

const Text& RunKeyFolded() {
    static const Text folded = Fold(kRunKeyPath);
    return folded;
}

// The Run key and the keys above it are there even before anything is written.
bool IsAlwaysThere(const Text& folded) {
    // A key above Run must match it up to a backslash: "software" does, as the next character is
    // one, but "soft" does not, as a "w" follows.
    const Text& run = RunKeyFolded();
    return folded.empty() || folded == run ||
           (run.size() > folded.size() && run.compare(0, folded.size(), folded) == 0 && run[folded.size()] == u'\\');
}

// Adds the key and every key above it that is missing.
void AddKey(std::map<Text, RegistryKeyText>& keys, const Text& path) {
    // For "A\B" the first round adds "A" and the second, where find gives npos, adds the whole
    // path. try_emplace leaves a key that is already there alone, with its spelling and values.
    std::size_t end = 0;
    while (end != Text::npos) {
        end = path.find(u'\\', end == 0 ? 0 : end + 1);
        const Text prefix = path.substr(0, end);
        keys.try_emplace(Fold(prefix), RegistryKeyText{prefix, {}});
    }
}

std::vector<RegistryValue>::iterator FindValue(std::vector<RegistryValue>& values, TextView name) {
    return std::find_if(values.begin(), values.end(), [&](const RegistryValue& v) { return SameName(v.name, name); });
}

// size holds the room on entry and the bytes needed on return. With data null only type and size
// are answered; with too little room data stays untouched, so a caller can ask again with the size
// it got.
std::int32_t Query(const RegistryValue& value, std::uint32_t& type, std::vector<std::uint8_t>* data,
                   std::uint32_t& size) {
    type = value.type;
    const auto needed = static_cast<std::uint32_t>(value.data.size());
    if (data) {
        if (size < needed) {
            size = needed;
            return kErrorMoreData;
        }
        data->assign(value.data.begin(), value.data.end());
    }
    size = needed;
    return kErrorSuccess;
}

// nameLength counts the closing NUL on entry but not on return: "Tool" needs at least 5 and gives
// back 4. When the room is too small nameLength is left as it was.
std::int32_t Enumerate(const std::vector<RegistryValue>& values, std::uint32_t index, Text& name,
                       std::uint32_t& nameLength) {
    if (index >= values.size()) return kErrorNoMoreItems;
    const Text& n = values[index].name;
    if (n.size() + 1 > nameLength) return kErrorMoreData;
    name = n;
    nameLength = static_cast<std::uint32_t>(n.size());
    return kErrorSuccess;
}

}  // namespace

// Serialises the read-change-write of instances sharing the file: a lock on
// the file's folder, which, unlike the file, is not replaced by a write.
class RegistryFile::FolderLock {
public:
    explicit FolderLock(const fs::path& folder) {
        if (MakeFolders(folder)) return;
        fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~FolderLock() {
        // Closing the descriptor releases the lock, so the object must live until the new file is
        // in place.
        if (fd_ >= 0) ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

RegistryFile::RegistryFile() : RegistryFile(TervalonConfigDir() / "registry.reg", ConfigHome() / "autostart") {}

RegistryFile::RegistryFile(fs::path file, fs::path autostartFolder)
    : file_(std::move(file)), autostart_(std::move(autostartFolder)) {}

void RegistryFile::mount(const Text& path, std::unique_ptr<VirtualRegistryKey> key) {
    mounts_[Fold(NormalizedPath(path))] = std::move(key);
}

// A file that cannot be examined gives the same stamp as a missing one. The inode tells a replaced
// file from the old one, and the change time reveals an edit whose modification time was set back.
RegistryFile::Stamp RegistryFile::stampNow() const {
    struct stat st {};
    if (stat(file_.c_str(), &st) != 0) return {};
    return {true,
            st.st_dev,
            st.st_ino,
            st.st_size,
            st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
            st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
}

void RegistryFile::refresh() {
    // Taken before reading: if the file changes in between, the stored stamp is already out of
    // date and the next call reads again.
    const Stamp now = stampNow();
    if (now == stamp_) return;
    Keys keys;
    if (now.exists) {
        std::error_code error;
        const auto text = ReadRegularFile(file_, std::numeric_limits<std::size_t>::max(), error);
        if (!text) return;  // unreadable for now: keep what was read before and try again next time
        for (auto& parsed : ParseRegistryFile(*text)) {
            const Text path = NormalizedPath(parsed.path);
            if (!IsWritableName(path)) continue;
            // AddKey must come first, since keys[] alone would create an entry with an empty path,
            // and save() writes that path.
            AddKey(keys, path);
            auto& values = keys[Fold(path)].values;
            for (auto& value : parsed.values) {
                if (!IsWritableName(value.name)) continue;
                // A name that appears twice, even in different letter case, keeps the last line's
                // spelling and data.
                auto it = FindValue(values, value.name);
                if (it != values.end()) {
                    *it = std::move(value);
                } else {
                    values.push_back(std::move(value));
                }
            }
        }
    }
    keys_ = std::move(keys);
    stamp_ = now;
}

bool RegistryFile::exists(const Text& folded) const {
    return keys_.count(folded) != 0 || IsAlwaysThere(folded);
}

// Points into keys_, so it holds only until the next refresh() or save() replaces the map.
const RegistryKeyText* RegistryFile::keyOf(const Handle& h) const {
    auto it = keys_.find(h.folded);
    return it == keys_.end() ? nullptr : &it->second;
}

// The map does not move its entries, so the pointer stays good until closeKey erases the handle.
const RegistryFile::Handle* RegistryFile::handle(RegKey key) const {
    auto it = handles_.find(key);
    return it == handles_.end() ? nullptr : &it->second;
}

// Expects the caller to hold the folder lock. Keys are written in order of folded path, and
// comments from a hand-edited file are not carried over.
std::int32_t RegistryFile::save(Keys keys) {
    std::vector<RegistryKeyText> ordered;
    ordered.reserve(keys.size());
    for (const auto& [folded, key] : keys) ordered.push_back(key);
    if (WriteFileAtomically(file_, FormatRegistryFile(ordered))) return kErrorCantWrite;
    keys_ = std::move(keys);
    stamp_ = stampNow();
    return kErrorSuccess;
}

// The lock comes before refresh(), or another instance could write between the read and the save
// and lose its change. The edit works on a copy, so keys_ is unchanged when it or the write fails.
// Without create, a key that has vanished since it was opened is not brought back; the Run key
// passes the test and is added here by its first value.
std::int32_t RegistryFile::change(const Handle& h, const std::function<std::int32_t(Keys&)>& edit, bool create) {
    FolderLock lock(file_.parent_path());
    if (!lock.held()) return kErrorCantWrite;
    refresh();
    if (!create && !exists(h.folded)) return kErrorKeyDeleted;
    Keys next = keys_;
    AddKey(next, h.path);
    if (const std::int32_t rc = edit(next); rc != kErrorSuccess) return rc;
    return save(std::move(next));
}

std::int32_t RegistryFile::open(RegKey root, const Text& subKey, std::uint32_t access, bool create, RegKey& key) {
    key = 0;
    if (root != kHkeyCurrentUser) return kErrorInvalidHandle;
    const Text path = NormalizedPath(subKey);
    const Text folded = Fold(path);
    Handle h{folded, path, access, nullptr};
    // A mounted path hides a key of the same path in the file. It matches exactly, so keys below
    // it still come from the file.
    if (auto mounted = mounts_.find(folded); mounted != mounts_.end()) {
        if (!mounted->second->exists()) return kErrorFileNotFound;
        h.mounted = mounted->second.get();
    } else {
        refresh();
        if (!exists(folded)) {
            if (!create) return kErrorFileNotFound;
            if (!IsWritableName(path)) return kErrorInvalidParameter;
            if (const std::int32_t rc = change(
                    h, [](Keys&) { return kErrorSuccess; }, true);
                rc != kErrorSuccess) {
                return rc;
            }
        }
    }
    key = nextHandle_++;
    handles_[key] = std::move(h);
    return kErrorSuccess;
}

std::int32_t RegistryFile::openKey(RegKey root, const Text& subKey, std::uint32_t access, RegKey& key) {
    return open(root, subKey, access, false, key);
}

std::int32_t RegistryFile::createKey(RegKey root, const Text& subKey, RegKey& key) {
    return open(root, subKey, kKeyAllAccess, true, key);
}

std::int32_t RegistryFile::closeKey(RegKey key) {
    return handles_.erase(key) ? kErrorSuccess : kErrorInvalidHandle;
}

// Called after the registry file is written; a null value means it was deleted. Expects the name
// as stored, since the entry's file name depends on letter case.
std::int32_t RegistryFile::mirrorRunValue(const Text& name, const RegistryValue* value) {
    if (name.empty()) return kErrorSuccess;  // the default value starts nothing
    const auto entry = AutostartEntryFile(autostart_, name);
    if (!entry) return kErrorAccessDenied;
    if (value && value->type == kRegSz) {
        const auto& data = value->data;
        // Takes the bytes up to the first NUL, or all of them if there is none. A path that
        // conversion to UTF-16 and back would change counts as no program.
        const std::string path(data.begin(), std::find(data.begin(), data.end(), std::uint8_t{0}));
        if (!path.empty() && toUtf8(fromUtf8(path)) == path) {
            if (MakeFolders(autostart_) || WriteFileAtomically(*entry, AutostartEntryText(name, path))) {
                return kErrorCantWrite;
            }
            return kErrorSuccess;
        }
    }
    // No program to start: no entry.
    if (unlink(entry->c_str()) != 0 && errno != ENOENT) return kErrorCantWrite;
    return kErrorSuccess;
}

std::int32_t RegistryFile::setValue(RegKey key, const Text& name, std::uint32_t type,
                                    const std::vector<std::uint8_t>& data) {
    const Handle* h = handle(key);
    if (!h) return kErrorInvalidHandle;
    if (!MaySet(h->access)) return kErrorAccessDenied;
    if (h->mounted) return h->mounted->setValue({name, type, data});
    const bool run = h->folded == RunKeyFolded();
    // Checked before anything is written, so no named value is stored that could not have an
    // entry. A name with "/" gets 5 here, while one with a tab passes and gets 87 from the next
    // test.
    if (run && !name.empty() && !AutostartEntryFile(autostart_, name)) return kErrorAccessDenied;
    if (!IsWritableName(name)) return kErrorInvalidParameter;

    // Becomes the spelling already in the file. If "Tool" exists and "TOOL" is set, Tool.desktop
    // is rewritten rather than a second entry made.
    Text stored = name;
    const std::int32_t rc = change(*h, [&](Keys& keys) {
        auto& values = keys[h->folded].values;
        auto it = FindValue(values, name);
        if (it != values.end()) {
            stored = it->name;
            it->type = type;
            it->data = data;
        } else {
            values.push_back({name, type, data});
        }
        return kErrorSuccess;
    });
    if (rc != kErrorSuccess || !run) return rc;
    const RegistryValue value{stored, type, data};
    return mirrorRunValue(stored, &value);
}

std::int32_t RegistryFile::deleteValue(RegKey key, const Text& name) {
    const Handle* h = handle(key);
    if (!h) return kErrorInvalidHandle;
    if (!MaySet(h->access)) return kErrorAccessDenied;
    if (h->mounted) return h->mounted->deleteValue(name);
    const bool run = h->folded == RunKeyFolded();
    if (run && !name.empty() && !AutostartEntryFile(autostart_, name)) return kErrorAccessDenied;

    Text stored = name;
    std::int32_t rc = kErrorFileNotFound;
    // A value that is not there needs no lock and no write.
    refresh();
    if (!exists(h->folded)) {
        rc = kErrorKeyDeleted;
    } else if (const RegistryKeyText* k = keyOf(*h);
               k && std::any_of(k->values.begin(), k->values.end(),
                                [&](const RegistryValue& v) { return SameName(v.name, name); })) {
        rc = change(*h, [&](Keys& keys) {
            auto& values = keys[h->folded].values;
            auto it = FindValue(values, name);
            // Looked up again under the lock: another instance may have removed the value since
            // the test above.
            if (it == values.end()) return kErrorFileNotFound;
            stored = it->name;
            values.erase(it);
            return kErrorSuccess;
        });
    }
    // An entry left without its value (the file was removed or edited by
    // hand) goes as well: the user asked for no start-up entry.
    if (run && (rc == kErrorSuccess || rc == kErrorFileNotFound)) {
        const std::int32_t mirrored = mirrorRunValue(stored, nullptr);
        if (rc == kErrorSuccess) return mirrored;
    }
    return rc;
}

// Each call sees the values as they are now, so one deleted between two calls moves the later ones
// down by one index.
std::int32_t RegistryFile::enumValue(RegKey key, std::uint32_t index, Text& name, std::uint32_t& nameLength) {
    const Handle* h = handle(key);
    if (!h) return kErrorInvalidHandle;
    if (!MayQuery(h->access)) return kErrorAccessDenied;
    if (h->mounted) return Enumerate(h->mounted->values(), index, name, nameLength);
    refresh();
    if (!exists(h->folded)) return kErrorKeyDeleted;
    const RegistryKeyText* k = keyOf(*h);
    return Enumerate(k ? k->values : std::vector<RegistryValue>{}, index, name, nameLength);
}

std::int32_t RegistryFile::queryValue(RegKey key, const Text& name, std::uint32_t& type,
                                      std::vector<std::uint8_t>* data, std::uint32_t& size) {
    const Handle* h = handle(key);
    if (!h) return kErrorInvalidHandle;
    if (!MayQuery(h->access)) return kErrorAccessDenied;
    std::vector<RegistryValue> values;
    if (h->mounted) {
        values = h->mounted->values();
    } else {
        refresh();
        if (!exists(h->folded)) return kErrorKeyDeleted;
        if (const RegistryKeyText* k = keyOf(*h)) values = k->values;
    }
    auto it = FindValue(values, name);
    if (it == values.end()) return kErrorFileNotFound;
    return Query(*it, type, data, size);
}

}  // namespace tervalon::linux_layer
