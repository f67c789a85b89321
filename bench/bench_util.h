// Small helpers every benchmark uses, so figures are computed one way everywhere.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

// The upper median of the samples (the figure every BENCH line reports).
inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// An environment variable, empty when unset.
inline std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace bench
