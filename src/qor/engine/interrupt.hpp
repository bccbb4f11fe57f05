// Long calls stop when the user asks. A run of 10^9 steps or a scan over a
// huge grid must answer Ctrl-C within about a tenth of a second instead of
// freezing the interpreter. The engine knows nothing of signals: the binding
// layer installs one check (is a stop requested for this call?), and every
// loop that can run long carries a Poll, which asks that check about once a
// millisecond whatever the cost of one iteration, and stops at a point where
// the loop's objects are in the state of a failed call.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>

namespace qor::interrupt {

// True when the call running on this thread should stop. Installed once by
// the binding layer; it must be cheap and must not throw. It is asked only
// on the thread that started the call (never on a pool worker).
using Check = bool (*)() noexcept;
void install(Check check) noexcept;

// The stop of a loop that cannot return an error (a value-returning parallel
// loop); the binding layer turns it into the pending Python exception.
class Interrupted : public std::exception {
public:
    const char* what() const noexcept override { return "interrupted"; }
};

// Asks now, without the Poll's rate limit: for loops whose iterations are
// known to be long (a parallel loop's chunks).
bool requested() noexcept;

class Poll {
public:
    Poll() noexcept;

    // True once the call should stop (and from then on). Counts down to the
    // next clock reading, so an iteration of a few nanoseconds pays one
    // decrement; the distance between readings adapts to the iteration cost.
    bool stop() noexcept {
        if (--countdown_ != 0) return false;
        return slow();
    }

private:
    bool slow() noexcept;

    std::uint32_t countdown_ = 1;
    std::uint32_t stride_ = 1;
    std::int64_t last_ns_;
    bool stopped_ = false;
    bool measured_ = false;
};

// While alive on a thread, a Poll there also answers true once `flag` (or
// the flag of an enclosing scope on the same thread) is set, so work nested
// in one iteration of a polled loop ends with it; the caller's Polls set
// every enclosing flag when they see the stop.
class StopScope {
public:
    explicit StopScope(std::atomic<bool>* flag) noexcept;
    ~StopScope();
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

private:
    friend bool requested() noexcept;
    std::atomic<bool>* flag_;
    const StopScope* enclosing_;
};

}  // namespace qor::interrupt
