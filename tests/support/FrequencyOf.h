// The pitch of a recorded tone, shared by the tools that listen to the application's output.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace quillotron::test
{
// The fundamental of the steady part of a tone: the strongest autocorrelation between 50 Hz and
// 2 kHz, refined between lags by a parabola.
inline double frequencyOf (const float* samples, size_t count, double sampleRate)
{
    const auto minLag = static_cast<size_t> (sampleRate / 2000.0);
    const auto maxLag = std::min (count / 2, static_cast<size_t> (sampleRate / 50.0));
    std::vector<double> correlation (maxLag + 2, 0.0);

    for (size_t lag = minLag; lag <= maxLag + 1; ++lag)
    {
        double sum = 0.0;

        for (size_t i = 0; i + lag < count; ++i)
            sum += static_cast<double> (samples[i]) * static_cast<double> (samples[i + lag]);

        correlation[lag] = sum / static_cast<double> (count - lag);
    }

    // The first lag whose correlation comes near the best one: the period, not a multiple of it.
    const auto best = *std::max_element (correlation.begin() + static_cast<long> (minLag), correlation.end());
    size_t lag = minLag + 1;

    while (lag <= maxLag && ! (correlation[lag] > 0.9 * best && correlation[lag] >= correlation[lag - 1] && correlation[lag] >= correlation[lag + 1]))
        ++lag;

    if (lag > maxLag || best <= 0.0)
        return 0.0;

    const auto a = correlation[lag - 1], b = correlation[lag], c = correlation[lag + 1];
    const auto denominator = a - 2.0 * b + c;
    const auto shift = denominator != 0.0 ? 0.5 * (a - c) / denominator : 0.0;
    return sampleRate / (static_cast<double> (lag) + shift);
}
} // namespace quillotron::test
