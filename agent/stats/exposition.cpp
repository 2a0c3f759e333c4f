#include "agent/stats/exposition.h"

#include <prometheus/metric_family.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace agent::stats {
namespace {

using prometheus::ClientMetric;
using prometheus::MetricType;

const char* TypeName(MetricType t) {
  switch (t) {
    case MetricType::Counter:
      return "counter";
    case MetricType::Gauge:
      return "gauge";
    case MetricType::Summary:
      return "summary";
    case MetricType::Histogram:
      return "histogram";
    case MetricType::Untyped:
      break;
  }
  return "untyped";
}

// HELP text escapes backslash and line feed; label values also the double quote.
void AppendEscaped(std::string& out, std::string_view text, bool quote) {
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (quote && c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

struct Extra {
  const char* name;
  std::string value;
};

// One sample line: name+suffix{labels[,extra]} value
void AppendSample(std::string& out, const std::string& name, const char* suffix,
                  const std::vector<ClientMetric::Label>& labels, const Extra* extra, double value) {
  out += name;
  out += suffix;
  if (!labels.empty() || extra) {
    out += '{';
    bool first = true;
    for (const auto& l : labels) {
      if (!first) out += ',';
      first = false;
      out += l.name;
      out += "=\"";
      AppendEscaped(out, l.value, true);
      out += '"';
    }
    if (extra) {
      if (!first) out += ',';
      out += extra->name;
      out += "=\"";
      out += extra->value;
      out += '"';
    }
    out += '}';
  }
  out += ' ';
  AppendSampleValue(out, value);
  out += '\n';
}

void AppendMetric(std::string& out, const prometheus::MetricFamily& f, const ClientMetric& m) {
  switch (f.type) {
    case MetricType::Counter:
      AppendSample(out, f.name, "", m.label, nullptr, m.counter.value);
      return;
    case MetricType::Gauge:
      AppendSample(out, f.name, "", m.label, nullptr, m.gauge.value);
      return;
    case MetricType::Untyped:
      AppendSample(out, f.name, "", m.label, nullptr, m.untyped.value);
      return;
    case MetricType::Summary:
      for (const auto& q : m.summary.quantile) {
        const Extra e{"quantile", FormatSampleValue(q.quantile)};
        AppendSample(out, f.name, "", m.label, &e, q.value);
      }
      AppendSample(out, f.name, "_sum", m.label, nullptr, m.summary.sample_sum);
      AppendSample(out, f.name, "_count", m.label, nullptr, static_cast<double>(m.summary.sample_count));
      return;
    case MetricType::Histogram: {
      bool has_inf = false;
      for (const auto& b : m.histogram.bucket) {
        has_inf = has_inf || std::isinf(b.upper_bound);
        const Extra e{"le", FormatSampleValue(b.upper_bound)};
        AppendSample(out, f.name, "_bucket", m.label, &e, static_cast<double>(b.cumulative_count));
      }
      if (!has_inf) {  // the +Inf bucket is implied by the count
        const Extra e{"le", "+Inf"};
        AppendSample(out, f.name, "_bucket", m.label, &e, static_cast<double>(m.histogram.sample_count));
      }
      AppendSample(out, f.name, "_sum", m.label, nullptr, m.histogram.sample_sum);
      AppendSample(out, f.name, "_count", m.label, nullptr, static_cast<double>(m.histogram.sample_count));
      return;
    }
  }
}

// Series by labels; equal label sets keep their order, as a stable sort would.
bool LabelsLess(const ClientMetric* a, const ClientMetric* b) {
  const auto& x = a->label;
  const auto& y = b->label;
  const std::size_t n = std::min(x.size(), y.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (const int c = x[i].name.compare(y[i].name); c != 0) return c < 0;
    if (const int c = x[i].value.compare(y[i].value); c != 0) return c < 0;
  }
  if (x.size() != y.size()) return x.size() < y.size();
  return a < b;
}

}  // namespace

std::string FormatSampleValue(double v) {
  std::string out;
  AppendSampleValue(out, v);
  return out;
}

void AppendFamilyHeader(std::string& out, std::string_view name, std::string_view help, std::string_view type) {
  out += "# HELP ";
  out += name;
  out += ' ';
  AppendEscaped(out, help, false);
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

void AppendLabelSet(std::string& out, const std::vector<std::pair<std::string, std::string>>& labels) {
  if (labels.empty()) return;
  char sep = '{';
  for (const auto& [name, value] : labels) {
    out += sep;
    sep = ',';
    out += name;
    out += "=\"";
    AppendEscaped(out, value, true);
    out += '"';
  }
  out += '}';
}

namespace {

// Below 2^53 every whole number is a double and its neighbours lie a whole
// unit or less away, so its shortest form is its own digits.
constexpr double kWholeExact = 9007199254740992.0;

char* Put(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

// A whole number from 1e6 up to 2^53 as the shortest scientific form writes
// it ("1.000000005e+09"), from its integer digits: byte sizes and counters
// are mostly such numbers, and the float formatter costs several times more.
char* WriteWholeScientific(char* p, double v) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof(digits), static_cast<int64_t>(std::fabs(v))).ptr;
  const int exponent = static_cast<int>(end - digits) - 1;
  const char* last = end;
  while (last > digits + 1 && last[-1] == '0') --last;
  if (v < 0) *p++ = '-';
  *p++ = digits[0];
  if (last > digits + 1) {
    *p++ = '.';
    p = Put(p, std::string_view(digits + 1, static_cast<size_t>(last - digits - 1)));
  }
  *p++ = 'e';
  *p++ = '+';
  *p++ = static_cast<char>('0' + exponent / 10);
  *p++ = static_cast<char>('0' + exponent % 10);
  return p;
}

// A value from 1e-4 to 1e6 with at most nine decimals (rates over whole
// seconds, rounded percentages) from its digits; nullptr for any other. Below
// 1e6 a double's neighbours lie under 1.2e-10 away, so at most one number of
// nine decimals reads back as the value, and that number without its trailing
// zeros is the shortest form. The scaled value is at most 0.12 off a whole
// number when one reads back, so rounding finds it.
char* WriteShortFixed(char* p, double v) {
  constexpr uint64_t kScale = 1000000000;
  const double a = std::fabs(v);
  const double scaled = std::round(a * static_cast<double>(kScale));
  if (scaled / static_cast<double>(kScale) != a) return nullptr;
  const auto n = static_cast<uint64_t>(scaled);
  if (v < 0) *p++ = '-';
  p = std::to_chars(p, p + 24, n / kScale).ptr;
  if (uint64_t frac = n % kScale; frac != 0) {
    *p++ = '.';
    char* const start = p;
    for (int i = 8; i >= 0; --i, frac /= 10) start[i] = static_cast<char>('0' + frac % 10);
    p = start + 9;
    while (p[-1] == '0') --p;
  }
  return p;
}

}  // namespace

char* WriteSampleValue(char* p, double v) {
  if (std::isnan(v)) return Put(p, "NaN");
  if (std::isinf(v)) return Put(p, v > 0 ? "+Inf" : "-Inf");
  if (v == 0) {
    *p = '0';
    return p + 1;
  }
  char* const end = p + kMaxSampleValueSize;
  // Plain notation for shortest-form exponents -4..5. A double below 1e6
  // never has "1e+06" as its shortest form (that reads back as 1e6), nor one
  // from 1e-4 on an exponent below -4, so the bounds decide without a first
  // formatting pass.
  const double a = std::fabs(v);
  if (a >= 1e6 && a < kWholeExact && v == std::trunc(v)) return WriteWholeScientific(p, v);
  if (a < 1e-4 || a >= 1e6) return std::to_chars(p, end, v, std::chars_format::scientific).ptr;
  // Whole numbers, most gauges, print as integers without the float formatter.
  if (v == std::trunc(v)) return std::to_chars(p, end, static_cast<int64_t>(v)).ptr;
  if (char* q = WriteShortFixed(p, v)) return q;
  return std::to_chars(p, end, v, std::chars_format::fixed).ptr;
}

void AppendSampleValue(std::string& out, double v) {
  char buf[kMaxSampleValueSize];
  out.append(buf, static_cast<size_t>(WriteSampleValue(buf, v) - buf));
}

namespace {

void AppendCollected(std::string& out, const prometheus::MetricFamily& f, std::vector<const ClientMetric*>& order) {
  if (f.metric.empty()) return;
  // Sorting pointers spares moving whole series about.
  order.clear();
  for (const auto& m : f.metric) order.push_back(&m);
  std::sort(order.begin(), order.end(), LabelsLess);
  AppendFamilyHeader(out, f.name, f.help, TypeName(f.type));
  for (const ClientMetric* m : order) AppendMetric(out, f, *m);
}

}  // namespace

void AppendTextExposition(std::string& out, std::vector<prometheus::MetricFamily> collected,
                          std::vector<DirectFamily> direct) {
  std::sort(collected.begin(), collected.end(),
            [](const prometheus::MetricFamily& a, const prometheus::MetricFamily& b) { return a.name < b.name; });
  std::sort(direct.begin(), direct.end(), [](const DirectFamily& a, const DirectFamily& b) { return a.name < b.name; });
  std::vector<const ClientMetric*> order;
  auto c = collected.begin();
  auto d = direct.begin();
  while (c != collected.end() || d != direct.end()) {
    if (d == direct.end() || (c != collected.end() && std::string_view(c->name) < d->name)) {
      AppendCollected(out, *c++, order);
    } else {
      (d++)->append(out);
    }
  }
}

std::string WriteTextExposition(std::vector<prometheus::MetricFamily> families) {
  // About one line of 64 bytes per series: growing by doubling would copy the
  // text several times over.
  size_t series = 0;
  for (const auto& f : families) series += f.metric.size();
  std::string out;
  out.reserve(series * 64 + families.size() * 128);
  AppendTextExposition(out, std::move(families), {});
  return out;
}

}  // namespace agent::stats
