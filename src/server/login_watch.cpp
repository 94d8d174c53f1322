/*
 * Gives each admitted client a deadline for logging in and, once that passes, tells clients still
 * at the login "Login timed out." and closes them after their output. One timer waits for the
 * deadline at the front of watched_, and each expiry re-arms it for the next. When mostPerAddress_
 * is above zero, byGroup_ points at the entries of each address group, so Admit can refuse a
 * client once its group already has that many still logging in.
 */
#include "server/login_watch.h"

#include <algorithm>

#include "net/address_group.h"

namespace qm {

LoginWatch::LoginWatch(boost::asio::io_context& io, std::chrono::milliseconds timeout) : timer_(io), timeout_(timeout) {}

bool LoginWatch::StillLoggingIn(const std::weak_ptr<TTcpSrvClient>& client) {
    const auto c = client.lock();
    return c && c->Connected() && !c->CloseRequested() && c->LoggingIn();
}

std::size_t LoginWatch::CountLoggingIn(const std::string& group) {
    const auto found = byGroup_.find(group);
    if (found == byGroup_.end()) return 0;
    auto& members = found->second;
    // Entries whose clients have gone, are closing or have logged in are pruned here, so the count
    // covers only live logins.
    std::erase_if(members, [](const Watched* w) { return !StillLoggingIn(w->client); });
    const std::size_t count = members.size();
    // An emptied group is dropped, so the map holds only groups with someone still logging in.
    if (count == 0) byGroup_.erase(found);
    return count;
}

bool LoginWatch::Admit(TTcpSrvClient& client) {
    std::string group;
    if (mostPerAddress_ > 0) {
        group = AddressGroup(client.PeerAddr);
        // With mostPerAddress_ at 3 and three of the group still logging in, the count is 3 and
        // the fourth is refused.
        if (CountLoggingIn(group) >= static_cast<std::size_t>(mostPerAddress_)) return false;
    }
    watched_.push_back({std::chrono::steady_clock::now() + timeout_, client.Self(), group});
    if (mostPerAddress_ > 0) byGroup_[group].push_back(&watched_.back());
    ArmTimer();
    return true;
}

void LoginWatch::ArmTimer() {
    // Only one wait is kept in flight; a running wait re-arms itself for later entries.
    if (timerArmed_ || watched_.empty()) return;
    timerArmed_ = true;
    timer_.expires_at(watched_.front().deadline);
    timer_.async_wait([this](boost::system::error_code ec) {
        // Aborted: the watch is going away; `this` may be gone.
        if (ec) return;
        timerArmed_ = false;
        Expire();
        ArmTimer();
    });
}

void LoginWatch::Expire() {
    const auto now = std::chrono::steady_clock::now();
    // Each deadline is now plus timeout_, so newer entries sit behind older ones and the loop
    // stops at the first deadline still ahead.
    while (!watched_.empty() && watched_.front().deadline <= now) {
        const Watched& oldest = watched_.front();
        if (StillLoggingIn(oldest.client)) {
            const auto client = oldest.client.lock();
            client->SendStr("Login timed out.\r\n");
            client->CloseDelayed();
        }
        if (const auto found = byGroup_.find(oldest.group); found != byGroup_.end()) {
            // The group's pointer goes before pop_front, so byGroup_ never keeps the address of a
            // removed entry.
            std::erase(found->second, &oldest);
            if (found->second.empty()) byGroup_.erase(found);
        }
        watched_.pop_front();
    }
}

}  // namespace qm
