// Callback durations kept in memory reserved up front, and the summary the soak prints of them.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace quillotron::bench
{
/** One writer (the audio thread) appends; read only after the writer has stopped. */
class DurationLog
{
public:
    explicit DurationLog (std::size_t capacity) : durations (capacity) {}

    void add (float microseconds) noexcept
    {
        const auto index = count.load (std::memory_order_relaxed);

        if (index < durations.size())
            durations[index] = microseconds;

        count.store (index + 1, std::memory_order_release);
    }

    /** Writes "<label> cycles N median_us A p999_us B max_us C over_quarter_period N over_period N". */
    void printSummary (std::FILE* out, const char* label, double periodMicroseconds) const
    {
        const auto total = count.load (std::memory_order_acquire);
        std::vector<float> sorted (durations.begin(), durations.begin() + static_cast<long> (std::min (total, durations.size())));
        std::sort (sorted.begin(), sorted.end());

        auto at = [&sorted] (double quantile) -> double {
            if (sorted.empty())
                return 0.0;

            const auto index = static_cast<std::size_t> (quantile * static_cast<double> (sorted.size() - 1) + 0.5);
            return static_cast<double> (sorted[std::min (index, sorted.size() - 1)]);
        };

        const auto overQuarter = std::count_if (sorted.begin(), sorted.end(), [=] (float d) { return static_cast<double> (d) > periodMicroseconds / 4.0; });
        const auto overPeriod = std::count_if (sorted.begin(), sorted.end(), [=] (float d) { return static_cast<double> (d) > periodMicroseconds; });

        std::fprintf (out, "%s cycles %zu median_us %.1f p999_us %.1f max_us %.1f period_us %.1f over_quarter_period %ld over_period %ld\n",
                      label, total, at (0.5), at (0.999), at (1.0), periodMicroseconds, (long) overQuarter, (long) overPeriod);
    }

private:
    std::vector<float> durations;
    std::atomic<std::size_t> count { 0 };
};
} // namespace quillotron::bench
