/*
 * Turns the flat table of dotted keys into a tree, built once on first use and then shared. Nodes
 * hold pointers and views into the tables instead of copies, so the tables must outlive the tree.
 */
#include "agent/config/field_tree.h"

namespace agent::config {
namespace {

const SectionRule* RuleOf(std::string_view section) {
  for (const SectionRule& r : kSectionRules) {
    if (r.name == section) return &r;
  }
  return nullptr;
}

// The member `name` of `node`, added at the end when it is not there yet.
FieldNode& Member(FieldNode& node, std::string_view name) {
  for (FieldNode& m : node.members) {
    if (m.name == name) return m;
  }
  return node.members.emplace_back(FieldNode{name, nullptr, nullptr, {}});
}

FieldNode Build() {
  FieldNode root;
  for (const Field& f : kFields) {
    FieldNode* node = &root;
    std::string_view rest = f.key;
    // For "a.b.c" the loop enters a, then b, and leaves "c" in `rest` as the name of the setting.
    for (auto dot = rest.find('.'); dot != std::string_view::npos; dot = rest.find('.')) {
      const bool top = node == &root;
      // Adding a member may move its siblings in memory, so only the pointer to the current node
      // is kept between steps.
      node = &Member(*node, rest.substr(0, dot));
      // Rules belong to top-level sections; a nested object with the same name gets none.
      if (top) node->section = RuleOf(node->name);
      rest.remove_prefix(dot + 1);
    }
    Member(*node, rest).field = &f;
  }
  return root;
}

}  // namespace

const FieldNode& FieldTree() {
  static const FieldNode root = Build();
  return root;
}

}  // namespace agent::config
