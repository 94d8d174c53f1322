#pragma once
// One line for many recipients (a channel's members): put in each wire form
// once (telnet doubles byte 255, other ways send it as it is), and kept once
// for the loop round, so that each recipient's output refers to it instead
// of holding a copy. A channel of thousands then costs a reference per
// member, and the kernel copies the one line into each socket.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "chat/client_record.h"

namespace qm {

class WireForMany {
public:
    // `audience` names who hears it, a channel's name for a channel's
    // members: the lines of a round for one audience are kept side by side,
    // so that each member holds them as one piece. `audience` and `text`
    // must outlive this (all are locals of one send).
    WireForMany(std::string_view audience, std::string_view text) : audience_(audience), text_(text) {}

    // Valid within the handler that made it: the round's shared bytes go
    // once the round's output is written.
    void SendTo(TTcpSrvClient& recipient) {
        const WireCoding coding = recipient.Coding();
        auto& shared = shared_[static_cast<std::size_t>(coding)];
        if (!shared) {
            std::string wire;
            AppendWire(coding, text_, wire);
            // Each wire form is an audience of its own: its members never
            // hear the other form.
            std::string audience(audience_);
            audience.push_back(static_cast<char>('0' + static_cast<int>(coding)));
            shared = recipient.ShareWire(audience, wire);
        }
        recipient.SendShared(*shared);
    }

private:
    std::string_view audience_;
    std::string_view text_;
    std::array<std::optional<SharedBytes>, kWireCodings> shared_;
};

}  // namespace qm
