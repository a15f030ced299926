/*
 * Plays the native host's end of the socket, with one thread that reads and one that writes beside
 * the test's own. Messages go out as JSON in little-endian frames through a queue, so a send
 * returns before its bytes are written. What comes in is recorded, and queries and clears are
 * answered through the same queue by the test's callbacks. writing_ guards the queue and its
 * flags, mutex_ the record and the callbacks. A callback has to be set before the request it
 * should answer arrives, since a request without one is recorded and left unanswered.
 */
#include "scripted_peer.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <chrono>
#include <cstring>

#include "platform/companion/message_frames.h"

namespace tervalon::linux_layer::testing {

using namespace tervalon::companion;

void EnsureApplication() {
    // QCoreApplication keeps referring to argc and argv for its whole life, so they are static
    // like the object itself.
    static int argc = 1;
    static char name[] = "companion-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

bool RunEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // The condition is asked once more after the limit, so one fulfilled by the last round of
        // events still counts.
        if (std::chrono::steady_clock::now() > deadline) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents returns as soon as nothing is pending, so this pause keeps the loop from
        // spinning and lets the peer's threads run.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TempDir::TempDir() {
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
    char pattern[] = "/tmp/tervalon-companion-test-XXXXXX";
    path = ::mkdtemp(pattern);
}

TempDir::~TempDir() {
    // The overload with an error code reports a failed removal there instead of throwing out of a
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string Frame(const std::string& payload) {
    return EncodeFrame(payload, FrameOrder::LittleEndian);
}

std::string Json(const QJsonObject& message) {
    return QJsonDocument(message).toJson(QJsonDocument::Compact).toStdString();
}

ScriptedHost::ScriptedHost(const std::filesystem::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and the copy stops one byte short, so the path stays terminated.
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        // No thread is started on this path and fd_ stays -1, which is how connected() tells the
        // test.
        ended_ = true;
        return;
    }
    fd_ = fd;
    if (::pipe(stop_) != 0) return;
    reader_ = std::thread([this] { read(); });
    writer_ = std::thread([this] { write(); });
}

ScriptedHost::~ScriptedHost() {
    {
        // Set under the lock, so the writer cannot miss the wake-up between testing its condition
        // and going to sleep.
        std::lock_guard lock(writing_);
        stopping_ = true;
    }
    written_.notify_all();
    // A write the program no longer reads ends here.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (writer_.joinable()) writer_.join();
    if (reader_.joinable()) {
        (void)::write(stop_[1], "x", 1);
        // The reader polls without a time limit; the byte in the pipe is what wakes it. The
        // descriptors are closed only after both joins, so no thread uses one that is gone.
        reader_.join();
    }
    for (int fd : {stop_[0], stop_[1], fd_}) {
        if (fd >= 0) ::close(fd);
    }
}

void ScriptedHost::sendRaw(std::string bytes) {
    {
        std::lock_guard lock(writing_);
        queue_.push_back(std::move(bytes));
    }
    written_.notify_all();
}

void ScriptedHost::waitWritten() {
    std::unique_lock lock(writing_);
    // An empty queue is not enough: the writer takes a chunk out before sending it, and
    // writerBusy_ stands for the chunk in its hands.
    written_.wait(lock, [&] { return stopping_ || (queue_.empty() && !writerBusy_); });
}

void ScriptedHost::write() {
    for (;;) {
        std::string bytes;
        {
            std::unique_lock lock(writing_);
            // Coming round again means the last chunk is done with, so waitWritten is woken here.
            // Both sides wait on the same condition variable, hence notify_all.
            writerBusy_ = false;
            written_.notify_all();
            written_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            bytes = std::move(queue_.front());
            queue_.pop_front();
            writerBusy_ = true;
        }
        std::size_t done = 0;
        while (done < bytes.size()) {
            // Sent without the lock, so sendRaw never waits for a full socket. One call may take
            // only part of the bytes, and MSG_NOSIGNAL makes a closed peer an error instead of a
            // SIGPIPE.
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    }
}

void ScriptedHost::send(const QJsonObject& message) {
    sendRaw(Frame(Json(message)));
}

void ScriptedHost::hello(std::int64_t browserPid, const char* browser) {
    send({{"type", "hello"},
          {"protocol", 1},
          {"browser", browser},
          {"extension", "chrome-extension://ffdnekliahinfognjkighfcfgjkbfhag/"},
          {"browserPid", static_cast<qint64>(browserPid)}});
}

void ScriptedHost::window(std::int64_t id, const char* kind) {
    send({{"type", "window"}, {"id", static_cast<qint64>(id)}, {"kind", kind}});
}

namespace {

QJsonObject TabMessage(std::int64_t id, std::int64_t windowId, const std::string& url, std::int64_t opener) {
    // The opener key is present either way; 0 becomes a JSON null.
    return {{"type", "tab"},
            {"id", static_cast<qint64>(id)},
            {"windowId", static_cast<qint64>(windowId)},
            {"url", QString::fromStdString(url)},
            {"opener", opener ? QJsonValue(static_cast<qint64>(opener)) : QJsonValue()}};
}

}  // namespace

void ScriptedHost::tab(std::int64_t id, std::int64_t windowId, const std::string& url, std::int64_t opener,
                       const char* contentType) {
    QJsonObject message = TabMessage(id, windowId, url, opener);
    if (contentType) {
        message.insert(
            "document",
            QJsonObject{{"url", QString::fromStdString(url)}, {"contentType", contentType}, {"menubar", false}});
    }
    send(message);
}

void ScriptedHost::loadingTab(std::int64_t id, std::int64_t windowId, const std::string& url, std::int64_t opener) {
    QJsonObject message = TabMessage(id, windowId, url, opener);
    message.insert("loading", true);
    send(message);
}

void ScriptedHost::setAnswers(Answers answers) {
    std::lock_guard lock(mutex_);
    answers_ = std::move(answers);
}

void ScriptedHost::setClears(Clears clears) {
    std::lock_guard lock(mutex_);
    clears_ = std::move(clears);
}

// Hands out a copy made under the lock, so a caller can walk it while the reader adds more.
std::vector<QJsonObject> ScriptedHost::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<std::int64_t> ScriptedHost::closedTabs() const {
    std::vector<std::int64_t> tabs;
    for (const QJsonObject& m : received()) {
        if (m.value("type").toString() != "close") continue;
        // A close names either a list of tabs or a single one. Closes for [30, 31] and then for 14
        // give 30, 31, 14.
        if (m.contains("tabs")) {
            for (const QJsonValue& tab : m.value("tabs").toArray()) tabs.push_back(tab.toInteger());
        } else {
            tabs.push_back(m.value("tab").toInteger());
        }
    }
    return tabs;
}

int ScriptedHost::queries() const {
    int n = 0;
    for (const QJsonObject& m : received()) n += m.value("type").toString() == "query" ? 1 : 0;
    return n;
}

void ScriptedHost::read() {
    FrameReader reader(FrameOrder::LittleEndian);
    char chunk[4096];
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) return;
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            ended_ = true;
            return;
        }
        reader.append(chunk, static_cast<std::size_t>(n));
        // One recv may bring part of a frame or several; the reader keeps an unfinished one for
        // the next chunk.
        while (auto payload = reader.next()) {
            const QJsonObject message = QJsonDocument::fromJson(QByteArray::fromStdString(*payload)).object();
            Answers answers;
            Clears clears;
            {
                std::lock_guard lock(mutex_);
                received_.push_back(message);
                // Copied under the lock but called outside it, so a callback may itself use
                // received() or setAnswers() without a deadlock.
                answers = answers_;
                clears = clears_;
            }
            if (message.value("type").toString() == "clear" && clears) {
                if (auto answer = clears(message)) {
                    answer->insert("type", "cleared");
                    answer->insert("id", message.value("id"));
                    send(*answer);
                }
                continue;
            }
            if (message.value("type").toString() != "query" || !answers) continue;
            if (auto answer = answers(message.value("tab").toInteger())) {
                answer->insert("type", "answer");
                // The request's id goes back with the answer, which ties the two together when
                // several are open.
                answer->insert("id", message.value("id"));
                send(*answer);
            }
        }
    }
}

}  // namespace tervalon::linux_layer::testing
