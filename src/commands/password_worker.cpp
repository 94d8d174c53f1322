/*
 * Runs password hashing and checking on a pool of kWorkers threads while the bookkeeping stays on
 * the loop thread. Submit queues a job under its priority, and StartJobs hands waiting jobs to
 * free workers, login queue first. Each finished job posts back to the loop, where the running
 * count drops, `done` runs and StartJobs refills the freed slot. The destructor resets alive_, so
 * completions that arrive later are dropped.
 */
#include "commands/password_worker.h"

#include <boost/asio/post.hpp>

#include "storage/password_hash.h"

namespace qm {

PasswordWorker::PasswordWorker(boost::asio::io_context& loop) : loop_(loop), pool_(kWorkers) {}

PasswordWorker::~PasswordWorker() {
    // Reset before stop and join, so completions already posted to the loop see an expired token
    // and leave this object alone.
    alive_.reset();
    pool_.stop();
    pool_.join();
}

bool PasswordWorker::Submit(Priority priority, std::function<void()> work, std::function<void()> done) {
    auto& queue = waiting_[static_cast<int>(priority)];
    // Each priority has its own cap, so a full queue of changes never refuses a login.
    if (queue.size() >= kMaxWaitingJobs) return false;
    queue.push_back({std::move(work), std::move(done)});
    StartJobs();
    return true;
}

void PasswordWorker::StartJobs() {
    // waiting_[0] is kLogin by the enum's order, so logins claim free workers first.
    for (auto& queue : waiting_) {
        while (running_ < kWorkers && !queue.empty()) {
            Job job = std::move(queue.front());
            queue.pop_front();
            ++running_;
            boost::asio::post(pool_, [this, alive = std::weak_ptr<int>(alive_), job = std::move(job)]() mutable {
                job.work();
                boost::asio::post(loop_, [this, alive, done = std::move(job.done)] {
                    if (alive.expired()) return;
                    --running_;
                    done();
                    // The freed slot takes the next waiting job; without this, jobs queued while
                    // every worker was busy would wait for the next Submit.
                    StartJobs();
                });
            });
        }
    }
}

std::size_t PasswordWorker::Waiting() const { return waiting_[0].size() + waiting_[1].size(); }

bool PasswordWorker::Hash(std::string password, std::function<void(std::string)> done) {
    // The hash lives in a shared string held by both lambdas, because `work` fills it on a worker
    // and `done` reads it later on the loop.
    auto stored = std::make_shared<std::string>();
    return Submit(
        Priority::kChange,
        [stored, password = std::move(password)] {
            try {
                *stored = HashPassword(password);
            } catch (const std::exception&) {
                // Out of memory: the hash stays empty.
            }
        },
        [stored, done = std::move(done)] { done(std::move(*stored)); });
}

bool PasswordWorker::Check(std::string stored, std::string nick, std::string password,
                           std::function<void(PasswordCheck)> done) {
    auto check = std::make_shared<PasswordCheck>();
    return Submit(
        Priority::kLogin,
        [check, stored = std::move(stored), nick = std::move(nick), password = std::move(password)] {
            check->matches = VerifyPassword(stored, nick, password);
            // Computed whether or not the password matched.
            check->legacy = !IsPasswordHash(stored);
        },
        [check, done = std::move(done)] { done(std::move(*check)); });
}

}  // namespace qm
