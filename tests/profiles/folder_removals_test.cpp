// A cache folder too large to empty while the window waits: moved aside at
// once, then taken apart a few things per turn of the event loop, never
// through a link; what an earlier run left is taken on at the next listing,
// and what could not be removed is named by the next clean.

#include "platform/profiles/folder_removals.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "later_calls.h"
#include "platform/profiles/heap_memory.h"
#include "platform/profiles/profile_url_cache.h"
#include "privacy/frm_privacy.h"
#include "privacy_dialog.h"
#include "support/fake_privacy.h"
#include "test_profiles.h"

namespace tervalon::profiles {
namespace {

namespace fs = std::filesystem;
using testing::Count;
using testing::HttpKey;
using testing::LaterCalls;
using testing::TempHome;

// Files below a folder, at any depth, links included.
std::size_t FilesUnder(const fs::path& dir) {
    // A folder that is missing or cannot be read ends the loop through ec, so it counts as 0. A
    // link to a folder counts as one file: is_directory follows the link, hence the is_symlink
    // check, and the iterator does not go into it.
    std::size_t n = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_directory() || it->is_symlink()) ++n;
    }
    return n;
}

std::string Contents(const fs::path& file) {
    // A file that cannot be opened reads as empty text.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct LargeCacheTest : ::testing::Test {
    // Small limits, so that 60 files are enough to count as a large cache: above 20 files the
    // folder is moved aside, and a turn of the loop then removes at most 8 things.
    static constexpr std::size_t kMostListed = 20;
    static constexpr std::size_t kMostPerTurn = 8;

    TempHome home;
    fs::path profile = home.profile();
    fs::path cacheData = profile / "Cache" / "Cache_Data";
    // Built from cacheData, and that from profile and home, so these members have to keep their
    // order.
    fs::path aside1 = FolderRemovals::SetAsideName(cacheData, 1);
    fs::path outside = home.root() / "outside";

    void SetUp() override {
        // Three times the limit, 60 entries numbered from 1, well past the point where the folder
        // is emptied on the spot.
        for (std::uint64_t i = 1; i <= 3 * kMostListed; ++i)
            testing::WriteCacheEntry(cacheData, i, HttpKey("http://a.example/" + std::to_string(i)));
        fs::create_directories(cacheData / "index-dir");
        std::ofstream(cacheData / "index-dir" / "the-real-index") << "x";
        testing::WriteCookies(profile, {{".a.example", "id", "/"}});
        fs::create_directories(outside);
        std::ofstream(outside / "keep") << "not the browser's";
    }

    // "Delete All Checked" with "Internet Cache" ticked; the one message, if any.
    static std::optional<std::string> clean(ProfileUrlCache& cache) {
        return testing::DialogClean(cache, {&frmPrivacy::Check1});
    }
};

TEST_F(LargeCacheTest, IsMovedAsideAtOnceAndEmptiedAFewFilesPerTurnNeverThroughALink) {
    // A link to a file, where the system can make one the cleaner sees as a
    // link (links to folders: FolderRemoval below).
    const bool linked = testing::MakeLink(cacheData / "to-outside", outside / "keep");
    // Passes its work on to the real system, so files on disk really move and go; only the turns
    // of the loop are in the test's hands.
    LaterCalls system(home.system());
    ProfileUrlCache cache(system, nullptr, kMostListed, kMostPerTurn);

    EXPECT_EQ(clean(cache), std::nullopt);
    // Done as far as the browser knows: its cache folder is there and empty.
    EXPECT_TRUE(fs::is_directory(cacheData));
    EXPECT_TRUE(fs::is_empty(cacheData));
    // The 60 entries and the index file make 61, or 62 with the link, all still there under the
    // new name.
    EXPECT_EQ(FilesUnder(aside1), 3 * kMostListed + 1 + (linked ? 1 : 0)) << "nothing removed before the loop runs";
    // Only the cache was ticked, so the cookie stays.
    EXPECT_EQ(Count(profile / "Cookies", "cookies"), 1);

    ASSERT_TRUE(system.runOne());
    EXPECT_TRUE(fs::exists(aside1)) << "one turn removes a few files only";
    // Without a link at least 52 files must be left after a turn of at most 8. The index file is
    // not counted in, which leaves the bound one lower than it could be.
    EXPECT_GE(FilesUnder(aside1), 3 * kMostListed + (linked ? 1 : 0) - kMostPerTurn);
    // With at least 52 files left and 8 per turn, the rest cannot be done in three turns.
    EXPECT_GT(system.runAll(), 3u);
    EXPECT_FALSE(fs::exists(aside1));
    EXPECT_TRUE(fs::is_empty(cacheData));
    EXPECT_EQ(Contents(outside / "keep"), "not the browser's") << "a link inside the cache is never followed";
}

