/*
 * Hooks the bridge's state and kick callbacks in the constructor and drives restarts from them. A
 * disconnect arms retryTimer_ with the backoff's next delay. Connecting clears the per-connection
 * join flag. Reaching csConnected joins the stored channel once and arms stableTimer_ to reset the
 * backoff. The operator's calls gate all of this through began_ and stoodDown_. Every timer
 * callback goes through After, which does nothing once the keeper is gone.
 */
#include "irc/irc_link_keeper.h"

#include <fmt/format.h>

#include "storage/ascii.h"

namespace qm {

IrcLinkKeeper::IrcLinkKeeper(boost::asio::io_context& io, IrcBridge& bridge, IrcKeeperTimings timings)
    : bridge_(bridge),
      timings_(timings),
      retryTimer_(io),
      stableTimer_(io),
      retryDelay_(timings.firstRetry, timings.maxRetry) {
    bridge_.onStateChange = [this](TState state) { StateChanged(state); };
    bridge_.onKicked = [this](const std::string& channel) {
        kickedFrom_ = channel;
        bridge_.AddLinkLog("*** Kicked from " + channel + "; the link does not join it again by itself.",
                           LogLevel::kNotice);
    };
}

// Both callbacks capture this, so they are cleared before the keeper's members go.
IrcLinkKeeper::~IrcLinkKeeper() {
    bridge_.onStateChange = nullptr;
    bridge_.onKicked = nullptr;
}

void IrcLinkKeeper::Begin() {
    began_ = true;
    StartOrExplain();
}

void IrcLinkKeeper::OperatorStopped() {
    if (!began_) return;
    began_ = false;
    stoodDown_ = true;
    retryTimer_.cancel();
    stableTimer_.cancel();
}

// Starts nothing itself; it only lets StateChanged and the other calls act again.
void IrcLinkKeeper::OperatorStarted() {
    if (!stoodDown_) return;
    stoodDown_ = false;
    began_ = true;
}

void IrcLinkKeeper::SettingsChanged() {
    if (!began_) return;
    // Keeps the kick mark only while the stored channel is still the one the link was kicked from,
    // compared without case.
    if (!kickedFrom_.empty() && !EqualsIgnoreCase(kickedFrom_, bridge_.Settings().Channel)) kickedFrom_.clear();
    // Down with no retry under way: it never started for want of a server.
    if (bridge_.State() == csDisconnected && !RetryArmed()) StartOrExplain();
}

bool IrcLinkKeeper::RetryArmed() const {
    // A timer never armed, or whose delay has passed, has an expiry at or before now. The typing
    // pause of ValueEdited uses the same timer, so it counts as well.
    return retryTimer_.expiry() > boost::asio::steady_timer::clock_type::now();
}

void IrcLinkKeeper::ValueEdited() {
    if (!began_ || !bridge_.LoginRefused() || bridge_.State() != csDisconnected) return;
    // An operator types a value a key at a time: the try waits until the
    // typing has paused.
    After(retryTimer_, timings_.firstRetry, [this] { StartOrExplain(); });
}

template <typename F>
void IrcLinkKeeper::After(boost::asio::steady_timer& timer, std::chrono::milliseconds delay, F f) {
    timer.expires_after(delay);
    // The weak pointer, unlike a captured this, can be tested after the keeper has been destroyed.
    timer.async_wait([alive = std::weak_ptr<char>(alive_), f](boost::system::error_code ec) {
        if (!ec && !alive.expired()) f();
    });
}

void IrcLinkKeeper::StartOrExplain() {
    if (bridge_.Settings().Server.empty()) {
        bridge_.AddLinkLog("*** The IRC link is not configured (no server set); it stays down.");
        return;
    }
    bridge_.Start();
}

void IrcLinkKeeper::StateChanged(TState state) {
    // Until Begin, the operator runs the link by hand.
    if (!began_) return;
    if (state == csConnecting) {
        joinedThisConnection_ = false;
    } else if (state == csConnected) {
        // Joins at most once per connection, and never while a kick is on record.
        if (!joinedThisConnection_ && kickedFrom_.empty()) {
            joinedThisConnection_ = true;
            bridge_.Join();
        }
        After(stableTimer_, timings_.stable, [this] { retryDelay_.Reset(); });
    } else if (state == csDisconnected) {
        stableTimer_.cancel();
        // A refused login waits for Start, a reload or an edited value.
        if (bridge_.LoginRefused()) return;
        const auto delay = retryDelay_.Next();
        // Shows milliseconds as seconds; 2000 ms prints "2 s".
        bridge_.AddLinkLog(fmt::format("*** Trying again in {:g} s.", delay.count() / 1000.0));
        After(retryTimer_, delay, [this] { StartOrExplain(); });
    }
}

}  // namespace qm
