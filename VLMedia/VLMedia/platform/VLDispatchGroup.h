#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class VLDispatchQueue;

// A count of outstanding work. enter() and leave() pair up; when the count
// returns to zero every registered notification runs once on its queue.
// A notification registered while the count is zero runs at once. Copies of a
// group share one count.
class VLDispatchGroup {
public:
    VLDispatchGroup();

    void enter() const;
    void leave() const;
    void notify(const std::shared_ptr<VLDispatchQueue> &queue, std::function<void()> block) const;
    // False on time-out (negative: wait forever).
    bool wait(int64_t timeoutMs = -1) const;
    int64_t count() const;

private:
    struct State;
    std::shared_ptr<State> d;
};
