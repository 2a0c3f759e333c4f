/*
 * Keeps the host gauges as prometheus objects and, beside them, an index of finished line heads,
 * so that a scrape only copies text and formats values. SetGauge finds a gauge by its joined label
 * values and on a miss adds it to its family and to the index; RetainGauges takes it out of both;
 * AppendExposedGauges hands out callbacks that walk the sorted index later. They share one State,
 * built on first use: `mu` guards the family pointers, `members_mu` the members and their order.
 * Memory families stay null until RegisterMemoryGauges, and values set before that are dropped.
 */
#include "agent/stats/gauges.h"

#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "agent/stats/exposition.h"

namespace agent::stats {
namespace {

struct GaugeSpec {
  const char* name_space;
  const char* subsystem;
  const char* name;
  const char* help;
  // Callers pass label values in this order; SetGauge pairs the two lists by position.
  std::vector<std::string> labels;
};

const GaugeSpec& Spec(GaugeId id) {
  // Looked up by position, so a row must stand where its GaugeId stands in the enum. A row too
  // many does not compile, but a row too few does: the last entries then hold null strings, which
  // GaugeName cannot turn into a name.
  static const std::array<GaugeSpec, static_cast<size_t>(GaugeId::kCount)> specs = {{
      {"sys", "host", "cpu_usage", "node cpu usage", {"cpu"}},
      {"sys", "host", "cpu_iowait", "node cpu iowait", {"cpu"}},
      {"sys", "host", "cpu_irq", "node cpu irq", {"cpu"}},
      {"sys", "host", "cpu_softirq", "node cpu softirq", {"cpu"}},
      {"sys", "host", "cpu_idle", "node cpu idle", {"cpu"}},
      {"sys", "host", "cpu_user", "node cpu user", {"cpu"}},
      {"sys", "host", "cpu_nice", "node cpu nice", {"cpu"}},
      {"sys", "host", "cpu_system", "node cpu system", {"cpu"}},
      {"sys", "host", "cpu_steal", "node cpu steal", {"cpu"}},
      {"sys", "host", "cpu_guest", "node cpu guest", {"cpu"}},
      {"sys", "host", "disk_io_read_requests", "node disk read iops", {"device"}},
      {"sys", "host", "disk_io_write_requests", "node disk write iops", {"device"}},
      {"sys", "host", "disk_io_util", "node disk io util", {"device"}},
      {"sys", "host", "disk_df_free", "node disk df free", {"device", "mount"}},
      {"sys", "host", "disk_df_used", "node disk df used", {"device", "mount"}},
      {"sys", "host", "disk_df_free_percent", "node disk df free percent", {"device", "mount"}},
      {"sys", "host", "disk_df_used_percent", "node disk df used percent", {"device", "mount"}},
      {"sys", "host", "disk_inodes_free", "node disk inodes free", {"device", "mount"}},
      {"sys", "host", "disk_inodes_used", "node disk inodes used", {"device", "mount"}},
      {"sys", "host", "disk_inodes_free_percent", "node disk inodes free percent", {"device", "mount"}},
      {"sys", "host", "disk_inodes_used_percent", "node disk inodes used percent", {"device", "mount"}},
      {"sys", "host", "disk_io_read_bytes", "node disk io read bytes", {"device"}},
      {"sys", "host", "disk_io_Write_bytes", "node disk io write bytes", {"device"}},
      {"sys", "host", "net_in_bytes", "node net in bytes", {"iface"}},
      {"sys", "host", "net_out_bytes", "node net out bytes", {"iface"}},
      {"sys", "host", "net_in_percent", "node net in percent", {"iface"}},
      {"sys", "host", "net_out_percent", "node net out percent", {"iface"}},
      {"sys", "host", "loadavg1min", "node load avg 1 min", {}},
      {"sys", "host", "loadavg5min", "node load avg 5 min", {}},
      {"sys", "host", "loadavg15min", "node load avg 15 min", {}},
      {"sys", "host", "plugin_current_latency", "node plugin current latency", {"plugin"}},
      {"sys", "host", "plugin_max_latency", "node plugin max latency", {"plugin"}},
      {"sys", "host", "plugin_fail_num", "node plugin fail number", {"plugin"}},
      {"skywatch3", "agent", "plugin_last_run_failed", "1 when the plugin's last run failed, else 0.", {"plugin"}},
      {"transfer", "connections", "create", "connections create nums", {"connections"}},
      {"heartbeat", "connections", "create", "connections create nums", {"connections"}},
      {"sys", "host", "memory_used", "node memory used", {}},
      {"sys", "host", "memory_free", "node memory free", {}},
      {"sys", "host", "memory_used_percent", "node memory used percent", {}},
      {"sys", "host", "memory_free_percent", "node memory free percent", {}},
      {"sys", "host", "cpu_softirq_higher50", "node cpu softirq higher 50", {"cpu"}},
      {"sys", "host", "cpu_softirq_higher70", "node cpu softirq higher 70", {"cpu"}},
      {"sys", "host", "cpu_softirq_higher85", "node cpu softirq higher 85", {"cpu"}},
      {"sys", "host", "cpu_softirq_higher90", "node cpu softirq higher 90", {"cpu"}},
      {"sys", "host", "open_file_num_used", "open file number now", {}},
      {"sys", "host", "open_file_used_percent", "open file number used percent", {}},
      {"sys", "host", "open_file_num_max", "open file number max", {}},
      {"sys", "host", "kernel_log", "", {"type"}},
      {"sys", "host", "process_cpu_usage", "", {"process", "pid"}},
      {"sys", "host", "process_memory_usage", "", {"process", "pid"}},
      {"sys", "host", "process_open_file", "", {"process", "pid"}},
      {"sys", "host", "process_etime", "", {"process", "pid"}},
      {"sys", "host", "process_rss", "", {"process", "pid"}},
      {"sys", "host", "process_alive", "", {"process", "pid"}},
      {"sys", "host", "top_process_cpu", "", {"process", "pid"}},
      {"sys", "host", "top_process_memory", "", {"process", "pid"}},
      {"sys", "host", "top_process_open_file_num", "", {"process", "pid"}},
      {"sys", "host", "port_alive", "", {"port"}},
      {"sys", "host", "tcp_connection_count", "", {"status"}},
      {"sys", "host", "agent_status", "", {"item"}},
      {"sys", "host", "agent_update_status", "", {"item"}},
      {"sys", "host", "agent_address_resolution", "", {}},
      {"sys", "host", "agent_retry", "", {}},
      {"sys", "host", "agent_retry_gray", "", {}},
      {"sys", "host", "fill_data_volume", "", {}},
  }};
  return specs[static_cast<size_t>(id)];
}

// These two bounds cut the ids into three ranges: 0 to 35 are exposed from the start, 36 to 39 are
// the memory gauges, and 40 up to kCount are hidden. A new id must go into the range whose
// treatment it needs.
constexpr auto kFirstMemory = static_cast<size_t>(GaugeId::MemoryUsed);
constexpr auto kFirstUnregistered = static_cast<size_t>(GaugeId::CpuSoftirqHigher50);

using LabelPairs = std::vector<std::pair<std::string, std::string>>;

// A member of an exposed family as the metrics route writes it: its labels in
// name order, which sort the series, and the head of its sample line (name,
// labels escaped once, blank).
struct Member {
  // Owned by the family, not by the member; it dangles once the family removes the gauge.
  prometheus::Gauge* gauge;
  LabelPairs labels;
  std::string line_head;
};

// Compares names and then values as text, so cpu="10" comes before cpu="2".
bool LabelsLess(const Member* a, const Member* b) { return a->labels < b->labels; }

// Gauges live in one registry each: the exposed one, or a private one for the
// families that are kept but never shown. A family is moved to the exposed
// registry by registering it there (memory gauges on first pass).
struct State {
  // Shared because GaugeRegistry hands it out.
  std::shared_ptr<prometheus::Registry> exposed = std::make_shared<prometheus::Registry>();
  prometheus::Registry hidden;
  // Null for the memory gauges until they are registered; read and written under `mu`.
  std::array<prometheus::Family<prometheus::Gauge>*, static_cast<size_t>(GaugeId::kCount)> families{};
  // Members already added, by their label values joined with \x1f, so a
  // collector's pass does not build a label map per value.
  std::array<std::unordered_map<std::string, Member>, static_cast<size_t>(GaugeId::kCount)> members;
  // The members of exposed families sorted by labels, so a scrape walks them
  // without collecting and sorting copies.
  std::array<std::vector<const Member*>, static_cast<size_t>(GaugeId::kCount)> sorted;
  // Guards `members` and `sorted`, which must change together since `sorted` points into the nodes
  // of `members`. Setting a known gauge needs it shared only, adding or dropping one needs it
  // exclusive.
  std::shared_mutex members_mu;
  // Filled while the state is built and unchanged after that, so `names` and `headers` are read
  // without a lock.
  std::array<std::string, static_cast<size_t>(GaugeId::kCount)> names;
  std::array<std::string, static_cast<size_t>(GaugeId::kCount)> headers;
  std::mutex mu;
  bool memory_registered = false;
};

// The state is allocated once and never freed, so the references and string views that the
// exposition callbacks hold stay valid until the process ends.
State& GetState() {
  static State* state = [] {
    auto* s = new State();
    // Covers the memory gauges too: their header text is ready before their family exists.
    for (size_t i = 0; i < static_cast<size_t>(GaugeId::kCount); ++i) {
      const auto id = static_cast<GaugeId>(i);
      s->names[i] = GaugeName(id);
      AppendFamilyHeader(s->headers[i], s->names[i], Spec(id).help, "gauge");
    }
    for (size_t i = 0; i < static_cast<size_t>(GaugeId::kCount); ++i) {
      if (i >= kFirstMemory && i < kFirstUnregistered) continue;  // registered on first pass
      const auto& spec = Spec(static_cast<GaugeId>(i));
      auto& reg = i < kFirstMemory ? *s->exposed : s->hidden;
      s->families[i] = &prometheus::BuildGauge().Name(GaugeName(static_cast<GaugeId>(i))).Help(spec.help).Register(reg);
    }
    return s;
  }();
  return *state;
}

}  // namespace

// Works from the table alone. It must not call GetState, which uses it while the state is still
// being built.
std::string GaugeName(GaugeId id) {
  const auto& s = Spec(id);
  return std::string(s.name_space) + "_" + s.subsystem + "_" + s.name;
}

void InitGauges() { GetState(); }

// Has to run before the first memory value is set, since SetGauge drops values for a null family.
// The lock makes the check and the registration one step, so a second caller finds the flag set
// and leaves the pointers as they are.
void RegisterMemoryGauges() {
  State& s = GetState();
  std::lock_guard lk(s.mu);
  if (s.memory_registered) return;
  for (size_t i = kFirstMemory; i < kFirstUnregistered; ++i) {
    const auto& spec = Spec(static_cast<GaugeId>(i));
    s.families[i] =
        &prometheus::BuildGauge().Name(GaugeName(static_cast<GaugeId>(i))).Help(spec.help).Register(*s.exposed);
  }
  s.memory_registered = true;
}

namespace {

// Values past the family's label names are not part of the member: keyed
// apart, they would name one gauge twice.
std::string MemberKey(GaugeId id, const std::vector<std::string>& label_values) {
  // For a family labelled device and mount, {"sda1", "/"} gives "sda1\x1f/\x1f". The separator
  // keeps {"a", "bc"} and {"ab", "c"} apart, and a gauge without labels gets the empty key.
  const size_t n = std::min(label_values.size(), Spec(id).labels.size());
  std::string key;
  for (size_t i = 0; i < n; ++i) {
    key += label_values[i];
    key += '\x1f';
  }
  return key;
}

// True for memory gauges even before their registration; SetGauge has returned by then if the
// family is still null.
bool Exposed(size_t idx) { return idx < kFirstUnregistered; }

}  // namespace

// The usual call ends in the first lookup, under a shared lock. Only a label set not seen before,
// or one dropped by RetainGauges, goes on to build the label map and take the exclusive lock.
void SetGauge(GaugeId id, const std::vector<std::string>& label_values, double value) {
  State& s = GetState();
  const auto idx = static_cast<size_t>(id);
  prometheus::Family<prometheus::Gauge>* family;
  {
    // RegisterMemoryGauges may be storing this pointer at the same time.
    std::lock_guard lk(s.mu);
    family = s.families[idx];
  }
  if (!family) return;  // a memory gauge before its registration
  std::string key = MemberKey(id, label_values);
  {
    // Held across Set as well, so RetainGauges cannot destroy the gauge between the lookup and the
    // write.
    std::shared_lock lk(s.members_mu);
    auto it = s.members[idx].find(key);
    if (it != s.members[idx].end()) {
      it->second.gauge->Set(value);
      return;
    }
  }
  const auto& names = Spec(id).labels;
  std::map<std::string, std::string> labels;
  // Missing values leave their labels out: {"sda1"} for device and mount yields a gauge with
  // device alone.
  for (size_t i = 0; i < names.size() && i < label_values.size(); ++i) labels.emplace(names[i], label_values[i]);
  prometheus::Gauge& gauge = family->Add(labels);
  gauge.Set(value);
  std::unique_lock lk(s.members_mu);
  // Two callers can both miss the same key. Add returns the same gauge for equal labels, and only
  // the caller whose entry goes in continues, so the gauge gets one place in `sorted`. Hidden
  // members keep empty labels and line head, as no scrape writes them.
  auto [it, added] = s.members[idx].try_emplace(std::move(key), Member{&gauge, {}, {}});
  if (!added || !Exposed(idx)) return;
  // Map nodes do not move on a rehash, so this address can be kept in `sorted` until the member is
  // erased.
  Member& m = it->second;
  m.labels.assign(labels.begin(), labels.end());
  // Gives a head such as `sys_host_cpu_usage{cpu="0"} `, to which a scrape adds just the value and
  // the newline.
  m.line_head = s.names[idx];
  AppendLabelSet(m.line_head, m.labels);
  m.line_head += ' ';
  auto& sorted = s.sorted[idx];
  // Comes last because the search compares `m.labels`, which must be filled by now.
  sorted.insert(std::upper_bound(sorted.begin(), sorted.end(), &m, LabelsLess), &m);
}

// Finds hidden gauges as well as exposed ones, since both are kept in `members`.
std::optional<double> GetGauge(GaugeId id, const std::vector<std::string>& label_values) {
  State& s = GetState();
  const std::string key = MemberKey(id, label_values);
  std::shared_lock lk(s.members_mu);
  const auto& members = s.members[static_cast<size_t>(id)];
  if (auto it = members.find(key); it != members.end()) return it->second.gauge->Value();
  return std::nullopt;
}

// Compares by the same key as SetGauge, so duplicates in `keep` do no harm and an empty `keep`
// drops the whole family.
void RetainGauges(GaugeId id, const std::vector<std::vector<std::string>>& keep) {
  State& s = GetState();
  const auto idx = static_cast<size_t>(id);
  prometheus::Family<prometheus::Gauge>* family;
  {
    std::lock_guard lk(s.mu);
    family = s.families[idx];
  }
  if (!family) return;
  std::set<std::string> wanted;
  for (const auto& labels : keep) wanted.insert(MemberKey(id, labels));
  std::unique_lock lk(s.members_mu);
  auto& members = s.members[idx];
  auto& sorted = s.sorted[idx];
  for (auto it = members.begin(); it != members.end();) {
    if (wanted.contains(it->first)) {
      ++it;
      continue;
    }
    // The order matters: the pointer in `sorted` goes while the member still exists, the family
    // then destroys the gauge, and the member holding its pointer goes last. For a hidden family
    // `sorted` is empty and the first step does nothing.
    std::erase(sorted, &it->second);
    family->Remove(it->second.gauge);
    it = members.erase(it);
  }
}

// Only lists the families; their text is made when a callback runs, with the members and values of
// that moment. Memory families registered after this call wait for the next one.
void AppendExposedGauges(std::vector<DirectFamily>& to) {
  State& s = GetState();
  bool memory;
  {
    std::lock_guard lk(s.mu);
    memory = s.memory_registered;
  }
  for (size_t i = 0; i < kFirstUnregistered; ++i) {
    if (i >= kFirstMemory && !memory) continue;
    to.push_back({s.names[i], [&s, i](std::string& out) {
                    // Keeps members and their gauges in place from the size count to the last
                    // line. Known gauges can still be set meanwhile, so lines may come from
                    // different moments of a collector's pass.
                    std::shared_lock lk(s.members_mu);
                    const auto& sorted = s.sorted[i];
                    if (sorted.empty()) return;
                    out += s.headers[i];
                    // Sized once and written in place: a few appends per
                    // line cost more than the lines themselves.
                    size_t room = 0;
                    // The most each line can take: a head of 21 bytes counts as 21 + 32 + 1 = 54,
                    // though with the value 0.5 it fills only 25.
                    for (const Member* m : sorted) room += m->line_head.size() + kMaxSampleValueSize + 1;
                    const size_t at = out.size();
                    out.resize(at + room);
                    char* p = out.data() + at;
                    for (const Member* m : sorted) {
                      std::memcpy(p, m->line_head.data(), m->line_head.size());
                      p = WriteSampleValue(p + m->line_head.size(), m->gauge->Value());
                      *p++ = '\n';
                    }
                    // Cuts off the room that shorter values left unused.
                    out.resize(static_cast<size_t>(p - out.data()));
                  }});
  }
}

// Holds the same gauge objects that SetGauge writes, so collecting it gives the current values,
// without the hidden families.
std::shared_ptr<prometheus::Registry> GaugeRegistry() { return GetState().exposed; }

}  // namespace agent::stats
