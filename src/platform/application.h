#pragma once
// Facts about the running application and the text services of the system.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/text.h"

namespace tervalon {

class Application {
public:
    virtual ~Application() = default;

    // Whether another instance of the program already runs for this user.
    virtual bool previousInstance() = 0;
    // The application title; it names the hidden application window by which
    // a running instance is found.
    virtual Result<Text> title() = 0;
    virtual Status setTitle(const Text& title) = 0;
    virtual int versionMajor() = 0;
    virtual int versionMinor() = 0;
    // The folder of the program's executable, without a trailing separator,
    // and the executable's name without extension.
    virtual Text path() = 0;
    virtual Text exeName() = 0;
    // The extension that executables carry on this platform ("" where none).
    virtual Text executableExtension() = 0;
    // The platform's path separator.
    virtual char16_t pathSeparator() = 0;
    // Upper-case mapping as the system does it, one character for one, so
    // the length never changes.
    virtual Text upperCase(const Text& text) = 0;
    // The system's 8-bit code page, for texts handed to 8-bit interfaces.
    virtual std::string toAnsi(const Text& text) = 0;
    virtual Text fromAnsi(std::string_view bytes) = 0;
    // Ends the process at once: no further event of this instance runs.
    virtual void end() = 0;
};

}  // namespace tervalon
