#pragma once
// Handshakes of the ways in (SSH's key exchange and authentication, TLS's
// handshake) run here, on a thread of their own at a lower priority, never
// on the chat's event loop: each costs real CPU (an elliptic-curve
// multiplication, a host-key or certificate signature: 5 ms for RSA-4096),
// and a storm of them would otherwise hold up every chat line. A session
// moves between threads with one thread at a time using it: while its
// handshake is here, nothing else touches its session or waits on its
// socket, and when it is over the session goes back to the loop it came
// from.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qm {

// One connection's handshake, as the worker drives it.
class Handshake {
public:
    enum class Progress { kWaiting, kDone, kFailed };

    virtual ~Handshake() = default;
    // The socket libssh reads and writes.
    virtual int Descriptor() const = 0;
    // Whether output waits for the socket.
    virtual bool WantsWrite() const = 0;
    // As much of the handshake as the socket allows, without waiting.
    virtual Progress Advance() = 0;
    // The handshake is over (done or not): called on the worker,
    // last of all; the session goes back to its loop from here.
    virtual void Finish(bool authenticated) = 0;
};

class HandshakeWorker {
public:
    // Runs before each step of the worker; for tests that hold it up.
    using StepHook = std::function<void()>;

    HandshakeWorker() = default;
    // Every handshake still under way is finished as failed, then the thread ends.
    ~HandshakeWorker();
    HandshakeWorker(const HandshakeWorker&) = delete;
    HandshakeWorker& operator=(const HandshakeWorker&) = delete;

    // Takes the handshake over until it finishes; starts the thread on first use.
    void Take(std::shared_ptr<Handshake> handshake);
    void SetStepHook(StepHook hook);

private:
    void Run();
    void Wake();

    std::mutex mutex_;
    std::vector<std::shared_ptr<Handshake>> arriving_;
    StepHook hook_;
    bool stopping_ = false;
    // Written to wake the thread from its poll.
    int wakeFd_ = -1;
    std::thread thread_;
};

}  // namespace qm
