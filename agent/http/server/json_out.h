// Small JSON writers for the routes' answers; strings and floats are spelled
// by the shared encoders so every route writes them alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json/encode.h"

namespace agent::http {

// An object whose members stay in the order they are added.
class JsonObject {
 public:
  // `json` is already encoded.
  JsonObject& Raw(std::string_view key, std::string_view json) {
    out_ += out_.empty() ? "{" : ",";
    common::json::AppendString(&out_, key);
    out_ += ':';
    out_ += json;
    return *this;
  }
  JsonObject& Text(std::string_view key, std::string_view v) { return Raw(key, common::json::EncodeString(v)); }
  JsonObject& Int(std::string_view key, int64_t v) { return Raw(key, std::to_string(v)); }
  JsonObject& Bool(std::string_view key, bool v) { return Raw(key, v ? "true" : "false"); }
  JsonObject& Double(std::string_view key, double v) { return Raw(key, common::json::EncodeFloat(v).value_or("null")); }
  std::string Done() const { return out_.empty() ? "{}" : out_ + "}"; }

 private:
  std::string out_;
};

}  // namespace agent::http
