#pragma once
// What the profile cleaner needs of the system it runs on: where the
// browsers keep their profiles, whether a browser runs on one, and the file
// calls. Each system's layer answers it with its own facts; everything else
// of the cleaner is the same on both.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/profiles/profile_place.h"
#include "platform/url_history.h"

namespace tervalon::profiles {

// A file opened for reading only, never through a link.
class ReadOnlyFile {
public:
    virtual ~ReadOnlyFile() = default;
    virtual std::uint64_t size() = 0;
    // Reads exactly n bytes at offset; false when they are not all there.
    virtual bool readAt(std::uint64_t offset, void* into, std::size_t n) = 0;
};

// A folder taken apart a piece at a time and never through a link: what it
// holds that is no folder is removed, each folder once it is empty, and last
// the folder itself. Nothing is done until asked.
class FolderRemoval {
public:
    virtual ~FolderRemoval() = default;
    // Removes up to `most` things; true once nothing more is to be done: the
    // folder is gone, or what is left of it cannot be removed.
    virtual bool removeSome(std::size_t most) = 0;
    // The first error met (the URL cache's codes), 0 while there is none; a
    // folder missing from the start is no error, a link or a file in its
    // place is one.
    virtual std::uint32_t error() const = 0;
};

class ProfileSystem {
public:
    struct BrowserUse {
        bool runs = false;
        // The browser's process, when it can be told without guessing.
        std::optional<long> pid;
    };

    virtual ~ProfileSystem() = default;

    // Every profile of the user: the Chromium family's first, then Firefox's.
    virtual std::vector<ProfilePlace> findPlaces() = 0;
    // Whether the place's browser runs now and keeps its files open.
    virtual BrowserUse browserOn(const ProfilePlace& place) = 0;

    // Errors are the URL cache's codes (Win32 errors): 0 for success.
    // The name of each thing a folder holds that is no folder (links
    // included), in no order, handed to take until it returns false; none
    // for a folder that is missing or a link. A caller that has seen enough
    // stops the reading of a very large folder there.
    virtual void visitFileNames(const std::filesystem::path& dir,
                                const std::function<bool(std::string&& name)>& take) = 0;
    // How many things that are no folder a folder holds at any depth (a link
    // is such a thing and is never followed), counted no further than one
    // more than `most`: a huge folder is not read to its end.
    virtual std::size_t countFiles(const std::filesystem::path& dir, std::size_t most) = 0;
    // Removes one file or link (never what a link leads to); 0 also when it
    // was not there.
    virtual std::uint32_t removeFile(const std::filesystem::path& file) = 0;
    // Removes what a folder holds that is no folder, and with recursive
    // what its folders hold, never through a link; the first error, the
    // rest still tried.
    virtual std::uint32_t removeFilesUnder(const std::filesystem::path& dir, bool recursive) = 0;
    virtual bool exists(const std::filesystem::path& path) = 0;
    // Gives a folder (never a link) the name `to` beside it, which must be
    // free; 0, or the error and the folder stays as it was.
    virtual std::uint32_t renameFolder(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Makes an empty folder, private to the user where the system has such
    // a thing; false when it cannot.
    virtual bool makeFolder(const std::filesystem::path& dir) = 0;
    // A folder to take apart; a link or a file at that path is left alone.
    virtual std::unique_ptr<FolderRemoval> removeFolder(const std::filesystem::path& dir) = 0;
    // A regular file to read; null when there is none or it is a link.
    virtual std::unique_ptr<ReadOnlyFile> openReadOnly(const std::filesystem::path& file) = 0;
    // The whole of a regular file of at most `largest` bytes.
    virtual std::optional<std::string> readSmallFile(const std::filesystem::path& file, std::size_t largest) = 0;
    // Called now and then during long work on the window's thread, so that
    // the system does not take the window for hung.
    virtual void stillWorking() {}
    // Runs call from the window's event loop once the handler running now has
    // returned (each call a turn of its own, with the window's own events
    // between), so that long work goes a piece per turn and the window keeps
    // answering. False, and nothing runs, when there is no loop to run it.
    virtual bool later(std::function<void()> call) = 0;

    // The texts of history records, freed by the history store's taskMemFree.
    virtual void* allocText(std::size_t bytes) = 0;
    virtual void freeText(void* text) = 0;
    // Now, in microseconds since 1601 (the browsers' time).
    virtual std::int64_t browserTimeNow() = 0;
    // A time in the local time zone.
    virtual bool fileTimeToLocalFileTime(const FileTime& utc, FileTime& local) = 0;
};

}  // namespace tervalon::profiles
