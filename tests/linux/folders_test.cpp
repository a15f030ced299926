// Folders the program makes for itself: private when new, and, where they
// guard something, refused when they are not ours alone.

#include "platform/linux/files/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace tervalon::linux_layer {
namespace {

namespace fs = std::filesystem;

struct FoldersTest : ::testing::Test {
    void SetUp() override {
        char pattern[] = "/tmp/tervalon-folders-XXXXXX";
        root = mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(root); }
    // Looks at the path itself without following a link, and masks to the mode bits that chmod
    // sets.
    static fs::perms Permissions(const fs::path& p) { return fs::symlink_status(p).permissions() & fs::perms::all; }
    fs::path root;
};

// MakeFolders returns an error that is false on success. Every level it creates is checked, not
// just the deepest, and a plain file in the middle of the path must give an error.
TEST_F(FoldersTest, MissingFoldersAreMadeForTheirOwnerOnly) {
    const fs::path deep = root / "a" / "b" / "c";
    EXPECT_FALSE(MakeFolders(deep));
    for (const fs::path& p : {root / "a", root / "a" / "b", deep}) EXPECT_EQ(Permissions(p), fs::perms::owner_all) << p;
    EXPECT_FALSE(MakeFolders(deep)) << "an existing folder is fine";
    std::ofstream(root / "file");
    EXPECT_TRUE(MakeFolders(root / "file" / "below"));
}

TEST_F(FoldersTest, APrivateFolderMustBeARealFolderOfOursThatNoOneElseCanWrite) {
    const fs::path loose = root / "loose";
    fs::create_directory(loose);
    // The mode is set by chmod because the umask would take bits from a mode given at creation.
    chmod(loose.c_str(), 0755);
    EXPECT_FALSE(MakePrivateFolder(loose));
    EXPECT_EQ(Permissions(loose), fs::perms::owner_all) << "what others could read is closed";

    const fs::path shared = root / "shared";
    fs::create_directory(shared);
    chmod(shared.c_str(), 0777);
    // Being readable by others is repaired, as 0755 became 0700 above, but being writable by
    // others is refused.
    EXPECT_EQ(MakePrivateFolder(shared), std::errc::operation_not_permitted) << "others could have put things in it";

    fs::create_directory(root / "target");
    fs::create_directory_symlink(root / "target", root / "link");
    EXPECT_EQ(MakePrivateFolder(root / "link"), std::errc::operation_not_permitted);

    // Giving a folder away takes root, so other users stop here, after the checks above have run.
    if (getuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
    const fs::path theirs = root / "theirs";
    fs::create_directory(theirs);
    // The mode is already right, which leaves the owner as the one reason to refuse.
    chmod(theirs.c_str(), 0700);
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    EXPECT_EQ(MakePrivateFolder(theirs), std::errc::operation_not_permitted);
}

}  // namespace
}  // namespace tervalon::linux_layer
