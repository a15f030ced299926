/*
 * Carries out the profile cleaner's system calls with POSIX, std::filesystem and Qt. findPlaces
 * lists the Chromium and Firefox profiles, and a place from that list can be handed to browserOn
 * to learn whether a live process holds it. The calls that remove files or rename folders turn
 * errno into the cache error codes, with 0 for success, so callers see no POSIX numbers. Deferred
 * calls are tied to context_, which lives as long as the object.
 */
#include "platform/linux/profiles/linux_profile_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QObject>
#include <QTimer>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/linux/files/read_file.h"
#include "platform/linux/profiles/firefox_lock.h"
#include "platform/linux/profiles/posix_folder_removal.h"
#include "platform/profiles/firefox_profiles.h"
#include "platform/url_cache.h"

namespace tervalon::linux_layer {

namespace fs = std::filesystem;
using profiles::ProfilePlace;

namespace {

// File times count 100-nanosecond ticks from 1601, while time_t counts seconds from 1970. The gap
// is 134,774 days of 86,400 seconds.
constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;

// The names users know the standard user-data folders by.
Text BrowserName(const fs::path& userDataDir, const BrowserHomes& homes) {
    static const std::pair<const char*, const char16_t*> known[] = {
        {"chromium", u"Chromium"},
        {"google-chrome", u"Google Chrome"},
        {"google-chrome-beta", u"Google Chrome Beta"},
        {"BraveSoftware/Brave-Browser", u"Brave"},
        {"microsoft-edge", u"Microsoft Edge"},
        {"vivaldi", u"Vivaldi"},
    };
    for (const auto& [folder, name] : known) {
        if (userDataDir == homes.config / folder) return name;
    }
    // A folder of the user's own choosing is named by its path, from the home.
    const fs::path relative = userDataDir.lexically_relative(homes.home);
    // A folder outside the home has a relative path that starts with "..", and then its full path
    // is shown. With the home /home/u, /home/u/apps/x becomes "~/apps/x".
    if (!relative.empty() && !relative.native().starts_with("..")) return fromUtf8("~/" + relative.string());
    return fromUtf8(userDataDir.string());
}

// A file that is already missing counts as removed, so ENOENT gives 0 just as success does.
std::uint32_t CacheErrorOf(int error) {
    switch (error) {
        case 0:
        case ENOENT:
            return 0;
        case EBUSY:
        case ETXTBSY:
            return kErrorSharingViolationCache;
        default:
            return kErrorAccessDeniedCache;
    }
}

class PosixFile : public profiles::ReadOnlyFile {
public:
    explicit PosixFile(int fd) : fd_(fd) {}
    ~PosixFile() override { ::close(fd_); }
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    // Seeking moves the descriptor's offset, which does no harm because readAt passes its own
    // offset to pread.
    std::uint64_t size() override {
        const off_t end = ::lseek(fd_, 0, SEEK_END);
        return end < 0 ? 0 : static_cast<std::uint64_t>(end);
    }
    // A short read is a failure: a range that runs past the end of the file gives false even
    // though some bytes were copied.
    bool readAt(std::uint64_t offset, void* into, std::size_t n) override {
        return ::pread(fd_, into, n, static_cast<off_t>(offset)) == static_cast<ssize_t>(n);
    }

private:
    int fd_;
};

}  // namespace

LinuxProfileSystem::LinuxProfileSystem(BrowserHomes homes)
    : homes_(std::move(homes)), context_(std::make_unique<QObject>()) {}

// Defined here because the header just declares QObject, and unique_ptr needs the complete type to
// delete it.
LinuxProfileSystem::~LinuxProfileSystem() = default;

std::vector<ProfilePlace> LinuxProfileSystem::findPlaces() {
    std::vector<ProfilePlace> places;
    for (const BrowserProfile& p : FindBrowserProfiles(homes_)) {
        // The user-data folder is passed along as well because Chromium locks that folder as a
        // whole, not the single profile; Firefox locks the profile's own folder. The label reads
        // like "Google Chrome (Default)".
        places.push_back({BrowserFamily::Chromium, p.dir, p.cacheDir, p.userDataDir,
                          BrowserName(p.userDataDir, homes_) + u" (" + fromUtf8(p.dir.filename().string()) + u")"});
    }
    const auto firefox =
        profiles::FindFirefoxProfiles(*this, homes_.home / ".mozilla" / "firefox", homes_.cache / "mozilla" / "firefox",
                                      [](const fs::path& dir, bool) {
                                          std::error_code ec;
                                          // With an error code a folder that cannot be examined
                                          // counts as absent instead of throwing.
                                          return fs::is_directory(dir, ec);
                                      });
    for (const profiles::FirefoxProfile& p : firefox)
        places.push_back({BrowserFamily::Firefox, p.dir, p.cacheDir, p.dir, u"Firefox (" + fromUtf8(p.name) + u")"});
    return places;
}

profiles::ProfileSystem::BrowserUse LinuxProfileSystem::browserOn(const ProfilePlace& place) {
    const std::optional<long> pid =
        place.family == BrowserFamily::Firefox ? FirefoxPid(place.lockDir) : RunningBrowserPid(place.lockDir);
    return {pid.has_value(), pid};
}

// Hands over names until take returns false. A link is passed on even when it leads to a folder,
// and a directory that cannot be opened gives no names.
void LinuxProfileSystem::visitFileNames(const fs::path& dir, const std::function<bool(std::string&& name)>& take) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (const dirent* e = readdir(d)) {
        if (e->d_type == DT_DIR) continue;
        // Some file systems do not fill in the entry type, so the entry itself is examined,
        // without following a link.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) continue;
        }
        if (!take(std::string(e->d_name))) break;
    }
    closedir(d);
}

