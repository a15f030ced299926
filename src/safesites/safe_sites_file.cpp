#include "safesites/safe_sites_file.h"

#include "app/module1.h"

namespace tervalon {

namespace {
constexpr std::int32_t kReadBufferSize = 32767;
// A section is read again with a larger buffer while it does not fit; this
// bounds the buffer for a file that is not an INI file at all.
constexpr std::int32_t kLargestReadBuffer = 1 << 28;
}  // namespace

std::vector<Text> ParseSectionLines(const Text& buffer, std::int32_t n) {
    std::vector<Text> entries;
    if (n <= 0) return entries;
    const std::size_t limit = std::min<std::size_t>(static_cast<std::size_t>(n), buffer.size());
    std::size_t start = 0;
    for (;;) {
        const std::size_t nul = buffer.find(u'\0', start);
        if (nul == Text::npos || nul >= limit) break;
        const TextView line(buffer.data() + start, nul - start);
        const std::size_t eq = line.find(u'=');
        entries.emplace_back(eq == TextView::npos ? line : line.substr(eq + 1));
        start = nul + 1;
    }
    return entries;
}

void LoadSafeSites(IniProfile& ini, Application& app, ListBox& safeSites) {
    const Text path = Module1::ProgramFile(app, kSettingsFileName);
    Text buffer;
    std::int32_t n = 0;
    // The whole section is read, however large: a cut-short read would lose
    // its last entries at the next save.
    for (std::int32_t size = kReadBufferSize;; size *= 2) {
        buffer.assign(static_cast<std::size_t>(size), u'\0');
        n = ini.getSection(kSafeSitesSection, buffer, path);
        if (n != size - 2 || size >= kLargestReadBuffer) break;
    }
    for (Text& entry : ParseSectionLines(buffer, n)) safeSites.addItem(std::move(entry));
}

void SaveSafeSites(IniProfile& ini, Application& app, const ListBox& safeSites) {
    const Text path = Module1::ProgramFile(app, kSettingsFileName);
    // One replacement of the whole file: a crash or a failed write leaves the
    // old file, never one without its safe sites.
    ini.beginUpdate(path);
    (void)ini.writeSection(kSafeSitesSection, std::nullopt, path);
    const int count = safeSites.listCount();
    for (int i = 0; i < count; ++i) {
        Module1::WriteIniString(ini, kSafeSitesSection, decimal(i), safeSites.list(i), path);
    }
    (void)ini.commitUpdate(path);
}

}  // namespace tervalon
