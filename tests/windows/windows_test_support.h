#pragma once
// Scratch places for the tests of the Windows layer: a folder of files and a
// registry key of the current user, each unique to the test process (tests
// run side by side in one Wine prefix) and removed at the end.

#include <windows.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ports.h"
#include "platform/text.h"
#include "platform/windows/desktop/windows_application.h"

namespace tervalon::windows_test {

// A name unique to this process, for folders, keys and values.
inline Text UniqueName(const char16_t* what) {
    return Text(what) + u"-" + decimal(static_cast<std::int64_t>(GetCurrentProcessId()));
}

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const Text& path() const { return path_; }
    Text file(const Text& name) const { return path_ + u"\\" + name; }
    // The names of the files in the folder.
    std::vector<Text> files() const;

private:
    Text path_;
};

// HKEY_CURRENT_USER\Software\<unique>, removed with all below it at the end.
class TestKey {
public:
    explicit TestKey(const char16_t* what);
    ~TestKey();
    TestKey(const TestKey&) = delete;
    TestKey& operator=(const TestKey&) = delete;
    const Text& path() const { return path_; }

private:
    Text path_;
};

// Whole files as bytes; a missing file reads as nothing.
std::optional<std::string> ReadBytes(const Text& path);
void WriteBytes(const Text& path, const std::string& bytes);

// The real application facts, but for a program installed in another folder
// under another title.
class ProgramAt : public windows_layer::WindowsApplication {
public:
    ProgramAt(Text folder, Text title) : folder_(std::move(folder)), title_(std::move(title)) {}
    Text path() override { return folder_; }
    Result<Text> title() override { return title_; }

private:
    Text folder_;
    Text title_;
};

// The in-memory ports but for the application facts, the per-user settings
// store and the registry, which are real.
Ports WithRealStores(Ports fakes, Application& app, SettingsStore& settings, Registry& registry);

// A value straight from the registry, bypassing the layer: (type, data).
std::optional<std::pair<DWORD, std::string>> RawValue(const Text& keyPath, const Text& name);

}  // namespace tervalon::windows_test
