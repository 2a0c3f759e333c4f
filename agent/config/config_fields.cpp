/*
 * Applies the floors of the field table to whole-number settings: to a given configuration, to a
 * bare value, or to the current configuration with the replacement published. A FlooredKey always
 * names a row with a floor, so the dereferences need no test.
 */
#include "agent/config/config_fields.h"

namespace agent::config {
namespace {

const Floor& FloorOf(FlooredKey key) { return *key.field().rules.floor; }

int64_t Value(const GlobalConfig& cfg, FlooredKey key) { return *std::get<At<int64_t>>(key.field().at)(cfg); }

}  // namespace

int64_t Effective(const GlobalConfig& cfg, FlooredKey key) { return FloorOf(key).Apply(Value(cfg, key)); }

int64_t Effective(FlooredKey key, int64_t value) { return FloorOf(key).Apply(value); }

int64_t EffectiveStoredBack(FlooredKey key, bool sampler) {
  const Floor& floor = FloorOf(key);
  if (const int64_t v = Value(*Config(), key); v >= floor.below) return v;
  const auto& rules = key.field().rules;
  const int64_t use = sampler && rules.sampler_use ? *rules.sampler_use : floor.use;
  UpdateConfig([&](GlobalConfig& c) {
    // The table reads the record as const; this is the writer's own copy.
    auto* field = const_cast<int64_t*>(std::get<At<int64_t>>(key.field().at)(c));
    // Tested again because another writer may have stored a valid value since the first read.
    if (*field < floor.below) *field = use;
  });
  return use;
}

}  // namespace agent::config
