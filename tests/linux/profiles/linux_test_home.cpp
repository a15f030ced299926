// The test home on Linux: ~/.config for the Chromium family (disk cache
// under ~/.cache), ~/.mozilla/firefox for Firefox, and the lock links a
// running browser leaves.

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "platform/linux/profiles/linux_profile_system.h"
#include "platform/linux/profiles/typed_urls_key.h"
#include "platform/linux/registry/registry_file.h"
#include "privacy/frm_privacy.h"
#include "test_profiles.h"

namespace tervalon::profiles::testing {

namespace fs = std::filesystem;

TempHome::TempHome() {
    std::string pattern = (fs::temp_directory_path() / "tervalon-profiles-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    root_ = pattern;
    system_ = std::make_unique<linux_layer::LinuxProfileSystem>(
        linux_layer::BrowserHomes{root_, root_ / ".config", root_ / ".cache"});
}

TempHome::~TempHome() {
    std::error_code ec;
    fs::remove_all(root_, ec);
}

fs::path TempHome::userDataDir(const std::string& browser) const {
    return root_ / ".config" / browser;
}

fs::path TempHome::firefoxDir() const {
    return root_ / ".mozilla" / "firefox";
}

std::string TempHome::firefoxPath(const std::string& name) const {
    return "test." + name;
}

bool MakeLink(const fs::path& link, const fs::path& target) {
    std::error_code ec;
    fs::create_symlink(target, link, ec);
    return !ec;
}

void LockProfileFolder(const fs::path& userDataDir, long pid) {
    char host[HOST_NAME_MAX + 1] = {};
    gethostname(host, sizeof host - 1);
    const fs::path link = userDataDir / "SingletonLock";
    std::error_code ec;
    fs::remove(link, ec);
    fs::create_symlink(std::string(host) + "-" + std::to_string(pid), link);
}

void LockFirefoxProfile(const fs::path& profileDir, long pid, const std::string& /*name*/) {
    const fs::path link = profileDir / "lock";
    std::error_code ec;
    fs::remove(link, ec);
    fs::create_symlink("127.0.0.1:+" + std::to_string(pid), link);
}

void ReleaseProfileLocks() {}

void ReleaseLockOf(const fs::path& lockFile) {
    std::error_code ec;
    fs::remove(lockFile, ec);
}

long SelfPid() {
    return static_cast<long>(getpid());
}

bool UseUtcZone() {
    setenv("TZ", "UTC0", 1);
    tzset();
    return true;
}

std::unique_ptr<Registry> MakeTypedUrlsRegistry(const TempHome& home, const RunningProfiles* running) {
    auto registry =
        std::make_unique<linux_layer::RegistryFile>(home.root() / "registry.reg", home.root() / "autostart");
    registry->mount(kTypedUrlsKey, std::make_unique<linux_layer::TypedUrlsKey>(home.system(), running));
    return registry;
}

}  // namespace tervalon::profiles::testing
