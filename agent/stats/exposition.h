// The text exposition format (version 0.0.4) of metric families, written by
// our own serializer: families sorted by name and series by labels as the
// reference client does, NaN as "NaN", HELP and label values escaped.
#pragma once

#include <string>
#include <vector>

namespace prometheus {
struct MetricFamily;
}

namespace agent::stats {

inline constexpr const char* kExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

// The families in text form. Families without a sample write nothing, not
// even their HELP and TYPE lines.
std::string WriteTextExposition(std::vector<prometheus::MetricFamily> families);

// A sample value as the reference client writes it: "NaN", "+Inf", "-Inf", or
// the shortest digits that read back, in exponent form below 1e-4 and from 1e6.
std::string FormatSampleValue(double v);

}  // namespace agent::stats
