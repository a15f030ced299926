#pragma once
// Stand-ins for the companion's peers: a native host connected to the
// program's socket that sends what the test says and answers queries from
// a script, and helpers for a private instance folder and the event loop.

#include <QJsonObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tervalon::linux_layer::testing {

// The application object the layer's notifiers and timers need; one per
// test program.
void EnsureApplication();

// Runs the event loop until `done` holds or `limit` has passed.
bool RunEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

// A private folder, removed with everything in it at the end.
struct TempDir {
    TempDir();
    ~TempDir();
    std::filesystem::path path;
};

std::string Frame(const std::string& payload);  // little-endian length first
std::string Json(const QJsonObject& message);

class ScriptedHost {
public:
    // How the host answers a query about a tab: the answer's fields, or
    // nothing to stay silent.
    using Answers = std::function<std::optional<QJsonObject>(std::int64_t tab)>;
    // How the host answers a request to remove browsing data: the answer's
    // fields (its id is added), or nothing to stay silent.
    using Clears = std::function<std::optional<QJsonObject>(const QJsonObject& clear)>;

    explicit ScriptedHost(const std::filesystem::path& socket);
    ~ScriptedHost();
    ScriptedHost(const ScriptedHost&) = delete;
    ScriptedHost& operator=(const ScriptedHost&) = delete;

    bool connected() const { return fd_ >= 0; }
    void send(const QJsonObject& message);
    // Writing is done by a thread of its own, in order, so that the test's
    // thread can run the event loop that reads it.
    void sendRaw(std::string bytes);
    // Waits until everything sent so far is in the socket.
    void waitWritten();
    void hello(std::int64_t browserPid = 4242, const char* browser = "chromium");
    void window(std::int64_t id, const char* kind);
    // A tab; `opener` 0 for none. A document is pushed when contentType is given.
    void tab(std::int64_t id, std::int64_t windowId, const std::string& url, std::int64_t opener = 0,
             const char* contentType = nullptr);
    // A tab whose first page is on its way, as the extension says so.
    void loadingTab(std::int64_t id, std::int64_t windowId, const std::string& url, std::int64_t opener);
    void setAnswers(Answers answers);
    void setClears(Clears clears);

    // What the program sent, in order, and whether it closed the connection.
    std::vector<QJsonObject> received() const;
    std::vector<std::int64_t> closedTabs() const;
    int queries() const;
    bool ended() const { return ended_; }

private:
    void read();
    void write();

    int fd_ = -1;
    int stop_[2] = {-1, -1};
    std::mutex writing_;
    std::condition_variable written_;
    std::deque<std::string> queue_;
    bool writerBusy_ = false;
    bool stopping_ = false;
    mutable std::mutex mutex_;
    std::vector<QJsonObject> received_;
    Answers answers_;
    Clears clears_;
    std::atomic<bool> ended_{false};
    std::thread reader_;
    std::thread writer_;
};

}  // namespace tervalon::linux_layer::testing