// Stops as soon as the limit is passed, so a large tree is not walked to its end: with most = 100,
// a folder of 5,000 files gives 101, which tells the caller "more than 100". An error ends the
// walk with the count so far.
std::size_t LinuxProfileSystem::countFiles(const fs::path& dir, std::size_t most) {
    std::size_t files = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end;
         !ec && it != end && files <= most; it.increment(ec)) {
        std::error_code type;
        if (!it->is_directory(type)) ++files;
    }
    return files;
}

std::uint32_t LinuxProfileSystem::removeFile(const fs::path& file) {
    return ::unlink(file.c_str()) == 0 ? 0 : CacheErrorOf(errno);
}

// Unlinks files and leaves the folders standing. One failure does not stop the walk; the first one
// is kept and returned at the end.
std::uint32_t LinuxProfileSystem::removeFilesUnder(const fs::path& dir, bool recursive) {
    std::error_code ec;
    std::uint32_t failure = 0;
    auto remove = [&](const fs::directory_entry& entry) {
        std::error_code type;
        // is_directory follows links, so the second test is needed to have a link to a folder
        // unlinked as a link. The recursive walk does not enter such links either, so what they
        // lead to stays.
        if (entry.is_directory(type) && !entry.is_symlink(type)) return;
        if (::unlink(entry.path().c_str()) != 0 && failure == 0) failure = CacheErrorOf(errno);
    };
    if (recursive) {
        for (fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end; !ec && it != end;
             it.increment(ec))
            remove(*it);
    } else {
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) remove(*it);
    }
    // An error of the walk itself is reported only when no file failed before it; a missing dir
    // gives 0 through CacheErrorOf.
    if (ec && failure == 0) failure = CacheErrorOf(ec.value());
    return failure;
}

// access follows links, so a link whose target is gone counts as missing.
bool LinuxProfileSystem::exists(const fs::path& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// A missing source has a code of its own, so a caller can tell it from a folder that is there but
// cannot be moved.
std::uint32_t LinuxProfileSystem::renameFolder(const fs::path& from, const fs::path& to) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return errno == ENOENT ? kErrorFileNotFoundCache : kErrorAccessDeniedCache;
    // A link is moved by no one: what it leads to is none of the profile's.
    if (!S_ISDIR(st.st_mode)) return kErrorAccessDeniedCache;
    // The flag makes the kernel refuse a taken name in the same step as the move; a plain rename
    // would silently replace an empty folder. EINVAL or ENOSYS means the flag or the call is not
    // supported here, and leads to the fallback.
    int result = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system that cannot refuse to replace: the name was free just now.
        struct stat taken {};
        if (::lstat(to.c_str(), &taken) == 0) return kErrorAccessDeniedCache;
        result = ::rename(from.c_str(), to.c_str());
    }
    if (result == 0) return 0;
    return errno == EBUSY ? kErrorSharingViolationCache : kErrorAccessDeniedCache;
}

