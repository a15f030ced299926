#pragma once
// A headless Chromium of the test's own, with its own user-data directory,
// and a DevTools connection the test drives it through.

#include <sys/types.h>

#include <QJsonObject>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/chromium/cdp_connection.h"
#include "platform/linux/chromium/chromium_automation.h"
#include "test_servers.h"

namespace tervalon::linux_layer::testing {

inline constexpr const char* kChromiumPath = "/usr/bin/chromium";

// How long a scan may wait on the real browser. An instrumented build
// handles each answer many times slower than the program does, so it gets
// patient waits; the program's own figure holds everywhere else.
#ifdef __SANITIZE_ADDRESS__
inline constexpr std::chrono::milliseconds kLayerTimeout{2000};
#else
inline constexpr std::chrono::milliseconds kLayerTimeout = ChromiumAutomation::kDefaultTimeout;
#endif

struct TargetSeen {
    std::string id;
    std::string type;
    std::string url;
    std::string openerId;
};

class RealChromium {
public:
    // Starts the browser; started() tells whether its endpoint came up.
    explicit RealChromium(const std::filesystem::path& userDataDir);
    ~RealChromium();
    bool started() const { return driver_ != nullptr; }
    void kill();

    // Driving the browser as a user or a site would.
    std::string createTarget(const std::string& url);
    std::optional<QJsonObject> evaluate(const std::string& targetId, const std::string& expression);
    std::vector<TargetSeen> pages();
    std::optional<std::int64_t> windowOf(const std::string& targetId);
    std::optional<TargetSeen> findPage(const std::string& url);
    // Whether a page has finished loading its own document.
    bool loaded(const std::string& targetId);
    // Opens url from a page as its script would; false when the script fails.
    bool openFrom(const std::string& targetId, const std::string& url, const std::string& features);
    // What the browser shows now, for a failed test's message: whether the
    // DevTools connection is open, and the address of each page.
    std::string describe();

private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    std::unique_ptr<CdpConnection> driver_;
};

}  // namespace tervalon::linux_layer::testing
