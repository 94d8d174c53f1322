/*
 * Keeps a token bucket per case-folded sender; each answer asked for takes from it.
 */
#include "irc/answer_allowance.h"

#include <iterator>

#include "storage/ascii.h"

namespace qm {

bool AnswerAllowance::Take(std::string_view sender, Clock::time_point now) {
    // At the cap, full buckets go; they record nothing.
    if (senders_.size() >= kSendersKept) {
        for (auto entry = senders_.begin(); entry != senders_.end();)
            entry = entry->second.Full(now) ? senders_.erase(entry) : std::next(entry);
    }
    return senders_.try_emplace(FoldAscii(sender), burst_, perSecond_).first->second.Take(now);
}

}  // namespace qm
