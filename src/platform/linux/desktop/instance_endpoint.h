#pragma once
// One running instance per user. The instance that holds the per-user lock
// owns an endpoint, a local socket only its user can open; a later instance
// finds it there by title and class, and asks it to restore and bring its
// main window forward. A lock left by a killed process is released by the
// system with the process, so it never stops the next start.

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/files/instance_folder.h"
#include "platform/result.h"
#include "platform/text.h"
#include "platform/window.h"
#include "platform/window_lookup.h"

class QSocketNotifier;
class QTimer;

namespace tervalon::linux_layer {

// The class name under which each instance's application window is found.
inline constexpr char16_t kApplicationWindowClass[] = u"ThunderRT6Main";

class InstanceEndpoint {
public:
    // What the endpoint answers with and acts on, in the instance that owns it.
    struct Owner {
        std::function<Text()> title;
        std::function<WindowHandle()> mainWindow;
        std::function<void()> restore;     // restore the main window if minimised
        std::function<void()> foreground;  // raise and activate it when shown
    };

    explicit InstanceEndpoint(std::string directory = InstanceDirectory());
    ~InstanceEndpoint();
    InstanceEndpoint(const InstanceEndpoint&) = delete;
    InstanceEndpoint& operator=(const InstanceEndpoint&) = delete;

    // Takes the per-user lock; false when another instance holds it. The
    // first instance opens its endpoint at once; requests wait for setOwner.
    bool acquire();
    bool owned() const { return lockFd_ >= 0; }
    void setOwner(Owner owner) { owner_ = std::move(owner); }
    // Runs once the lock is taken, before the endpoint opens: the instance
    // that goes on running starts its event machinery there, which a later
    // instance that only hands over never needs.
    void setOnLockTaken(std::function<void()> hook) { onLockTaken_ = std::move(hook); }

    // Answers one request line (also used by tests without a socket).
    std::string answer(const std::string& request);

private:
    // A client's request, read as its bytes come, between other events.
    struct Request {
        int fd = -1;
        std::string line;
        std::chrono::steady_clock::time_point deadline;
        std::unique_ptr<QSocketNotifier> notifier;
    };
    void listen();
    void accept();
    void read(Request& request);
    static void finish(Request& request);
    // Ends the requests whose time is up and forgets the finished ones.
    void expire();

    std::string directory_;
    int lockFd_ = -1;
    int listenFd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::list<Request> requests_;
    std::unique_ptr<QTimer> expiry_;
    Owner owner_;
    std::function<void()> onLockTaken_;
};

}  // namespace tervalon::linux_layer
