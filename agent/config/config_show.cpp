/*
 * Renders a configuration as JSON by walking the field tree, so the text follows the order and
 * nesting of the field table. AppendObject recurses into sections and hands each setting to
 * AppendSetting, where the type of the field's accessor picks the AppendValue overload. The whole
 * text grows in one string, and the indented form is made by parsing the compact one again.
 */
#include "agent/config/config_show.h"

#include <nlohmann/json.hpp>
#include <variant>

#include "agent/config/field_tree.h"
#include "common/json/encode.h"

namespace agent::config {
namespace {

using common::json::AppendString;

void AppendValue(std::string* out, const std::string& v) { AppendString(out, v); }
void AppendValue(std::string* out, bool v) { *out += v ? "true" : "false"; }
void AppendValue(std::string* out, int64_t v) { *out += std::to_string(v); }
void AppendValue(std::string* out, int32_t v) { *out += std::to_string(v); }
void AppendValue(std::string* out, double v) {
  // A number AppendFloat refuses becomes null, so the key still has a value and the text stays
  // valid JSON.
  if (!common::json::AppendFloat(out, v)) *out += "null";
}
void AppendValue(std::string* out, const std::vector<std::string>& items) {
  *out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) *out += ',';
    AppendString(out, items[i]);
  }
  *out += ']';
}
void AppendValue(std::string* out, const BlackWhiteList& l) {
  *out += R"({"whitelist":)";
  AppendValue(out, l.whitelist);
  *out += R"(,"blacklist":)";
  AppendValue(out, l.blacklist);
  *out += '}';
}

void AppendSetting(std::string* out, const Field& f, const GlobalConfig& cfg) {
  // Only string settings may be marked secret: std::get throws for an accessor of another type.
  if (f.rules.secret) {
    // Anyone who can read the configuration must not learn the secret.
    AppendString(out, std::get<At<std::string>>(f.at)(cfg)->empty() ? "" : "******");
    return;
  }
  std::visit([&](auto at) { AppendValue(out, *at(cfg)); }, f.at);
}

void AppendObject(std::string* out, const FieldNode& node, const GlobalConfig& cfg) {
  // Serves as separator and as the mark of an empty object: two members give {"a":1,"b":2}, none
  // gives {}.
  char open = '{';
  for (const FieldNode& m : node.members) {
    *out += open;
    open = ',';
    AppendString(out, m.section && !m.section->shown.empty() ? m.section->shown : m.name);
    *out += ':';
    if (m.field) {
      AppendSetting(out, *m.field, cfg);
    } else {
      AppendObject(out, m, cfg);
    }
  }
  *out += open == '{' ? "{}" : "}";
}

}  // namespace

std::string ConfigJson(const GlobalConfig& cfg) {
  std::string out;
  AppendObject(&out, FieldTree(), cfg);
  return out;
}

std::string IndentedConfigJson(const GlobalConfig& cfg) {
  // ordered_json keeps the members in the order they were written; nlohmann::json would sort them
  // by key.
  return nlohmann::ordered_json::parse(ConfigJson(cfg)).dump(2) + "\n";
}

}  // namespace agent::config
