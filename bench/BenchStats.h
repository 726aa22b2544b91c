#pragma once

#include <algorithm>
#include <cstdio>
#include <vector>

// The middle of a set of timings (the mean of the middle two for an even count).
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Side-by-side benchmarks alternate ours and the peer's within one run, at
// least this many times, and compare the medians.
inline constexpr int kMinAlternations = 3;

// The machine-readable end of a side-by-side benchmark: ours over the peer's.
inline void printRatio(const char *name, double ours, double peers)
{
    std::printf("ratio %s: %.3f\n", name, peers > 0 ? ours / peers : 0.0);
}

inline void printRatio(const char *name, const std::vector<double> &ours, const std::vector<double> &peers)
{
    printRatio(name, median(ours), median(peers));
}
