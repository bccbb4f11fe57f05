#include "qor/engine/interrupt.hpp"

#include <time.h>

namespace qor::interrupt {
namespace {

std::atomic<Check> g_check{nullptr};
thread_local const StopScope* t_scope = nullptr;

// Readings of the clock about this far apart (the check is asked at each).
constexpr std::int64_t target_ns = 1'000'000;
constexpr std::uint32_t max_stride = std::uint32_t{1} << 20;

std::int64_t now_ns() noexcept {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

void install(Check check) noexcept { g_check.store(check, std::memory_order_release); }

Poll::Poll() noexcept : last_ns_(now_ns()) {}

bool Poll::slow() noexcept {
    if (stopped_) {
        countdown_ = 1;
        return true;
    }
    const std::int64_t now = now_ns();
    const std::int64_t elapsed = now - last_ns_;
    last_ns_ = now;
    // Double the stride while readings come too close, restart from one as
    // soon as they come too far apart (iterations may get slower).
    if (elapsed < target_ns / 2 && stride_ < max_stride)
        stride_ *= 2;
    else if (elapsed > 4 * target_ns)
        stride_ = 1;
    countdown_ = stride_;
    for (const StopScope* s = t_scope; s; s = s->previous_)
        if (s->flag_->load(std::memory_order_relaxed)) {
            stopped_ = true;
            countdown_ = 1;
            return true;
        }
    if (const Check check = g_check.load(std::memory_order_acquire); check && check()) {
        // The loops enclosing this one stop too, and the workers of their
        // parallel regions with them: the thread that saw the stop may be
        // deep inside one long chunk while the others run theirs.
        for (const StopScope* s = t_scope; s; s = s->previous_) s->flag_->store(true, std::memory_order_relaxed);
        stopped_ = true;
        countdown_ = 1;
        return true;
    }
    return false;
}

StopScope::StopScope(std::atomic<bool>* flag) noexcept : flag_(flag), previous_(t_scope) { t_scope = this; }
StopScope::~StopScope() { t_scope = previous_; }

}  // namespace qor::interrupt
