#pragma once
// One running instance per user. Each instance owns a hidden top-level
// application window of class "ThunderRT6Main" whose text is the application
// title, and the toolkit keeps the start-up window directly above it: a later
// instance finds both that way. A per-user named mutex answers at once
// whether another instance runs, also when two start at the same moment.

#include <windows.h>

#include <functional>

#include "platform/text.h"

namespace tervalon::windows_layer {

inline constexpr wchar_t kApplicationWindowClass[] = L"ThunderRT6Main";

class InstanceGuard {
public:
    explicit InstanceGuard(const Text& title);
    ~InstanceGuard();
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;

    // Whether another instance of this user held the mutex when this one
    // started.
    bool anotherRuns() const { return anotherRuns_; }
    HWND applicationWindow() const { return window_; }
    // The application window's text follows the application title.
    bool setTitle(const Text& title);
    // Sees the messages that reach the application window: hidden and
    // unowned, it gets the shell's broadcasts ("TaskbarCreated") also while
    // every form is hidden.
    void setListener(std::function<void(UINT, WPARAM, LPARAM)> listener) { listener_ = std::move(listener); }

    // The mutex's name for a title and a user.
    static Text MutexName(const Text& title, const Text& user);

private:
    HANDLE mutex_ = nullptr;
    bool anotherRuns_ = false;
    HWND window_ = nullptr;
    std::function<void(UINT, WPARAM, LPARAM)> listener_;

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};

}  // namespace tervalon::windows_layer
