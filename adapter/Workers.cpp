#include "adapter/Workers.h"

#include <algorithm>

namespace tavrelo::adapter {

Workers::Workers(std::size_t count, std::size_t limit, std::function<void(std::size_t)> job,
                 std::function<bool()> mayStart)
    : job_(std::move(job)), mayStart_(std::move(mayStart)), states_(count, State::Waiting) {
    const std::size_t threads = limit == 0 ? count : std::min(limit, count);
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

Workers::~Workers() {
    for (auto& t : threads_) t.join();
}

void Workers::Work() {
    for (;;) {
        std::size_t index = 0;
        {
            std::lock_guard lock(mutex_);
            if (next_ == states_.size()) return;
            index = next_++;
            // Asked as each job is about to start, so that a stop that came
            // meanwhile leaves every later job unstarted.
            if (mayStart_ && !mayStart_()) {
                for (std::size_t i = index; i < states_.size(); ++i) states_[i] = State::Skipped;
                next_ = states_.size();
                changed_.notify_all();
                return;
            }
            states_[index] = State::Running;
        }
        job_(index);
        {
            std::lock_guard lock(mutex_);
            states_[index] = State::Done;
        }
        changed_.notify_all();
    }
}

bool Workers::Wait(std::size_t index) {
    std::unique_lock lock(mutex_);
    // Every job ends within its own time-outs, so this wait is bounded by
    // the longest of them.
    changed_.wait(lock, [&] { return states_[index] == State::Done || states_[index] == State::Skipped; });
    return states_[index] == State::Done;
}

bool Workers::Settled(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return states_[index] == State::Done || states_[index] == State::Skipped;
}

bool Workers::AllSettled() const {
    std::lock_guard lock(mutex_);
    return std::all_of(states_.begin(), states_.end(),
                       [](State s) { return s == State::Done || s == State::Skipped; });
}

}  // namespace tavrelo::adapter
