/*
 * Gives each registry test a fresh directory under the system's temporary path, points
 * XDG_CONFIG_HOME and HOME into it, and only then builds the RegistryFile, so the new home is in
 * place before the object exists. Tests get a key under the current user through create or open,
 * then read it back with Get or Names. ReadAll, WriteAll and Mode go straight to the disk, past
 * the registry object, so a test can compare both views.
 */
#pragma once
// A temporary config home per test, and byte helpers for registry data.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/registry/registry_file.h"

namespace tervalon::linux_layer::testing {

namespace fs = std::filesystem;

inline std::vector<std::uint8_t> Bytes(std::string_view s) {
    return {s.begin(), s.end()};
}
// A string value's data: the text and its NUL.
inline std::vector<std::uint8_t> Sz(std::string_view s) {
    auto b = Bytes(s);
    b.push_back(0);
    return b;
}

inline std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    // A missing file and an empty one both come out as "": inserting nothing only sets the fail
    // bit on s.
    s << in.rdbuf();
    return s.str();
}

inline void WriteAll(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    // Replaces the whole file. The unnamed stream closes at the end of the statement, so the text
    // is written before the caller goes on.
    std::ofstream(p, std::ios::binary) << text;
}

inline unsigned Mode(const fs::path& p) {
    struct stat st {};
    // The mask drops the file type bits: 0100600 becomes 0600. A failed stat gives 0.
    return stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

struct RegistryFixture : ::testing::Test {
    fs::path root;
    fs::path config;
    std::unique_ptr<RegistryFile> reg;

    void SetUp() override {
        std::string d = (fs::temp_directory_path() / "registry_test.XXXXXX").string();
        // mkdtemp writes the final name over the X's in d's own buffer.
        ASSERT_NE(mkdtemp(d.data()), nullptr);
        root = d;
        config = root / "config";
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        setenv("HOME", (root / "home").c_str(), 1);
        reg = std::make_unique<RegistryFile>();
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path file() const { return config / "Tervalon" / "registry.reg"; }
    fs::path autostart() const { return config / "autostart"; }

    RegKey create(RegistryFile& r, const Text& path) {
        RegKey key = 0;
        EXPECT_EQ(r.createKey(kHkeyCurrentUser, path, key), kErrorSuccess);
        return key;
    }
    RegKey open(RegistryFile& r, const Text& path, std::uint32_t access) {
        RegKey key = 0;
        EXPECT_EQ(r.openKey(kHkeyCurrentUser, path, access, key), kErrorSuccess);
        return key;
    }
    // The value's type and data, or code 2 as type when missing.
    static std::pair<std::uint32_t, std::vector<std::uint8_t>> Get(RegistryFile& r, RegKey key, const Text& name) {
        std::uint32_t type = 0;
        std::uint32_t size = 0;
        // The call without a buffer asks only for the size, which the second call's buffer is made
        // from. Failure gives type ~0u.
        if (r.queryValue(key, name, type, nullptr, size) != kErrorSuccess) return {~0u, {}};
        std::vector<std::uint8_t> data(size);
        EXPECT_EQ(r.queryValue(key, name, type, &data, size), kErrorSuccess);
        return {type, data};
    }
    static std::vector<Text> Names(RegistryFile& r, RegKey key) {
        std::vector<Text> names;
        for (std::uint32_t i = 0;; ++i) {
            Text name;
            // Set anew each round, because enumValue overwrites it with the length of the name it
            // found.
            std::uint32_t length = 2000;
            if (r.enumValue(key, i, name, length) != kErrorSuccess) break;
            names.push_back(name.substr(0, length));
        }
        return names;
    }
};

}  // namespace tervalon::linux_layer::testing
