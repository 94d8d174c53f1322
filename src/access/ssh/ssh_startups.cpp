/*
 * Keeps the handshake counts: Arrive adds one to the group and to the total unless a cap is
 * reached, and Leave takes one back.
 */
#include "access/ssh/ssh_startups.h"

namespace qm {

bool SshStartups::Arrive(const std::string& group) {
    int& fromGroup = byGroup_[group];
    if ((most_ > 0 && total_ >= most_) || (perAddress_ > 0 && fromGroup >= perAddress_)) {
        // The lookup above made a zero entry, which a refused new group must not leave behind.
        if (fromGroup == 0) byGroup_.erase(group);
        return false;
    }
    ++fromGroup;
    ++total_;
    return true;
}

void SshStartups::Leave(const std::string& group) {
    const auto found = byGroup_.find(group);
    if (found == byGroup_.end()) return;
    --total_;
    if (--found->second <= 0) byGroup_.erase(found);
}

}  // namespace qm