TEST_F(LargeCacheTest, FilesInFoldersBelowCountAsMuchAsThoseAtTheTop) {
    // A cache folder of few names whose folders hold many files.
    const fs::path gpu = profile / "GPUCache";
    for (int folder = 0; folder < 3; ++folder) {
        fs::create_directories(gpu / std::to_string(folder) / "deeper");
        for (std::size_t file = 0; file < kMostListed; ++file)
            std::ofstream(gpu / std::to_string(folder) / "deeper" / std::to_string(file)) << "x";
    }
    LaterCalls system(home.system());
    ProfileUrlCache cache(system, nullptr, kMostListed, kMostPerTurn);

    EXPECT_EQ(clean(cache), std::nullopt);
    const fs::path aside = FolderRemovals::SetAsideName(gpu, 1);
    EXPECT_EQ(FilesUnder(aside), 3 * kMostListed) << "nothing removed before the loop runs";
    EXPECT_EQ(FilesUnder(gpu), 0u);
    // The files left to remove are spread over the turns here too: 60 at 8 a turn.
    EXPECT_GT(system.runAll(), 3u);
    EXPECT_FALSE(fs::exists(aside));
}

TEST_F(LargeCacheTest, WithoutALoopIsEmptiedAtOnce) {
    // With false, later() refuses each call, so the cleaner has to finish the removal before the
    // clean returns.
    LaterCalls system(home.system(), false);
    ProfileUrlCache cache(system, nullptr, kMostListed, kMostPerTurn);
    EXPECT_EQ(clean(cache), std::nullopt);
    EXPECT_TRUE(fs::is_empty(cacheData));
    EXPECT_FALSE(fs::exists(aside1));
    EXPECT_EQ(system.waiting(), 0u);
}

TEST_F(LargeCacheTest, SetAsideByARunThatEndedIsEmptiedFromTheNextListing) {
    {
        // Leaving this block drops the calls still queued, just as the end of the program would.
        // The cache is declared after the system it uses and so goes first.
        LaterCalls ended(home.system());
        ProfileUrlCache cache(ended, nullptr, kMostListed, kMostPerTurn);
        EXPECT_EQ(clean(cache), std::nullopt);
        // One turn of at most 8 leaves most of the 61 files in the folder set aside.
        ASSERT_TRUE(ended.runOne());
    }  // the program ends with the folder half emptied
    ASSERT_TRUE(fs::exists(aside1));
    // The browser has started to fill its new folder; this entry must be listed and must outlive
    // the removal of the old ones.
    testing::WriteCacheEntry(cacheData, 1, HttpKey("http://b.example/"));

    LaterCalls system(home.system());
    ProfileUrlCache cache(system, nullptr, kMostListed, kMostPerTurn);
    // None of the remaining a.example entries may show up, though their files still exist under
    // the other name.
    EXPECT_EQ(testing::DialogList(cache), (std::vector<std::string>{"http://b.example/", "Cookie:id@.a.example/"}))
        << "the folder set aside is not the browser's cache any more";
    // No clean was asked for in this run: the listing alone has queued the removal.
    system.runAll();
    EXPECT_FALSE(fs::exists(aside1));
    // Entry 1 written as sixteen digits, the file made above in the new folder.
    EXPECT_TRUE(fs::exists(cacheData / "0000000000000001_0"));
}

