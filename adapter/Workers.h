// Jobs on worker threads, one port each: many adapters are read or
// programmed at once, each port on a thread of its own, at most so many at a
// time, and the caller takes their ends in the order it gave them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrelo::adapter {

class Workers {
public:
    // Runs job(0) .. job(count - 1), each once, on at most `limit` threads
    // at a time (0: as many as there are jobs), lowest index first. A job
    // starts only while `mayStart` (when given) says yes: once it says no,
    // the jobs not started yet never run. The job must not throw.
    Workers(std::size_t count, std::size_t limit, std::function<void(std::size_t)> job,
            std::function<bool()> mayStart = nullptr);
    // Waits for the jobs that started; the rest never run.
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Waits until job `index` has ended, or is known never to run. Returns
    // whether it ran.
    bool Wait(std::size_t index);
    // Whether job `index` has ended or will never run. Never blocks.
    bool Settled(std::size_t index) const;
    // Whether every job is settled. Never blocks.
    bool AllSettled() const;

private:
    enum class State { Waiting, Running, Done, Skipped };
    void Work();

    std::function<void(std::size_t)> job_;
    std::function<bool()> mayStart_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<State> states_;
    std::size_t next_ = 0;
    std::vector<std::thread> threads_;
};

}  // namespace tavrelo::adapter
