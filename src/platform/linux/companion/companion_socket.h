#pragma once
// The companion's transport on Linux: a Unix socket in the user's private
// runtime folder that the native hosts connect to, each connection checked
// to come from a process of this user, read and written without blocking
// from the Qt event loop.

#include <memory>
#include <string>

#include "platform/companion/companion_transport.h"

class QObject;
class QSocketNotifier;

namespace tervalon::linux_layer {

class CompanionSocket : public companion::Transport {
public:
    // Listens at `path` once listen() is called; needs the application
    // object, as connections are read from its event loop.
    explicit CompanionSocket(std::string path);
    ~CompanionSocket() override;
    CompanionSocket(const CompanionSocket&) = delete;
    CompanionSocket& operator=(const CompanionSocket&) = delete;

    // Opens the socket, replacing one a previous run left.
    bool listen(std::function<void(std::unique_ptr<companion::Channel>)> accepted) override;
    void wait(const std::vector<companion::Channel*>& channels, companion::Clock::time_point deadline) override;
    void later(std::function<void()> call) override;
    long parentOf(long pid) override;
    bool ended(long pid) override;

private:
    void accept();

    std::string path_;
    int listenFd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    // Owns the calls queued for later: they go with it.
    std::unique_ptr<QObject> context_;
    std::function<void(std::unique_ptr<companion::Channel>)> accepted_;
};

}  // namespace tervalon::linux_layer
