// Running the process out of file descriptors, for the tests of what a
// server does when it cannot accept.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace qm::test {

// The sanitizers' own checks open descriptors (UBSan's check of a
// std::system_error's dynamic type tests the memory through a pipe) and
// report a false fault when there are none left: the tests that take them
// all run in the normal build.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAllDescriptorsMayBeTaken = false;
#else
inline constexpr bool kAllDescriptorsMayBeTaken = true;
#endif
inline constexpr const char* kSanitizerNeedsDescriptors = "the sanitizer runtime needs descriptors of its own";

// Takes every free descriptor of this process (under a lowered soft limit,
// so that there are few) until Release; the limit comes back at the end.
class DescriptorsTaken {
public:
    DescriptorsTaken() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        int highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(highest) + 16;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
    }
    ~DescriptorsTaken() {
        ReleaseAll();
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    DescriptorsTaken(const DescriptorsTaken&) = delete;
    DescriptorsTaken& operator=(const DescriptorsTaken&) = delete;

    // Frees one descriptor, for the test's own socket.
    void ReleaseOne() {
        ::close(taken_.back());
        taken_.pop_back();
    }
    void ReleaseAll() {
        for (int fd : taken_) ::close(fd);
        taken_.clear();
    }
    bool Exhausted() const { return !taken_.empty(); }

private:
    rlimit saved_{};
    std::vector<int> taken_;
};

}  // namespace qm::test
