/*
 * Takes an exclusive flock on the lock file in a data directory without waiting, then writes this
 * process's pid into the file so that a later starter can name the holder. The returned object
 * keeps the descriptor open, and its destructor closes it, which lets go of the lock. Any failing
 * step closes the descriptor before throwing FrontEndError.
 */
#include "host/data_directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "host/front_end_options.h"

namespace qm {

namespace {

std::string ErrorText(int error) { return std::error_code(error, std::generic_category()).message(); }

// The pid the holder wrote, or "unknown" while it has not yet.
std::string HolderOf(int fd) {
    char text[32] = {};
    // Reads at most 31 bytes from offset 0, so the zeroed last byte stays. An error or an empty
    // file gives an empty string, which is reported as "unknown", as when the holder has locked
    // but not yet written.
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    std::string pid(text, n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
    return pid.empty() ? "unknown" : pid;
}

}  // namespace

std::unique_ptr<DataDirectoryLock> DataDirectoryLock::Take(const std::filesystem::path& dir) {
    const auto file = dir / kFileName;
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw FrontEndError("Cannot make the lock file " + file.string() + ": " + ErrorText(errno));
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of blocking. errno is saved
    // before close can overwrite it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        const std::string holder = error == EWOULDBLOCK ? HolderOf(fd) : std::string();
        ::close(fd);
        if (error == EWOULDBLOCK)
            throw FrontEndError("Data directory " + dir.string() + " is in use by another process (pid " + holder +
                                ").");
        throw FrontEndError("Cannot lock " + file.string() + ": " + ErrorText(error));
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // The file is truncated first, so a shorter pid cannot leave trailing digits of an earlier,
    // longer one behind it.
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        const int error = errno;
        ::close(fd);
        throw FrontEndError("Cannot write the lock file " + file.string() + ": " + ErrorText(error));
    }
    return std::unique_ptr<DataDirectoryLock>(new DataDirectoryLock(fd));
}

DataDirectoryLock::~DataDirectoryLock() { ::close(fd_); }

}  // namespace qm
