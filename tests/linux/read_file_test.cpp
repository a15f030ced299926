// Reading files that anyone may have put in place: regular files only, never
// a wait, never more than asked for.

#include "platform/linux/files/read_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace tervalon::linux_layer {
namespace {

namespace fs = std::filesystem;

TEST(ReadRegularFile, ReadsRegularFilesWithinTheLimitAndNothingElse) {
    char pattern[] = "/tmp/tervalon-read-XXXXXX";
    const fs::path dir = mkdtemp(pattern);
    std::ofstream(dir / "small") << "12345";
    std::ofstream(dir / "empty");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "small", dir / "link");

    struct Case {
        const char* name;
        std::size_t limit;
        std::optional<std::string> bytes;
        int error;
    };
    const Case cases[] = {
        {"small", 5, "12345", 0},
        {"small", 4, std::nullopt, EFBIG},
        {"empty", 0, "", 0},
        {"link", 100, "12345", 0},
        {"fifo", 100, std::nullopt, EINVAL},
        {"folder", 100, std::nullopt, EINVAL},
        {"missing", 100, std::nullopt, ENOENT},
    };
    for (const Case& c : cases) {
        std::error_code error;
        // A FIFO with no writer would hold a blocking open for good; this
        // returns at once or the test hangs.
        EXPECT_EQ(ReadRegularFile(dir / c.name, c.limit, error), c.bytes) << c.name;
        EXPECT_EQ(error.value(), c.error) << c.name;
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tervalon::linux_layer
