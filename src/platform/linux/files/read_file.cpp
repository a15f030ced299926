/*
 * Opens first and examines the open descriptor afterwards, so the type check and the read concern
 * the same file even if the path is replaced in between, then gathers the bytes in chunks up to
 * the end or the limit.
 */
#include "platform/linux/files/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tervalon::linux_layer {

std::optional<std::string> ReadRegularFile(const std::filesystem::path& path, std::size_t maxBytes,
                                           std::error_code& error) {
    error.clear();
    const auto fail = [&](int code) -> std::optional<std::string> {
        error = {code, std::generic_category()};
        return std::nullopt;
    };
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return fail(errno);
    struct stat st {};
    // errno is kept here because close may overwrite it.
    const int statError = fstat(fd, &st) != 0 ? errno : 0;
    if (statError != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return fail(statError != 0 ? statError : EINVAL);
    }
    std::string bytes;
    // The reported size only guides the reservation; read decides the real length.
    if (st.st_size > 0) bytes.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), maxBytes));
    char chunk[16384];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            close(fd);
            return fail(code);
        }
        // The file may grow while it is read; the limit holds all the same.
        if (static_cast<std::size_t>(n) > maxBytes - bytes.size()) {
            close(fd);
            return fail(EFBIG);
        }
        // Appending only after the test keeps bytes.size() within maxBytes, so the subtraction
        // above cannot wrap.
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    close(fd);
    return bytes;
}

}  // namespace tervalon::linux_layer
