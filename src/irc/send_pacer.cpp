/*
 * Paces outgoing lines with a line allowance: Refill credits one line per whole elapsed interval,
 * up to the burst, and Drain spends it, taking every chat line before any answer line. Send and
 * SendAnswer queue and then drain. When lines remain, ArmTimer schedules a single wait for the
 * next credit, and its handler drains again. Clear bumps round_, so a wait already scheduled does
 * nothing when it fires.
 */
#include "irc/send_pacer.h"

#include <algorithm>

namespace qm {

SendPacer::SendPacer(boost::asio::io_context& io, Writer write, std::function<void()> overflow)
    : timer_(io), write_(std::move(write)), overflow_(std::move(overflow)) {}

void SendPacer::Start(const Limits& limits) {
    // Clearing first also cancels and invalidates any wait left from the previous connection.
    Clear();
    limits_ = limits;
    allowance_ = limits_.burst;
    lastRefill_ = Clock::now();
}

void SendPacer::Clear() {
    queue_.clear();
    answers_.clear();
    answerLines_ = answerBegun_ = 0;
    overflowing_ = false;
    timerArmed_ = false;
    ++round_;
    timer_.cancel();
}

void SendPacer::Refill() {
    const Clock::time_point now = Clock::now();
    // A full allowance, or an interval of zero, leaves nothing to earn; resetting the clock keeps
    // idle time from banking extra credit.
    if (allowance_ >= limits_.burst || limits_.interval.count() <= 0) {
        allowance_ = limits_.burst;
        lastRefill_ = now;
        return;
    }
    // Only whole intervals count: with a 2000 ms interval and 4.5 s elapsed, earned is 2, and
    // lastRefill_ moves on by 4 s so the spare 0.5 s goes towards the next line.
    const auto earned = (now - lastRefill_) / limits_.interval;
    allowance_ = static_cast<int>(std::min<decltype(earned)>(limits_.burst, allowance_ + earned));
    lastRefill_ += earned * limits_.interval;
    if (allowance_ >= limits_.burst) lastRefill_ = now;
}

void SendPacer::Send(std::string line) {
    // The empty check keeps a queueLimit of 0 from erasing from an empty queue.
    if (!queue_.empty() && queue_.size() >= limits_.queueLimit) MakeRoom();
    queue_.push_back(std::move(line));
    Drain();
}

void SendPacer::SendAnswer(std::vector<std::string> lines) {
    if (lines.empty() || lines.size() > kMostAnswerLines) return;
    // The oldest first, but never one already begun.
    const std::size_t keep = answerBegun_ > 0 ? 1 : 0;
    // With 20 lines allowed, answers of 8 and 8 waiting and 6 arriving, the first 8 goes and 14
    // remain; if that first answer is partly written, the second goes instead.
    while (answers_.size() > keep && answerLines_ + lines.size() > kMostAnswerLines) {
        answerLines_ -= answers_[keep].size();
        answers_.erase(answers_.begin() + static_cast<std::ptrdiff_t>(keep));
    }
    if (answerLines_ + lines.size() > kMostAnswerLines) return;
    answerLines_ += lines.size();
    answers_.push_back(std::move(lines));
    Drain();
}

void SendPacer::SendNow(std::string line) {
    Refill();
    if (allowance_ > 0) --allowance_;
    write_(line);
}

void SendPacer::MakeRoom() {
    const auto oldest = [&](auto is) { return std::find_if(queue_.begin(), queue_.end(), is); };
    // Notices are answers (to CTCP queries, to dot commands), which anybody
    // on IRC can ask for by the hundred: they go before what chat users said.
    auto drop = oldest([](const std::string& line) { return line.starts_with("NOTICE "); });
    if (drop == queue_.end()) drop = oldest([](const std::string& line) { return line.starts_with("PRIVMSG "); });
    queue_.erase(drop != queue_.end() ? drop : queue_.begin());
    if (overflowing_) return;
    overflowing_ = true;
    overflow_();
}

void SendPacer::Drain() {
    Refill();
    while (allowance_ > 0 && (!queue_.empty() || !answers_.empty())) {
        --allowance_;
        std::string line;
        if (!queue_.empty()) {
            line = std::move(queue_.front());
            queue_.pop_front();
            // Falling below the limit re-arms the overflow notice for the next time the queue
            // fills.
            if (queue_.size() < limits_.queueLimit) overflowing_ = false;
        } else {
            line = std::move(answers_.front()[answerBegun_++]);
            if (answerBegun_ == answers_.front().size()) {
                answerLines_ -= answerBegun_;
                answerBegun_ = 0;
                answers_.pop_front();
            }
        }
        // The writer may call back into Send or Clear; the loop re-reads the queues.
        write_(line);
    }
    if (!queue_.empty() || !answers_.empty()) ArmTimer();
}

void SendPacer::ArmTimer() {
    if (timerArmed_) return;
    timerArmed_ = true;
    // Fires when the next whole interval has been earned, counted from the refill clock.
    timer_.expires_at(lastRefill_ + limits_.interval);
    timer_.async_wait([this, alive = std::weak_ptr<char>(alive_), round = round_](const boost::system::error_code&) {
        // A cancellation by Clear also lands here with round_ already changed, so the error code
        // need not be examined.
        if (alive.expired() || round != round_) return;
        timerArmed_ = false;
        Drain();
    });
}

}  // namespace qm
