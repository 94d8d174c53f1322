#pragma once
// How many nicknames one place may register in an hour. Every registration
// hashes a password (costly on purpose) and takes a nickname for good, so a
// handful of connections must not be able to squat a dictionary of names.
#include <chrono>
#include <deque>
#include <string>
#include <unordered_map>

#include "storage/clock.h"

namespace qm {

class RegistrationQuota {
public:
    static constexpr std::chrono::hours kWindow{1};

    // At most `most` registrations an hour from one address group; 0: no cap.
    void SetMost(int most) { most_ = most; }

    // Whether `address` may register now: asked before the password is
    // hashed, so that a refusal costs nothing.
    bool Allows(const std::string& address, TimePoint now);
    // Counts a registration of `address`, if it still Allows one: asked when
    // the record is stored, since several connections of one place may
    // have been hashing at once.
    bool Take(const std::string& address, TimePoint now);

private:
    // Forgets the registrations older than the window, and the groups left
    // with none, so the table holds only the last hour's registrants.
    void Age(TimePoint now);

    int most_ = 0;
    // The times of each group's registrations within the window, oldest first.
    std::unordered_map<std::string, std::deque<TimePoint>> taken_;
};

}  // namespace qm