TEST_F(LargeCacheTest, ANameAlreadyTakenIsPassedOverAndWithAllTakenTheFolderIsEmptiedInPlace) {
    struct Case {
        const char* what;
        std::vector<int> filesNamed;  // set-aside names taken by files: no folder of ours
        // Nothing when no name is free: the folder is then emptied where it is.
        std::optional<int> movedTo;
    };
    // The last case has to take the numbers up to kMostSetAside; a gap would leave a name to move
    // to.
    const Case cases[] = {
        {"none taken", {}, 1},
        {"the first taken", {1}, 2},
        {"all taken", {1, 2, 3, 4}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A home for each case, so the files that take names in one do not reach the next.
        TempHome caseHome;
        const fs::path data = caseHome.profile() / "Cache" / "Cache_Data";
        for (std::uint64_t i = 1; i <= 3 * kMostListed; ++i)
            testing::WriteCacheEntry(data, i, HttpKey("http://a.example/" + std::to_string(i)));
        for (int n : c.filesNamed) std::ofstream(FolderRemovals::SetAsideName(data, n)) << "someone's";
        LaterCalls system(caseHome.system());
        ProfileUrlCache cache(system, nullptr, kMostListed, kMostPerTurn);
        EXPECT_EQ(clean(cache), std::nullopt);
        // Holds in each case right after the clean, before a queued call has run: moved or emptied
        // in place, the browser's folder has nothing in it.
        EXPECT_TRUE(fs::is_empty(data));
        if (c.movedTo) {
            EXPECT_TRUE(fs::is_directory(FolderRemovals::SetAsideName(data, *c.movedTo)));
        }
        system.runAll();
        for (int n = 1; n <= FolderRemovals::kMostSetAside; ++n) {
            const fs::path name = FolderRemovals::SetAsideName(data, n);
            // Once the calls have run, a set-aside name is either the file the case put there,
            // untouched, or gone.
            const bool taken = std::find(c.filesNamed.begin(), c.filesNamed.end(), n) != c.filesNamed.end();
            EXPECT_EQ(fs::is_regular_file(name), taken) << n << ": a file of that name is not ours to remove";
            EXPECT_FALSE(fs::is_directory(name)) << n;
        }
    }
}

TEST_F(LargeCacheTest, FilesThatCouldNotBeRemovedAreNamedByTheNextCleanOrAtOnceWithoutALoop) {
    const std::string named = "Not deleted in Chromium (Default): Internet Cache.";
    // The failure is the same both times; what differs is when the cleaner learns of it.
    for (const bool loop : {true, false}) {
        SCOPED_TRACE(loop ? "from the loop" : "without a loop");
        TempHome caseHome;
        const fs::path data = caseHome.profile() / "Cache" / "Cache_Data";
        for (std::uint64_t i = 1; i <= 3 * kMostListed; ++i)
            testing::WriteCacheEntry(data, i, HttpKey("http://a.example/" + std::to_string(i)));
        LaterCalls system(caseHome.system(), loop);
        // Only folder removals fail. Renaming still works, so the cache is moved aside as usual
        // and the error comes afterwards.
        system.failRemovals = kErrorAccessDeniedCache;
        ProfileUrlCache cache(system, nullptr, kMostListed, kMostPerTurn);
        const std::optional<std::string> first = clean(cache);
        if (loop) {
            EXPECT_EQ(first, std::nullopt) << "the cache is out of the browser's place";
            system.runAll();
            // The queued removal failed after the first clean had returned, so this is the first
            // chance to tell.
            const std::optional<std::string> second = clean(cache);
            ASSERT_TRUE(second.has_value());
            EXPECT_NE(second->find(named), std::string::npos) << *second;
        } else {
            // Here the removal ran inside the clean itself, so its own message can name the
            // failure.
            ASSERT_TRUE(first.has_value());
            EXPECT_NE(first->find(named), std::string::npos) << *first;
        }
        // What could not be removed keeps its set-aside name, where a later clean finds it again.
        EXPECT_TRUE(fs::exists(FolderRemovals::SetAsideName(data, 1)));
        // Once it can go, the next clean takes it and says nothing.
        system.failRemovals = 0;
        EXPECT_EQ(clean(cache), std::nullopt);
        // Needed for the round with a loop; without one nothing is queued and this runs no call.
        system.runAll();
        EXPECT_FALSE(fs::exists(FolderRemovals::SetAsideName(data, 1)));
        EXPECT_TRUE(fs::is_empty(data));
    }
}

TEST(FolderRemoval, NeverRemovesWhatALinkLeadsToAndEndsRemovedOrWithAnError) {
    TempHome home;
    const fs::path target = home.root() / "target";
    fs::create_directories(target / "below");
    std::ofstream(target / "keep") << "x";
    std::ofstream(target / "below" / "keep") << "x";
    std::ofstream(home.root() / "file") << "x";
    const fs::path withLink = home.root() / "with-link";
    fs::create_directories(withLink / "sub");
    std::ofstream(withLink / "sub" / "f") << "x";
    // Both links or neither: if one cannot be made, the two cases that need them are left out
    // below.
    const bool linked =
        testing::MakeLink(home.root() / "link", target) && testing::MakeLink(withLink / "sub" / "to-folder", target);
    struct Case {
        const char* name;
        std::optional<bool> error;  // nothing: gone without an error, or still there with one
    };
    const Case cases[] = {
        {"link", true},               // a link in the folder's place: not ours
        {"file", true},               // nor a file
        {"missing", false},           // nothing to do
        {"with-link", std::nullopt},  // a link to a folder inside goes as itself where the system can remove one
    };
    for (const Case& c : cases) {
        const std::string name = c.name;
        if (!linked && (name == "link" || name == "with-link")) continue;
        SCOPED_TRACE(name);
        // Straight from the real system, without the queue or the failures of LaterCalls.
        const std::unique_ptr<FolderRemoval> removal = home.system().removeFolder(home.root() / name);
        ASSERT_NE(removal, nullptr);
        // Counts the call that returns true as well. One thing per call is the smallest step, so a
        // removal has to pick up where it stopped.
        std::size_t calls = 1;
        while (!removal->removeSome(1)) ++calls;
        if (c.error) {
            // With nothing it may remove, the removal must end on its first call: with an error
            // for a link or a file, without one for a missing folder.
            EXPECT_EQ(calls, 1u);
            EXPECT_EQ(removal->error() != 0, *c.error);
        } else {
            // Either the folder is gone and error() is 0, or it is still there and error() is not;
            // a folder left behind without an error fails.
            EXPECT_EQ(removal->error() != 0, fs::exists(home.root() / name)) << "what is left is told";
        }
    }
    EXPECT_TRUE(fs::exists(home.root() / "file"));
    EXPECT_TRUE(fs::exists(target / "keep"));
    EXPECT_TRUE(fs::exists(target / "below" / "keep"));
    if (linked) {
        // Read through the link, so it shows both that the link is in place and that its target
        // still has its file.
        EXPECT_TRUE(fs::exists(home.root() / "link" / "keep")) << "the link in the folder's place stays";
    } else {
        // Comes last, so the cases that need no link have been checked before the test reports
        // itself as skipped.
        GTEST_SKIP() << "no link could be made here";
    }
}

}  // namespace
}  // namespace tervalon::profiles
