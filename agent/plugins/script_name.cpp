/*
 * Tests a script name against a series of refusals, the first match giving the error text; a name
 * that passes is a single path component.
 */
#include "agent/plugins/script_name.h"

#include <string>

namespace agent::plugins {

common::Status CheckScriptName(std::string_view name) {
  if (name.empty()) return common::Status::Error("empty script name");
  if (name.find('\0') != std::string_view::npos) return common::Status::Error("script name holds a NUL byte");
  // The next test would refuse this too; it comes first to give absolute names their own message.
  if (name.front() == '/') return common::Status::Error("absolute script name");
  if (name.find('/') != std::string_view::npos) return common::Status::Error("script name holds \"/\"");
  // Refused anywhere in the name, so "a..b" fails as well.
  if (name.find("..") != std::string_view::npos) return common::Status::Error("script name holds \"..\"");
  return {};
}

}  // namespace agent::plugins
