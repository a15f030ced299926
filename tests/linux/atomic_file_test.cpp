// Replacing a file whole: old or new content, never a mix, and no temporary
// files left behind.

#include "platform/linux/files/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace tervalon::linux_layer {
namespace {

namespace fs = std::filesystem;

// Each test has a new folder to itself, so names() can be compared with a full listing and a stray
// temporary file shows up.
struct AtomicFileTest : ::testing::Test {
    fs::path dir;
    fs::path target;

    void SetUp() override {
        std::string d = (fs::temp_directory_path() / "atomic_file_test.XXXXXX").string();
        ASSERT_NE(mkdtemp(d.data()), nullptr);
        dir = d;
        target = dir / "data.ini";
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string content() const {
        std::ifstream in(target, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
        return out;
    }
    unsigned mode() const {
        struct stat st {};
        // 0 stands for a file that stat cannot reach. The mask keeps the permission bits and drops
        // the file type.
        return stat(target.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
};

TEST_F(AtomicFileTest, ANewFileIsTheOwnersOnlyAndAnOldOneKeepsItsMode) {
    // The call returns an error_code, which is false on success; hence ASSERT_FALSE for a write
    // that works.
    ASSERT_FALSE(WriteFileAtomically(target, "one\r\n"));
    EXPECT_EQ(content(), "one\r\n");
    EXPECT_EQ(mode(), 0600u);

    // None of these is the 0600 of a new file, so each mode must have been carried over. 0400 also
    // denies an ordinary owner opening the target for writing, which replacing it by a rename does
    // not need.
    for (const unsigned m : {0644u, 0640u, 0400u}) {
        SCOPED_TRACE(m);
        chmod(target.c_str(), m);
        ASSERT_FALSE(WriteFileAtomically(target, "two"));
        EXPECT_EQ(content(), "two");
        EXPECT_EQ(mode(), m);
    }
    EXPECT_EQ(names(), std::set<std::string>{"data.ini"});
}

TEST_F(AtomicFileTest, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    ASSERT_FALSE(WriteFileAtomically(target, "old"));
    // A file size limit makes the write itself fail, even for root.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Writing past the limit raises SIGXFSZ, which by default ends the process. Once it is
    // ignored, the write returns EFBIG instead.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit goes down; with the hard limit untouched, an ordinary user can raise it
    // again.
    small.rlim_cur = 16;
    setrlimit(RLIMIT_FSIZE, &small);
    const std::error_code ec = WriteFileAtomically(target, std::string(4096, 'n'));
    // Limit and signal are put back before the checks, whose own output may go to a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(ec, std::errc::file_too_large);
    EXPECT_EQ(content(), "old");
    EXPECT_EQ(names(), std::set<std::string>{"data.ini"});
}

TEST_F(AtomicFileTest, AMissingFolderIsAnError) {
    EXPECT_EQ(WriteFileAtomically(dir / "missing" / "data.ini", "x"), std::errc::no_such_file_or_directory);
}

TEST_F(AtomicFileTest, TemporaryFilesOfKilledWritersAreRemovedAndLiveOnesKept) {
    auto make = [&](const std::string& name) { std::ofstream(dir / name) << "partial"; };
    make(".data.ini.dead01");    // a killed writer's: nobody holds its lock
    make(".data.ini.live01");    // a writer at work holds its lock
    make(".data.ini.toolong1");  // not a temporary name of ours
    make(".other.ini.dead02");   // another file's
    // flock ties a lock to the open file description, so this separate open conflicts with the
    // writer's attempt even within one process.
    const int live = open((dir / ".data.ini.live01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(flock(live, LOCK_EX), 0);

    ASSERT_FALSE(WriteFileAtomically(target, "new"));
    // Closing drops the lock, so it must wait until the write has done its clearing up.
    close(live);
    EXPECT_EQ(names(),
              (std::set<std::string>{"data.ini", ".data.ini.live01", ".data.ini.toolong1", ".other.ini.dead02"}));
}

}  // namespace
}  // namespace tervalon::linux_layer
