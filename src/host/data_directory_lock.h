#pragma once
// One server to a data directory: two would overwrite each other's files.
// The lock is an exclusive flock on quillmoot.lock in the directory, held
// for the holder's life (the kernel lets go of it when the process ends,
// however it ends); the file names the holder's pid for the next one to say.
#include <filesystem>
#include <memory>

namespace qm {

class DataDirectoryLock {
public:
    static constexpr const char* kFileName = "quillmoot.lock";

    // Takes the lock on `dir`. Throws FrontEndError when another process
    // holds it ("Data directory DIR is in use by another process (pid N).")
    // or the lock file cannot be made.
    static std::unique_ptr<DataDirectoryLock> Take(const std::filesystem::path& dir);
    ~DataDirectoryLock();
    DataDirectoryLock(const DataDirectoryLock&) = delete;
    DataDirectoryLock& operator=(const DataDirectoryLock&) = delete;

private:
    explicit DataDirectoryLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace qm
