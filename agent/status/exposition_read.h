// Reading a Prometheus text exposition back into samples: what the status
// report needs from the metrics route, without a client library.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace agent::status {

using Labels = std::map<std::string, std::string>;

struct ExposedSample {
  std::string name;
  Labels labels;
  double value = 0;
};

class Exposition {
 public:
  // Comment lines and lines that do not parse are skipped.
  static Exposition Parse(std::string_view text);

  void Add(ExposedSample sample) { samples_.push_back(std::move(sample)); }
  // The value of the series with exactly these labels.
  std::optional<double> Value(std::string_view name, const Labels& labels = {}) const;
  // Every series of the family, in exposition order.
  std::vector<ExposedSample> Series(std::string_view name) const;
  bool Has(std::string_view name) const;
  const std::vector<ExposedSample>& Samples() const { return samples_; }

 private:
  std::vector<ExposedSample> samples_;
};

// One sample line; nothing for comments, blank lines and malformed text.
std::optional<ExposedSample> ParseSampleLine(std::string_view line);

}  // namespace agent::status
