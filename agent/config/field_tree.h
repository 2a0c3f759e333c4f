// The field table as nested objects, in table order: what decoding and the
// shown configuration walk.
#pragma once

#include <string_view>
#include <vector>

#include "agent/config/config_fields.h"

namespace agent::config {

struct FieldNode {
  std::string_view name;                 // the last part of the key
  const Field* field = nullptr;          // a setting; null for an object
  const SectionRule* section = nullptr;  // a top-level section with its own rule
  std::vector<FieldNode> members;        // an object's members
};

// The root object (the whole file).
const FieldNode& FieldTree();

}  // namespace agent::config
