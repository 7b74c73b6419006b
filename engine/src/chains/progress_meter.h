#pragma once

#include "chains/sampler.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zarvo {

// Iterations made so far, shared by the chains' threads of a sampler. Each
// chain writes only its own slot (no two chains share a cache line), and a
// thread that finds the lock taken leaves the report to the one holding it,
// so the sampler never waits on the reader.
class ProgressMeter
{
public:
    ProgressMeter(const ProgressCallback& report, int chains, std::int64_t total)
        : _report(report)
        , _slots(static_cast<std::size_t>(chains))
        , _total(total)
    {
    }

    // `iterations`: how many this chain has made in all, burn-in included.
    void made(int chain, int iterations)
    {
        _slots[static_cast<std::size_t>(chain)].value.store(iterations, std::memory_order_relaxed);
        std::unique_lock<std::mutex> lock(_mutex, std::try_to_lock);
        if (!lock.owns_lock())
            return;
        std::int64_t done = 0;
        for (const Slot& s : _slots)
            done += s.value.load(std::memory_order_relaxed);
        _report(done, _total);
    }

    void complete()
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        _report(_total, _total);
    }

private:
    struct alignas(64) Slot
    {
        std::atomic<int> value{0};
    };
    const ProgressCallback& _report;
    std::vector<Slot> _slots;
    const std::int64_t _total;
    std::mutex _mutex;
};

} // namespace zarvo
