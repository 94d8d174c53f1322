#pragma once
// A connection's place in a count kept by key (an address group): the count
// is left once, when the connection ends or moves on, whichever comes
// first. `Count` has Leave(key).
#include <memory>
#include <string>

namespace qm {

template <typename Count>
class CountedPlace {
public:
    CountedPlace() = default;
    CountedPlace(std::shared_ptr<Count> count, std::string key) : count_(std::move(count)), key_(std::move(key)) {}
    CountedPlace(CountedPlace&& other) noexcept = default;
    CountedPlace& operator=(CountedPlace&&) = delete;
    ~CountedPlace() { Leave(); }

    void Leave() {
        if (count_) count_->Leave(key_);
        count_.reset();
    }

private:
    std::shared_ptr<Count> count_;
    std::string key_;
};

}  // namespace qm
