#include "net/handshake_worker.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>

namespace qm {

namespace {
// Below the loop's priority (nice 0): on a machine of two CPUs, a storm of
// handshakes takes what the chat leaves over.
constexpr int kNiceness = 10;
}  // namespace

HandshakeWorker::~HandshakeWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    if (thread_.joinable()) {
        Wake();
        thread_.join();
    }
    for (auto& handshake : arriving_) handshake->Finish(false);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void HandshakeWorker::Take(std::shared_ptr<Handshake> handshake) {
    {
        std::lock_guard lock(mutex_);
        arriving_.push_back(std::move(handshake));
        if (!thread_.joinable()) {
            wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            thread_ = std::thread([this] { Run(); });
        }
    }
    Wake();
}

void HandshakeWorker::SetStepHook(StepHook hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

void HandshakeWorker::Wake() {
    const std::uint64_t one = 1;
    if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof one);
}

void HandshakeWorker::Run() {
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kNiceness);
    // OpenSSL's socket BIO writes with write(): a peer gone in the middle of
    // a handshake must cost that write an EPIPE, never the process a SIGPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    std::vector<std::shared_ptr<Handshake>> running;
    std::vector<pollfd> polled;
    // One step of `handshake`; false once it has finished.
    const auto advance = [](const std::shared_ptr<Handshake>& handshake) {
        switch (handshake->Advance()) {
        case Handshake::Progress::kWaiting: return true;
        case Handshake::Progress::kDone: handshake->Finish(true); return false;
        case Handshake::Progress::kFailed: handshake->Finish(false); return false;
        }
        return false;
    };
    for (;;) {
        StepHook hook;
        std::vector<std::shared_ptr<Handshake>> arrived;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            arrived.swap(arriving_);
            hook = hook_;
        }
        if (hook) hook();
        // A new handshake starts at once: the server says its version first.
        for (auto& handshake : arrived)
            if (advance(handshake)) running.push_back(std::move(handshake));
        polled.assign(1, pollfd{wakeFd_, POLLIN, 0});
        for (const auto& handshake : running)
            polled.push_back(pollfd{handshake->Descriptor(),
                                    static_cast<short>(POLLIN | (handshake->WantsWrite() ? POLLOUT : 0)), 0});
        if (::poll(polled.data(), polled.size(), -1) < 0) continue;
        if (polled[0].revents != 0) {
            std::uint64_t count = 0;
            (void)!::read(wakeFd_, &count, sizeof count);
        }
        // Each moves on where its socket is ready.
        std::vector<std::shared_ptr<Handshake>> waiting;
        for (std::size_t i = 0; i < running.size(); ++i)
            if (polled[i + 1].revents == 0 || advance(running[i])) waiting.push_back(std::move(running[i]));
        running = std::move(waiting);
    }
    for (auto& handshake : running) handshake->Finish(false);
}

}  // namespace qm
