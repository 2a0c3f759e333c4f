// The text exposition format (version 0.0.4) of metric families, written by
// our own serializer: families sorted by name and series by labels as the
// reference client does, NaN as "NaN", HELP and label values escaped.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace prometheus {
struct MetricFamily;
}

namespace agent::stats {

inline constexpr const char* kExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

// The families in text form. Families without a sample write nothing, not
// even their HELP and TYPE lines.
std::string WriteTextExposition(std::vector<prometheus::MetricFamily> families);

// A family its owner writes straight from its own store, sparing the copies of
// every series and label that collecting it as a MetricFamily costs. `append`
// writes the family whole, in the same form as above, or nothing when it has
// no sample.
struct DirectFamily {
  std::string_view name;
  std::function<void(std::string&)> append;
};

// Appends `collected` and `direct` to `out`, merged in one order by name.
void AppendTextExposition(std::string& out, std::vector<prometheus::MetricFamily> collected,
                          std::vector<DirectFamily> direct);

// Pieces of the text form for owners of direct families.
// "# HELP name help\n# TYPE name type\n", the help escaped.
void AppendFamilyHeader(std::string& out, std::string_view name, std::string_view help, std::string_view type);
// `{a="x",b="y"}` with the values escaped, or nothing without labels.
void AppendLabelSet(std::string& out, const std::vector<std::pair<std::string, std::string>>& labels);
void AppendSampleValue(std::string& out, double v);
// The longest text WriteSampleValue writes.
constexpr size_t kMaxSampleValueSize = 32;
// Writes the sample value at `p` and returns the end of what it wrote.
char* WriteSampleValue(char* p, double v);

// A sample value as the reference client writes it: "NaN", "+Inf", "-Inf", or
// the shortest digits that read back, in exponent form below 1e-4 and from 1e6.
std::string FormatSampleValue(double v);

}  // namespace agent::stats
