#include "qor/engine/interrupt.hpp"

#include <omp.h>
#include <time.h>

#include <algorithm>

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

bool requested() noexcept {
    for (const StopScope* s = t_scope; s; s = s->enclosing_)
        if (s->flag_->load(std::memory_order_relaxed)) return true;
    // Only the thread that started the call may ask: pool workers (thread
    // numbers above 0 inside a parallel loop) have no interpreter state.
    const Check check = g_check.load(std::memory_order_acquire);
    if (!check || omp_get_thread_num() != 0 || !check()) return false;
    for (const StopScope* s = t_scope; s; s = s->enclosing_) s->flag_->store(true, std::memory_order_relaxed);
    return true;
}

Poll::Poll() noexcept : last_ns_(now_ns()) {}

bool Poll::slow() noexcept {
    if (stopped_) {
        countdown_ = 1;
        return true;
    }
    const std::int64_t now = now_ns();
    const std::int64_t elapsed = now - last_ns_;
    last_ns_ = now;
    // Aim the next reading one target ahead from the cost of the iterations
    // just measured: grow the stride at most twofold (a few cheap iterations
    // may precede slow ones), shrink it at once. The first reading comes
    // before any iteration has run and measures nothing.
    if (measured_) {
        const std::int64_t per_iteration = std::max<std::int64_t>(1, elapsed / stride_);
        const std::int64_t wanted = std::max<std::int64_t>(1, target_ns / per_iteration);
        stride_ = static_cast<std::uint32_t>(std::min<std::int64_t>({wanted, 2 * std::int64_t{stride_}, max_stride}));
    }
    measured_ = true;
    countdown_ = stride_;
    if (requested()) {
        stopped_ = true;
        countdown_ = 1;
        return true;
    }
    return false;
}

StopScope::StopScope(std::atomic<bool>* flag) noexcept : flag_(flag), enclosing_(t_scope) { t_scope = this; }
StopScope::~StopScope() { t_scope = enclosing_; }

}  // namespace qor::interrupt
