#pragma once
// The companion's transport on Windows: a named pipe of the user's own
// (its name carries the user's SID, its DACL admits that user alone, remote
// clients are refused) where the native hosts connect. Each connection is
// taken only from a process of the same user. Everything is overlapped I/O
// whose events the message loop waits on.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/companion/companion_transport.h"
#include "platform/windows/companion/process_facts.h"
#include "platform/windows/desktop/loop_waits.h"

namespace tervalon::windows_layer {

class CompanionPipe : public companion::Transport {
public:
    // The pipe of the user this process runs as.
    explicit CompanionPipe(LoopWaits& loop);
    // A pipe of another name (tests).
    CompanionPipe(LoopWaits& loop, std::wstring name);
    ~CompanionPipe() override;
    CompanionPipe(const CompanionPipe&) = delete;
    CompanionPipe& operator=(const CompanionPipe&) = delete;

    // Refuses a name that another process already serves: the hosts would
    // not know which of the two they reach.
    bool listen(std::function<void(std::unique_ptr<companion::Channel>)> accepted) override;
    void wait(const std::vector<companion::Channel*>& channels, companion::Clock::time_point deadline) override;
    void later(std::function<void()> call) override;
    long parentOf(long pid) override;
    bool ended(long pid) override;

    const std::wstring& name() const { return name_; }
    // The instance waiting for the next host (tests read its settings back).
    HANDLE listeningInstance() const { return instance_; }

private:
    bool createInstance(bool first);
    void connected();
    void closeInstance();

    LoopWaits& loop_;
    std::optional<UserSid> user_;
    std::wstring name_;
    std::unique_ptr<OwnerOnlySecurity> security_;
    std::function<void(std::unique_ptr<companion::Channel>)> accepted_;
    HANDLE instance_ = INVALID_HANDLE_VALUE;
    HANDLE connectEvent_ = nullptr;
    OVERLAPPED connectOverlapped_{};
    bool connecting_ = false;
    LoopWaits::Id connectWatch_ = 0;
    // Whether this object still exists, for the calls queued for later.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Whether another process serves the pipe of that name now.
bool PipeServed(const std::wstring& name);

}  // namespace tervalon::windows_layer
