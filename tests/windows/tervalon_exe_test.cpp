// What tervalon.exe carries: its version record and its two icons.

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/windows/desktop/resource_ids.h"

namespace {

// Finds the built program relative to the running test's own path, then reads its version record
// and loads its icons as resources, without starting it.
std::wstring ExecutablePath() {
    wchar_t own[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, own, MAX_PATH);
    std::wstring path(own);
    // Keeps the last backslash: in C:\b\t.exe it is at index 4, so five characters stay, C:\b\.
    path.resize(path.find_last_of(L'\\') + 1);
    return path + TERVALON_EXE_FROM_TESTS;
}

TEST(Executable, CarriesVersion21AndItsTwoIcons) {
    const std::wstring exe = ExecutablePath();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version record";
    std::vector<char> record(size);
    ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, record.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The pointer that comes back points into record, which has to outlive its use.
    ASSERT_TRUE(VerQueryValueW(record.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // MAKELONG takes the low word first, so this is 0x00020001: major 2 above minor 1.
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(1, 2)) << "2.1";
    EXPECT_EQ(fixed->dwFileVersionLS, 0u) << ".0.0";
    wchar_t* product = nullptr;
    ASSERT_TRUE(VerQueryValueW(record.data(), L"\\StringFileInfo\\040904B0\\ProductName",
                               reinterpret_cast<void**>(&product), &length));
    EXPECT_STREQ(product, L"Tervalon");

    HMODULE image = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(image, nullptr);
    for (int id : {TERVALON_ICON_ENABLED, TERVALON_ICON_DISABLED}) {
        // Loaded without LR_SHARED, so the icon has to be destroyed here.
        HICON icon = static_cast<HICON>(LoadImageW(image, MAKEINTRESOURCEW(id), IMAGE_ICON, 32, 32, 0));
        EXPECT_NE(icon, nullptr) << id;
        if (icon) DestroyIcon(icon);
    }
    FreeLibrary(image);
}

}  // namespace