// True means that this call made the folder: mkdir fails when the name is taken or the parent is
// missing. Mode 0700 keeps it to its owner.
bool LinuxProfileSystem::makeFolder(const fs::path& dir) {
    return ::mkdir(dir.c_str(), 0700) == 0;
}

// Nothing is removed yet. The caller drives the returned object through removeSome, a bounded
// number of entries at a time, until that returns true.
std::unique_ptr<profiles::FolderRemoval> LinuxProfileSystem::removeFolder(const fs::path& dir) {
    return std::make_unique<PosixFolderRemoval>(dir);
}

bool LinuxProfileSystem::later(std::function<void()> call) {
    // A tool without the Qt application has no loop to run it.
    if (QCoreApplication::instance() == nullptr) return false;
    // A zero delay queues the call for a later turn of the loop, so it does not run inside this
    // function. Destroying context_ drops the calls still waiting.
    QTimer::singleShot(0, context_.get(), std::move(call));
    return true;
}

std::unique_ptr<profiles::ReadOnlyFile> LinuxProfileSystem::openReadOnly(const fs::path& file) {
    // Never waits on a FIFO in the file's place.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st {};
    // The type is checked on the open descriptor, so the file that was examined is the one that is
    // read, even if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // PosixFile now owns the descriptor and closes it.
    return std::make_unique<PosixFile>(fd);
}

std::optional<std::string> LinuxProfileSystem::readSmallFile(const fs::path& file, std::size_t largest) {
    std::error_code error;
    // The reason is dropped: a missing file, one that is not regular and one over the limit all
    // give nullopt.
    return ReadRegularFile(file, largest, error);
}

// The memory comes from malloc, so it must go back through freeText and not through delete.
void* LinuxProfileSystem::allocText(std::size_t bytes) {
    return std::malloc(bytes);
}

void LinuxProfileSystem::freeText(void* text) {
    std::free(text);
}

// Microseconds since 1601: the start of 1970 would give 11,644,473,600,000,000.
std::int64_t LinuxProfileSystem::browserTimeNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return (static_cast<std::int64_t>(ts.tv_sec) + kSecondsFrom1601To1970) * 1'000'000 + ts.tv_nsec / 1000;
}

bool LinuxProfileSystem::fileTimeToLocalFileTime(const FileTime& utc, FileTime& local) {
    const auto ticks = static_cast<std::int64_t>((std::uint64_t{utc.high} << 32) | utc.low);
    // Ticks with the top bit set do not fit the signed arithmetic below and are refused.
    if (ticks < 0) return false;
    const time_t seconds = static_cast<time_t>(ticks / kTicksPerSecond - kSecondsFrom1601To1970);
    tm fields{};
    // localtime_r applies the rules in force at that moment, so a summer date gets the summer
    // offset even when converted in winter.
    if (localtime_r(&seconds, &fields) == nullptr) return false;
    // The local wall-clock time read as if it were UTC gives the zone's offset then.
    const std::int64_t offset = static_cast<std::int64_t>(timegm(&fields)) - static_cast<std::int64_t>(seconds);
    // The offset is added to the full tick count, which keeps the fraction of a second that time_t
    // lost. One hour east of UTC adds 3,600 seconds, or 36,000,000,000 ticks.
    const std::int64_t shifted = ticks + offset * kTicksPerSecond;
    if (shifted < 0) return false;
    const auto u = static_cast<std::uint64_t>(shifted);
    // The low half comes first; the cast keeps the lower 32 bits.
    local = {static_cast<std::uint32_t>(u), static_cast<std::uint32_t>(u >> 32)};
    return true;
}

}  // namespace tervalon::linux_layer
