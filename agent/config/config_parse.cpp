#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "agent/config/config.h"
#include "agent/config/field_tree.h"
#include "common/json/decode.h"

namespace agent::config {
namespace {

using common::Status;
using common::json::ObjectReader;
using common::json::Value;

using Unknown = std::vector<std::string>*;

ObjectReader Reader(const std::string& path, Unknown unknown) {
  ObjectReader r(path);
  r.ReportUnknown(unknown);
  return r;
}

void Add(ObjectReader& r, std::string name, std::string* out, Unknown) { r.Text(std::move(name), out); }
void Add(ObjectReader& r, std::string name, bool* out, Unknown) { r.Bool(std::move(name), out); }
void Add(ObjectReader& r, std::string name, int64_t* out, Unknown) { r.Int64(std::move(name), out); }
void Add(ObjectReader& r, std::string name, int32_t* out, Unknown) { r.Int32(std::move(name), out); }
void Add(ObjectReader& r, std::string name, double* out, Unknown) { r.Double(std::move(name), out); }
void Add(ObjectReader& r, std::string name, std::vector<std::string>* out, Unknown) {
  r.TextList(std::move(name), out);
}
void Add(ObjectReader& r, std::string name, BlackWhiteList* l, Unknown unknown) {
  r.Object(std::move(name), [l, unknown](const Value& v, const std::string& path) {
    return Reader(path, unknown).TextList("whitelist", &l->whitelist).TextList("blacklist", &l->blacklist).Decode(v);
  });
}

// The table reads the record as const; decoding writes the member of its own copy.
template <class T>
T* Mutable(At<T> at, GlobalConfig* cfg) {
  return const_cast<T*>(at(*cfg));
}

// A reader for the members of `node`. `present`, when given, has one flag per
// member, set when the file gives an object for it.
ObjectReader ReaderFor(const FieldNode& node, const std::string& path, GlobalConfig* cfg, Unknown unknown,
                       bool* present) {
  ObjectReader r = Reader(path, unknown);
  for (std::size_t i = 0; i < node.members.size(); ++i) {
    const FieldNode& m = node.members[i];
    if (m.field) {
      std::visit([&](auto at) { Add(r, std::string(m.name), Mutable(at, cfg), unknown); }, m.field->at);
      continue;
    }
    auto decode = [&m, cfg, unknown](const Value& v, const std::string& p) {
      return ReaderFor(m, p, cfg, unknown, nullptr).Decode(v);
    };
    r.Object(std::string(m.name), decode, present ? &present[i] : nullptr);
  }
  return r;
}

// Every reader takes its section for granted, so a file without one is
// refused here rather than failing later while the agent runs.
Status CheckSections(const FieldNode& root, const bool* present) {
  for (std::size_t i = 0; i < root.members.size(); ++i) {
    const FieldNode& m = root.members[i];
    if (m.field || present[i] || (m.section && m.section->optional)) continue;
    return Status::Error(fmt::format("missing section \"{}\"", m.name));
  }
  return {};
}

Status CheckRanges(const GlobalConfig& cfg) {
  for (const Field& f : kFields) {
    const auto* at = std::get_if<At<int64_t>>(&f.at);
    if (!f.rules.non_negative || !at || *(*at)(cfg) >= 0) continue;
    return Status::Error(fmt::format("{}: must not be negative, got {}", f.key, *(*at)(cfg)));
  }
  return {};
}

// The parser's message quotes the text it last read ("...; last read:
// '"abc" x'; expected '}'"), which may be the token: only the position, the
// parser's own words and what it expected are kept.
std::string WithoutFileText(const std::string& msg) {
  static constexpr std::string_view kLastRead = "; last read: '";
  static constexpr std::string_view kExpected = "'; expected ";
  // The parser's names of what it expected; the quoted text may itself hold
  // "'; expected ", so the clause counts only when the message ends in one.
  static constexpr std::string_view kWhat[] = {"true literal",
                                               "false literal",
                                               "null literal",
                                               "string literal",
                                               "number literal",
                                               "end of input",
                                               "'['",
                                               "'{'",
                                               "']'",
                                               "'}'",
                                               "':'",
                                               "','",
                                               "'[', '{', or a literal"};
  const auto at = msg.find(kLastRead);
  if (at == std::string::npos) return msg;
  std::string out = msg.substr(0, at);
  const auto exp = msg.rfind(kExpected);
  if (exp == std::string::npos || exp < at + kLastRead.size()) return out;
  const std::string_view what = std::string_view(msg).substr(exp + kExpected.size());
  for (std::string_view w : kWhat) {
    if (what == w) return out + msg.substr(exp + 1);
  }
  return out;
}

}  // namespace

common::Result<GlobalConfig> ParseConfig(std::string_view json_text, std::vector<std::string>* unknown_keys) {
  auto parsed = common::json::Parse(json_text);
  if (!parsed) return Status::Error(WithoutFileText(parsed.error()));
  const Value& root = *parsed;
  if (!root.is_object()) {
    return Status::Error(fmt::format("expected object, got {}", common::json::TypeName(root)));
  }
  GlobalConfig cfg;
  const FieldNode& tree = FieldTree();
  auto present = std::make_unique<bool[]>(tree.members.size());
  if (auto st = ReaderFor(tree, "", &cfg, unknown_keys, present.get()).Decode(root); !st)
    return common::Failure(st.error());
  if (auto st = CheckSections(tree, present.get()); !st) return common::Failure(st.error());
  if (auto st = CheckRanges(cfg); !st) return common::Failure(st.error());
  return cfg;
}

}  // namespace agent::config
