#include "platform/profiles/firefox_profiles.h"

#include <algorithm>
#include <string_view>

#include "platform/profiles/path_text.h"

namespace tervalon::profiles {

namespace fs = std::filesystem;

namespace {

// profiles.ini is a few lines; anything much larger is not one.
constexpr std::size_t kLargestIni = 256 * 1024;

std::string Trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return std::string(s.substr(first, last - first + 1));
}

struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;
    std::string get(const std::string& key) const {
        for (const auto& [k, v] : keys)
            if (k == key) return v;
        return {};
    }
};

std::vector<Section> ReadIni(ProfileSystem& system, const fs::path& file) {
    std::vector<Section> sections;
    const auto bytes = system.readSmallFile(file, kLargestIni);
    if (!bytes) return sections;
    const std::string& text = *bytes;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = Trimmed(std::string_view(text).substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            sections.push_back({line.substr(1, line.size() - 2), {}});
        } else if (const auto eq = line.find('='); eq != std::string::npos && !sections.empty()) {
            sections.back().keys.emplace_back(Trimmed(line.substr(0, eq)), Trimmed(line.substr(eq + 1)));
        }
    }
    return sections;
}

}  // namespace

std::vector<FirefoxProfile> FindFirefoxProfiles(ProfileSystem& system, const fs::path& base, const fs::path& cacheBase,
                                                const std::function<bool(const fs::path&, bool)>& accept) {
    std::vector<FirefoxProfile> found;
    auto add = [&](const std::string& path, bool relative, std::string name) {
        if (path.empty()) return;
        fs::path dir = relative ? base / PathFromUtf8(path) : PathFromUtf8(path);
        if (!dir.is_absolute()) return;
        dir = dir.lexically_normal();
        // A relative path that climbs out of Firefox's folder is not one of its profiles.
        if (relative && dir.lexically_relative(base).native().starts_with(fs::path("..").native())) return;
        if (std::any_of(found.begin(), found.end(), [&](const FirefoxProfile& p) { return p.dir == dir; })) return;
        if (!accept(dir, relative)) return;
        FirefoxProfile p;
        p.name = name.empty() ? Utf8(dir.filename()) : std::move(name);
        p.dir = dir;
        if (relative) p.cacheDir = (cacheBase / PathFromUtf8(path)).lexically_normal();
        found.push_back(std::move(p));
    };
    for (const Section& s : ReadIni(system, base / "profiles.ini")) {
        if (s.name.rfind("Profile", 0) == 0) add(s.get("Path"), s.get("IsRelative") != "0", s.get("Name"));
    }
    // An install's default profile is normally listed above as well.
    for (const char* file : {"installs.ini", "profiles.ini"}) {
        for (const Section& s : ReadIni(system, base / file)) {
            if (s.name.rfind("Install", 0) == 0 || file == std::string("installs.ini")) {
                const std::string path = s.get("Default");
                add(path, !PathFromUtf8(path).is_absolute(), {});
            }
        }
    }
    return found;
}

}  // namespace tervalon::profiles
