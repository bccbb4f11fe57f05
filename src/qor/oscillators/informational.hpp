// Summary oscillator state of a stream of discrete event times.
#pragma once

#include <span>

namespace qor {

struct EventState {
    double phase = 0.0;    // phase of the median rate accumulated over the span, in [0, 2pi]
    double omega = 0.0;    // 2pi times the median event rate
    double quality = 0.0;  // 1 / (1 + coefficient of variation of the intervals)
};

// All zeros for fewer than two events, a non-finite time, or times that are
// not strictly increasing; also when the data cannot be summarised in finite
// numbers (an interval so short that its rate overflows, or a span or mean
// interval beyond the largest double).
EventState event_phase(std::span<const double> timestamps);

}  // namespace qor
