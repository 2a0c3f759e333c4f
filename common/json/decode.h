// Decoding JSON into plain records: members match fields by exact name or,
// failing that, without regard to letter case; unknown members are ignored;
// null leaves a field as it was; a value of the wrong type fails the whole
// decode with an error naming the field by its path ("package.size: ...").
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/base/result.h"

namespace common::json {

// Object members as a list in file order with duplicates kept, so members are
// applied one after another as a streaming reader would: a later member that
// matches the same field wins, and two objects for one field both apply.
template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
struct MemberList : nlohmann::ordered_map<Key, T, IgnoredLess, Allocator> {
  using Base = nlohmann::ordered_map<Key, T, IgnoredLess, Allocator>;
  using Base::Base;
  // The parser inserts each member through operator[]; always append.
  T& operator[](const Key& key) {
    this->emplace_back(key, T{});
    return this->back().second;
  }
};

using Value = nlohmann::basic_json<MemberList>;

// Parses one JSON text. Bytes that are not valid UTF-8 read as U+FFFD; the
// error is the parser's message ("parse error at line 1, column 3: ...").
common::Result<Value> Parse(std::string_view text);

// JSON type of `v` for error texts: string, number, bool, array, object, null.
std::string_view TypeName(const Value& v);
// "parent.name", or "name" at the top.
std::string JoinPath(std::string_view parent, std::string_view name);
// True when `key` equals `field` without regard to letter case. Besides ASCII
// letters, the Kelvin sign and the long s fold to k and s.
bool EqualFold(std::string_view key, std::string_view field);

// Single-value decoders; `path` names the field in the error. A null value
// leaves `out` untouched, except for lists, which it empties.
common::Status DecodeText(const Value& v, const std::string& path, std::string* out);
common::Status DecodeBool(const Value& v, const std::string& path, bool* out);
common::Status DecodeInt64(const Value& v, const std::string& path, int64_t* out);
common::Status DecodeInt32(const Value& v, const std::string& path, int32_t* out);
common::Status DecodeDouble(const Value& v, const std::string& path, double* out);
common::Status DecodeTextList(const Value& v, const std::string& path, std::vector<std::string>* out);

// Field table of one object. Register the fields, then Decode.
class ObjectReader {
 public:
  // Receives a nested object (never null) and its path.
  using ObjectFn = std::function<common::Status(const Value& object, const std::string& path)>;

  explicit ObjectReader(std::string path = "") : path_(std::move(path)) {}

  ObjectReader& Text(std::string name, std::string* out) { return Add(std::move(name), out); }
  ObjectReader& Bool(std::string name, bool* out) { return Add(std::move(name), out); }
  ObjectReader& Int64(std::string name, int64_t* out) { return Add(std::move(name), out); }
  ObjectReader& Int32(std::string name, int32_t* out) { return Add(std::move(name), out); }
  ObjectReader& Double(std::string name, double* out) { return Add(std::move(name), out); }
  ObjectReader& TextList(std::string name, std::vector<std::string>* out) { return Add(std::move(name), out); }
  // A nested object. `present`, when given, is set by an object and cleared
  // by null, as for a field held by reference.
  ObjectReader& Object(std::string name, ObjectFn decode, bool* present = nullptr) {
    return Add(std::move(name), Nested{std::move(decode), present});
  }
  // Members that match no field are still skipped; with a sink their paths
  // ("transfer.queue_len") are appended to it, so typos can be reported.
  ObjectReader& ReportUnknown(std::vector<std::string>* sink) {
    unknown_ = sink;
    return *this;
  }

  // Applies the members of `v` in file order. `v` must be an object or null
  // (null changes nothing).
  common::Status Decode(const Value& v) const;

 private:
  struct Nested {
    ObjectFn decode;
    bool* present;
  };
  using Target = std::variant<std::string*, bool*, int64_t*, int32_t*, double*, std::vector<std::string>*, Nested>;
  struct Field {
    std::string name;
    Target target;
  };

  ObjectReader& Add(std::string name, Target target) {
    fields_.push_back(Field{std::move(name), std::move(target)});
    return *this;
  }
  const Field* Find(std::string_view key) const;
  common::Status Apply(const Field& field, const Value& v) const;

  std::string path_;
  std::vector<Field> fields_;
  std::vector<std::string>* unknown_ = nullptr;
};

}  // namespace common::json
