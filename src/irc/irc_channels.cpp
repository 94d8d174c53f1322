/*
 * Keeps each joined channel's members in a vector with a folded-nick index into it, and keeps the
 * joined channels in a vector searched by name ignoring case. The client feeds in server events
 * through NamesAdded, MemberJoined, the part, kick and quit wrappers, and the nick and flag
 * updates. Each change is reported to the events object through Update, after the change for joins
 * and renames but before removal for leaves. Both tables are capped, so a flood of lines from the
 * server cannot grow them without bound.
 */
#include "irc/irc_channels.h"

#include <algorithm>

#include "irc/irc_client.h"
#include "irc/irc_events.h"
#include "storage/ascii.h"

namespace qm {

namespace {
// A channel keeps at most this many members: a hostile server must not
// grow the link's memory without bound.
constexpr std::size_t kMaxMembers = 50000;
constexpr std::size_t kMaxChannels = 1000;
}  // namespace

// These only send requests through the owner; none of them changes this record.
void TChannel::Say(std::string_view text) { owner_.Say(name_, text); }
void TChannel::Part(std::string_view reason) { owner_.Part(name_, reason); }
void TChannel::Kick(std::string_view nick, std::string_view reason) { owner_.Kick(name_, nick, reason); }
void TChannel::SetTopic(std::string_view topic) { owner_.SetTopic(name_, topic); }

void TChannel::Close(TCloseType why) {
    // Close does not take the record out of TChannels; it only marks it inactive and stores why.
    active_ = false;
    closeType_ = why;
}

void TChannel::Update(TChannelUpdateType type, const TUser* user, int info) {
    events_.OnChannelUpdate(this, type, user, info);
}

int TChannel::MemberIndex(std::string_view nick) const {
    // Keys are FoldAscii of the nick, as in AddMember and RemoveMember, so every lookup must fold
    // the same way.
    const auto found = memberIndex_.find(FoldAscii(nick));
    return found == memberIndex_.end() ? -1 : static_cast<int>(found->second);
}

void TChannel::AddMember(std::string nick, int flags) {
    // The index is set before push_back, since members_.size() is then the new element's position.
    memberIndex_[FoldAscii(nick)] = members_.size();
    members_.push_back({std::move(nick), flags});
}

void TChannel::RemoveMember(std::size_t index) {
    memberIndex_.erase(FoldAscii(members_[index].nick));
    // Swap-remove: removing index 1 of [a,b,c] moves c to index 1 and re-points c's index entry,
    // leaving [a,c]; member order is not kept.
    if (index + 1 != members_.size()) {
        members_[index] = std::move(members_.back());
        memberIndex_[FoldAscii(members_[index].nick)] = index;
    }
    members_.pop_back();
}

void TChannel::TopicChanged(std::string topic) {
    topic_ = std::move(topic);
    Update(cuTopic, nullptr, 0);
}

void TChannel::NamesAdded(std::string_view names, TUsers& users) {
    while (!names.empty()) {
        const std::size_t blank = names.find(' ');
        std::string_view name = names.substr(0, blank);
        names = blank == std::string_view::npos ? std::string_view{} : names.substr(blank + 1);

        int flags = 0;
        // The "@nick+" form is handled here. "@+bob" also ends up operator and voice: '@' is
        // removed, no trailing '+' is found, and the '+' check below takes the leading one.
        if (name.starts_with('@')) {
            flags |= TChannelMember::kOperator;
            name.remove_prefix(1);
            if (name.ends_with('+')) {
                flags |= TChannelMember::kVoice;
                name.remove_suffix(1);
            }
        }
        if (name.starts_with('+')) {
            flags |= TChannelMember::kVoice;
            name.remove_prefix(1);
        }
        // Empty names, names already present and names past the cap are skipped silently; cuNames
        // still fires once after the whole list.
        if (name.empty() || HasUser(name) || members_.size() >= kMaxMembers) continue;
        users.Keep(users.Add(name, {}));
        AddMember(std::string(name), flags);
    }
    Update(cuNames, nullptr, 0);
}

void TChannel::MemberJoined(const TUser* user) {
    // Unlike a names reply, a join carries no flags, so the member starts with 0.
    if (!user || HasUser(user->Nick) || members_.size() >= kMaxMembers) return;
    AddMember(user->Nick, 0);
    // The info value is the new member's index, which is the last slot.
    Update(cuJoin, user, static_cast<int>(members_.size()) - 1);
}

void TChannel::MemberLeft(const TUser* user, TChannelUpdateType type) {
    if (!user) return;
    const int index = MemberIndex(user->Nick);
    if (index < 0) return;
    // The handler is told before removal, so it still sees the member at this index.
    Update(type, user, index);
    // The handler may have changed the list; look the member up again.
    const int now = MemberIndex(user->Nick);
    if (now >= 0) RemoveMember(static_cast<std::size_t>(now));
}

void TChannel::MemberNickChanged(const TUser* user, std::string_view newNick) {
    if (!user) return;
    const int index = MemberIndex(user->Nick);
    if (index < 0) return;
    // The member keeps its slot; only the map entry moves to the new folded nick.
    memberIndex_.erase(FoldAscii(members_[index].nick));
    members_[index].nick = newNick;
    memberIndex_[FoldAscii(newNick)] = static_cast<std::size_t>(index);
    Update(cuNick, user, index);
}

void TChannel::SetMemberFlag(TUser* user, int flag, bool on) {
    if (!user) return;
    const int index = MemberIndex(user->Nick);
    if (index < 0) return;
    int& flags = members_[index].flags;
    // Sets or clears only the given bit: flags 3 with kOperator turned off gives 2.
    flags = on ? (flags | flag) : (flags & ~flag);
    // Here info is the member's new flags, not its index.
    Update(cuUser, user, flags);
}

TChannelRef TChannels::Add(TIRCClient& owner, std::string_view name, IrcClientEvents& events) {
    // Removing first makes Add replace a record of the same name instead of keeping two.
    Remove(name);
    // Only a hostile server says the client joined this many: the oldest go.
    if (channels_.size() >= kMaxChannels) channels_.erase(channels_.begin());
    channels_.push_back(std::make_shared<TChannel>(owner, std::string(name), events));
    return channels_.back();
}

void TChannels::Remove(std::string_view name) {
    // Every record whose name matches, ignoring case, is removed.
    std::erase_if(channels_, [name](const TChannelRef& c) { return EqualsIgnoreCase(c->Name(), name); });
}

TChannelRef TChannels::Get(std::string_view name) const {
    const auto it = std::find_if(channels_.begin(), channels_.end(),
                                 [name](const TChannelRef& c) { return EqualsIgnoreCase(c->Name(), name); });
    return it == channels_.end() ? nullptr : *it;
}

// Both walk a copy: an update handler may join, part or reconnect.
void TChannels::ChangedNick(const TUser* user, std::string_view newNick) {
    for (const TChannelRef& channel : std::vector(channels_)) channel->MemberNickChanged(user, newNick);
}

void TChannels::Quit(const TUser* user) {
    for (const TChannelRef& channel : std::vector(channels_)) channel->MemberQuit(user);
}

}  // namespace qm
