#include "agent/stats/exposition.h"

#include <prometheus/metric_family.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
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

// A whole number from 1e6 up to 2^53 as the shortest scientific form writes
// it ("1.000000005e+09"), from its integer digits: byte sizes and counters
// are mostly such numbers, and the float formatter costs several times more.
void AppendWholeScientific(std::string& out, double v) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof(digits), static_cast<int64_t>(std::fabs(v))).ptr;
  const int exponent = static_cast<int>(end - digits) - 1;
  const char* last = end;
  while (last > digits + 1 && last[-1] == '0') --last;
  if (v < 0) out += '-';
  out += digits[0];
  if (last > digits + 1) {
    out += '.';
    out.append(digits + 1, static_cast<size_t>(last - digits - 1));
  }
  char exp[8] = {'e', '+', static_cast<char>('0' + exponent / 10), static_cast<char>('0' + exponent % 10)};
  out.append(exp, 4);
}

}  // namespace

void AppendSampleValue(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  if (v == 0) {
    out += '0';
    return;
  }
  char buf[64];
  // Plain notation for shortest-form exponents -4..5. A double below 1e6
  // never has "1e+06" as its shortest form (that reads back as 1e6), nor one
  // from 1e-4 on an exponent below -4, so the bounds decide without a first
  // formatting pass.
  const double a = std::fabs(v);
  if (a >= 1e6 && a < kWholeExact && v == std::trunc(v)) {
    AppendWholeScientific(out, v);
    return;
  }
  if (a < 1e-4 || a >= 1e6) {
    auto sci = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific);
    out.append(buf, sci.ptr);
    return;
  }
  // Whole numbers, most gauges, print as integers without the float formatter.
  if (v == std::trunc(v)) {
    auto whole = std::to_chars(buf, buf + sizeof(buf), static_cast<int64_t>(v));
    out.append(buf, whole.ptr);
    return;
  }
  auto fixed = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed);
  out.append(buf, fixed.ptr);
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
