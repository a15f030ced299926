// A program killed while it saves its safe sites leaves the settings file as
// it was before that save or as it is after it, never a part of either.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/linux/files/ini_file.h"
#include "safesites/safe_sites_file.h"
#include "save_crash_lists.h"
#include "support/fake_ports.h"

namespace tervalon::linux_layer {
namespace {

namespace fs = std::filesystem;

struct Host : Form {
    explicit Host(Toolkit& t) : Form(t, "Host") {}
    ListBox list{*this, {"List2"}};
};

struct SaveCrashTest : ::testing::Test {
    fs::path root;
    fs::path program;

    void SetUp() override {
        std::string d = (fs::temp_directory_path() / "save_crash_test.XXXXXX").string();
        ASSERT_NE(mkdtemp(d.data()), nullptr);
        root = d;
        program = root / "program";
        fs::create_directories(program);
        // The child inherits these: nothing it does reaches the real home.
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        setenv("HOME", (root / "home").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(root); }

    // Temporary files a writer leaves when it is killed before its rename.
    int leftoverTempFiles() const {
        int n = 0;
        for (const auto& e : fs::directory_iterator(program)) {
            if (e.path().filename().string().rfind(".tervalon.ini.", 0) == 0) ++n;
        }
        return n;
    }
};

TEST_F(SaveCrashTest, AKilledSaveLeavesTheOldOrTheNewListWhole) {
    fake::FakePorts fake;
    fake.app.programDir = fromUtf8(program.string());
    IniFile ini;
    const std::vector<Text> a = save_crash::ListA();
    const std::vector<Text> b = save_crash::ListB();
    {
        std::ofstream(program / "tervalon.ini", std::ios::binary) << "; kept\r\n[Other]\r\nk=v\r\n";
        Host host(fake.toolkit);
        for (const Text& entry : a) host.list.addItem(entry);
        SaveSafeSites(ini, fake.app, host.list);
    }

    const unsigned seed = std::random_device{}();
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMicros(0, 12000);

    int rounds = 0, sawA = 0, sawB = 0, killedMidWrite = 0;
    const auto start = std::chrono::steady_clock::now();
    // A few hundred kills, bounded in time so a slow machine only kills less often.
    while (rounds < 300 && std::chrono::steady_clock::now() - start < std::chrono::seconds(4)) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            execl(SAVE_CRASH_CHILD, SAVE_CRASH_CHILD, program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        usleep(static_cast<useconds_t>(delayMicros(random)));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself, status " << status;
        ++rounds;

        Host loaded(fake.toolkit);
        IniFile reader;
        LoadSafeSites(reader, fake.app, loaded.list);
        const bool isA = loaded.list.items() == a;
        const bool isB = loaded.list.items() == b;
        ASSERT_TRUE(isA || isB) << "round " << rounds << ": " << loaded.list.listCount() << " entries";
        sawA += isA;
        sawB += isB;
        Text other(100, u'\0');
        ASSERT_EQ(reader.getSection(u"Other", other, fake.app.path() + u"/tervalon.ini"), 4);

        // Each save first removes what killed saves left, so at most the
        // one the last kill interrupted is there.
        const int temps = leftoverTempFiles();
        ASSERT_LE(temps, 1) << "round " << rounds;
        killedMidWrite += temps;
        fake.log.clear();
    }
    RecordProperty("rounds", rounds);
    RecordProperty("killedMidWrite", killedMidWrite);
    std::printf("%d kills (seed %u): list A %d times, list B %d times, %d kills left a temporary file\n", rounds, seed,
                sawA, sawB, killedMidWrite);
}

}  // namespace
}  // namespace tervalon::linux_layer
