/*
 * Builds the metric families for one scrape of the delivery side. For each of the two tiers it
 * lists the resend directory on disk and reads the tier's atomics, adding one labelled sample to
 * each of five lists; the lists then move into their families next to the queue, drop and
 * batch-period figures. The figures are read one after another without a common lock, so they may
 * belong to slightly different moments.
 */
#include "agent/cache/delivery_families.h"

#include <prometheus/metric_family.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "agent/cache/receive_data.h"
#include "agent/cache/resend_dir.h"
#include "agent/cache/tier.h"
#include "agent/config/config.h"
#include "agent/config/config_fields.h"
#include "agent/stats/family_builder.h"
#include "common/base/clock.h"

namespace agent::cache {
namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;
using stats::Family;
using stats::Sample;

struct Backlog {
  double files = 0;
  double bytes = 0;
  double oldest = 0;  // Unix time in the oldest file's name; 0 without files
};

// Data files of `dir` (names the writer produces, regular files only). Read
// without logging: a scrape must not add lines for entries the readers report.
Backlog BacklogOf(const std::string& dir) {
  Backlog b;
  if (dir.empty()) return b;
  std::error_code ec;
  // The error_code forms report a failure in ec instead of throwing. A directory that is missing
  // or cannot be read gives zeros, and an error part-way ends the loop with what was counted so
  // far.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!ParseFileTime(it->path().filename().string())) continue;
    struct stat st {};
    // lstat does not follow links, so a link is skipped whatever it points to. A file removed
    // since the listing is skipped as well.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    b.files += 1;
    b.bytes += static_cast<double>(st.st_size);
    const auto t = static_cast<double>(*ParseFileTime(it->path().filename().string()));
    // Here 0 means no file yet, so the first time is taken as it is: 1700 then 1500 leaves 1500.
    if (b.oldest == 0 || t < b.oldest) b.oldest = t;
  }
  return b;
}

// End of the tier's back-off window (Unix seconds), 0 when it is not resting.
double RestingUntil(const Tier& tier, int64_t now) {
  // A window that has run out can still have its start and length stored, so the open check comes
  // first. While it is open, start 1000 and length 60 give 1060.
  if (!tier.WindowOpen(now)) return 0;
  return static_cast<double>(tier.start_sleep.load() + tier.sleep.load());
}

}  // namespace

std::vector<MetricFamily> DeliveryFamilies(const ReceiveData* queue) {
  const MetricType gauge = MetricType::Gauge;
  // Read once, so both tiers are judged against the same second.
  const int64_t now = common::UnixSeconds();
  std::vector<ClientMetric> files, bytes, oldest, last, resting;
  for (const Tier* tier : {&NormalTier(), &GrayTier()}) {
    // Tiers are told apart by address, which relies on GrayTier returning the same object on each
    // call.
    const std::vector<ClientMetric::Label> label{{"tier", tier == &GrayTier() ? "gray" : "normal"}};
    const Backlog b = BacklogOf(tier->resend_dir());
    files.push_back(Sample(gauge, b.files, label));
    bytes.push_back(Sample(gauge, b.bytes, label));
    oldest.push_back(Sample(gauge, b.oldest, label));
    last.push_back(Sample(gauge, static_cast<double>(tier->last_success.load()), label));
    resting.push_back(Sample(gauge, RestingUntil(*tier, now), label));
  }
  // The heartbeat gets no backlog or back-off sample, so it appears only in this family, which has
  // three samples where the other tier families have two.
  last.push_back(Sample(gauge, static_cast<double>(stats::HeartbeatLastSuccess.load()), {{"tier", "heartbeat"}}));
  // Each per-tier list is moved into exactly one family, so a further family needs a list of its
  // own.
  return {
      Family("skywatch3_agent_queue_length", "Values waiting on the metric queue.", gauge,
             {Sample(gauge, queue ? static_cast<double>(queue->QueueLen()) : 0)}),
      Family("skywatch3_agent_queue_capacity", "Capacity of the metric queue, in values.", gauge,
             {Sample(gauge, queue ? static_cast<double>(queue->QueueCap()) : 0)}),
      Family(
          "skywatch3_agent_values_dropped_total",
          "Values dropped since start: taken off a full queue, or in a batch that failed while resending was off.",
          MetricType::Counter,
          {Sample(MetricType::Counter, static_cast<double>(stats::QueueDroppedNum.load()), {{"reason", "queue_full"}}),
           Sample(MetricType::Counter, static_cast<double>(stats::UnstoredDroppedNum.load()),
                  {{"reason", "not_stored"}})}),
      Family("skywatch3_agent_resend_files", "Data files waiting in the tier's resend directory.", gauge,
             std::move(files)),
      Family("skywatch3_agent_resend_bytes", "Size of the data files waiting in the tier's resend directory, in bytes.",
             gauge, std::move(bytes)),
      Family("skywatch3_agent_resend_oldest_timestamp_seconds",
             "Unix time the oldest data file in the tier's resend directory was opened, in seconds; 0 without files.",
             gauge, std::move(oldest)),
      Family("skywatch3_agent_last_send_success_timestamp_seconds",
             "Unix time of the last successful send to the tier, in seconds; 0 before the first.", gauge,
             std::move(last)),
      Family("skywatch3_agent_backoff_until_timestamp_seconds",
             "Unix time the tier's back-off window ends, in seconds; 0 when the tier is not resting.", gauge,
             std::move(resting)),
      Family("skywatch3_agent_batch_period_seconds", "Seconds between two batch sends (package.frequency in force).",
             gauge, {Sample(gauge, static_cast<double>(config::Effective(*config::Config(), "package.frequency")))}),
  };
}

}  // namespace agent::cache
