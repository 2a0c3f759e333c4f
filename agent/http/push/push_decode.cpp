/*
 * Turns a request body into metric values for the update and upload routes. DecodePushBody tries
 * the single-pass reader and falls back to DecodePushBodyTwoStage, which parses a document, reads
 * it as numeric values and, if the first fault was a text Value, reads it again as text values.
 * DecodeList drives both readings through a small entry type that makes and fills one record, and
 * a FirstFault passed down the calls collects the result. DecodeUploadBody uses the same numeric
 * reading but has no text one.
 */
#include "agent/http/push/push_decode.h"

#include <array>
#include <memory>

#include "agent/http/push/push_fast_decode.h"
#include "common/json/decode.h"
#include "common/json/utf8.h"

namespace agent::http {
namespace {

using common::json::Value;

// kTextValue is kept apart from the other faults because it alone makes a second reading as text
// worthwhile.
enum class Fault { kNone, kTextValue, kOther };

// Members match by exact name first, then without regard to case.
template <size_t N>
int FieldIndex(const std::array<const char*, N>& fields, const std::string& key) {
  // The result is a place in `fields` that callers branch on. An unknown name gives -1, which
  // matches no branch, so such members are ignored without a fault.
  for (size_t i = 0; i < N; ++i) {
    if (key == fields[i]) return static_cast<int>(i);
  }
  for (size_t i = 0; i < N; ++i) {
    if (common::json::EqualFold(key, fields[i])) return static_cast<int>(i);
  }
  return -1;
}

// Decoding goes on past a type fault, as the first fault met decides.
struct FirstFault {
  Fault kind = Fault::kNone;
  std::string text;
  bool operator==(Fault f) const { return kind == f; }
};

// Later faults are dropped, so both the kind and the message belong to the earliest one in
// document order.
void Note(FirstFault* first, Fault f, std::string_view text) {
  if (first->kind != Fault::kNone) return;
  first->kind = f;
  first->text = text;
}

void Check(FirstFault* first, const common::Status& st) {
  if (!st.ok()) Note(first, Fault::kOther, st.error());
}

// The order is part of the code: DecodeShared and the `index` tests refer to these places by
// number. The first five names must stay aligned with kTextFields.
constexpr std::array<const char*, 7> kNumericFields = {"Metric",    "Endpoint",   "Tags",     "Value",
                                                       "Timestamp", "MetricType", "Frequency"};
constexpr std::array<const char*, 5> kTextFields = {"Metric", "Endpoint", "Tags", "Value", "Timestamp"};

// The members both records have, at the same places of both field lists;
// false when `index` is not one of them.
template <typename Record>
bool DecodeShared(int index, const Value& m, Record* v, FirstFault* first) {
  // Place 3 is left to the callers, since Value is a number in one record and text in the other.
  switch (index) {
    case 0:
      Check(first, common::json::DecodeText(m, "Metric", &v->Metric));
      return true;
    case 1:
      Check(first, common::json::DecodeText(m, "Endpoint", &v->Endpoint));
      return true;
    case 2:
      Check(first, common::json::DecodeText(m, "Tags", &v->Tags));
      return true;
    case 4:
      Check(first, common::json::DecodeInt64(m, "Timestamp", &v->Timestamp));
      return true;
    default:
      return false;
  }
}

void DecodeNumeric(const Value& e, model::MetricValue* v, FirstFault* first) {
  for (auto it = e.begin(); it != e.end(); ++it) {
    const Value& m = it.value();
    const int index = FieldIndex(kNumericFields, it.key());
    if (DecodeShared(index, m, v, first)) continue;
    if (index == 3) {
      // A text Value is recognised before DecodeDouble sees it; otherwise it would be noted as
      // kOther or not at all, and the text reading would not be tried.
      if (m.is_string()) {
        Note(first, Fault::kTextValue, "Value: a text value where a number is expected");
      } else {
        Check(first, common::json::DecodeDouble(m, "Value", &v->Value));
      }
    } else if (index == 5) {
      Check(first, common::json::DecodeText(m, "MetricType", &v->MetricType));
    } else if (index == 6) {
      Check(first, common::json::DecodeInt64(m, "Frequency", &v->Frequency));
    }
  }
}

void DecodeText(const Value& e, model::StringMetricValue* v, FirstFault* first) {
  for (auto it = e.begin(); it != e.end(); ++it) {
    const Value& m = it.value();
    const int index = FieldIndex(kTextFields, it.key());
    if (DecodeShared(index, m, v, first)) continue;
    if (index == 3) Check(first, common::json::DecodeText(m, "Value", &v->Value));
  }
}

// Decodes every entry of `root` with `one`; a null list is an empty one.
template <typename T, typename Fn>
FirstFault DecodeList(const Value& root, std::vector<T>* out, Fn one) {
  FirstFault first;
  if (root.is_null()) return first;
  if (!root.is_array()) {
    Note(&first, Fault::kOther, std::string("a list expected, not ") + std::string(common::json::TypeName(root)));
    return first;
  }
  for (const Value& e : root) {
    // The record is made before the entry is looked at, so a null entry still yields one, and a
    // numeric list holds no null pointers.
    T item = one.make();
    if (e.is_object()) {
      one.decode(e, item, &first);
    } else if (!e.is_null()) {
      Note(&first, Fault::kOther, std::string("a value expected, not ") + std::string(common::json::TypeName(e)));
    }
    // The item is added even after a fault, so on a fault the caller has to discard the list.
    out->push_back(std::move(item));
  }
  return first;
}

struct NumericEntry {
  model::MetricValuePtr make() const { return std::make_shared<model::MetricValue>(); }
  void decode(const Value& e, model::MetricValuePtr& v, FirstFault* f) const { DecodeNumeric(e, v.get(), f); }
};
struct TextEntry {
  model::StringMetricValue make() const { return {}; }
  void decode(const Value& e, model::StringMetricValue& v, FirstFault* f) const { DecodeText(e, &v, f); }
};

}  // namespace

PushBody DecodePushBody(std::string_view body) {
  // No result means only that the fast reader declined, not that the body is bad. An empty list is
  // still a result, so "[]" ends here as numeric.
  if (auto fast = DecodeNumericPushFast(body)) {
    PushBody out;
    out.outcome = PushBody::Outcome::kNumeric;
    out.numeric = std::move(*fast);
    return out;
  }
  return DecodePushBodyTwoStage(body);
}

PushBody DecodePushBodyTwoStage(std::string_view body) {
  PushBody out;
  auto parsed = common::json::Parse(body);
  if (!parsed) return out;  // kBadType
  const FirstFault numeric = DecodeList(*parsed, &out.numeric, NumericEntry{});
  if (numeric == Fault::kNone) {
    out.outcome = PushBody::Outcome::kNumeric;
    return out;
  }
  out.numeric.clear();
  // The outcome still has its default, kBadType. The order of entries decides: [5, {"Value":"up"}]
  // meets the 5 first and ends here, while [{"Value":"up"}, 5] goes on to the text reading, faults
  // there on the 5 and becomes kMixedValues.
  if (numeric == Fault::kOther) return out;
  const FirstFault text = DecodeList(*parsed, &out.text, TextEntry{});
  if (!(text == Fault::kNone)) {
    out.text.clear();
    out.outcome = PushBody::Outcome::kMixedValues;
    return out;
  }
  out.outcome = PushBody::Outcome::kText;
  return out;
}

common::Result<model::UploadRequest> DecodeUploadBody(std::string_view body) {
  auto parsed = common::json::Parse(body);
  if (!parsed) return common::Result<model::UploadRequest>::Error(parsed.error());
  const Value& root = *parsed;
  model::UploadRequest req;
  // A body of just null is accepted as an empty request.
  if (root.is_null()) return req;
  if (!root.is_object()) {
    return common::Result<model::UploadRequest>::Error(std::string("an object expected, not ") +
                                                       std::string(common::json::TypeName(root)));
  }
  constexpr std::array<const char*, 4> kFields = {"SessionId", "Ip", "MetricValues", "Token"};
  FirstFault first;
  for (auto it = root.begin(); it != root.end(); ++it) {
    const Value& m = it.value();
    switch (FieldIndex(kFields, it.key())) {
      case 0:
        Check(&first, common::json::DecodeText(m, "SessionId", &req.SessionId));
        break;
      case 1:
        Check(&first, common::json::DecodeText(m, "Ip", &req.Ip));
        break;
      case 2: {
        // A later MetricValues member replaces an earlier one.
        req.MetricValues.clear();
        // Faults of a replaced list stay noted in `first`, so they still fail the body.
        const FirstFault values = DecodeList(m, &req.MetricValues, NumericEntry{});
        // A text Value becomes an ordinary fault here, as an upload carries numeric values only.
        if (!(values == Fault::kNone)) Note(&first, Fault::kOther, "MetricValues: " + values.text);
        break;
      }
      case 3:
        Check(&first, common::json::DecodeText(m, "Token", &req.Token));
        break;
      default:
        break;
    }
  }
  if (!(first == Fault::kNone)) return common::Result<model::UploadRequest>::Error(first.text);
  return req;
}

bool IsValidUtf8(std::string_view s) {
  for (;;) {
    // Runs of ASCII are skipped first and only the rest goes to the UTF-8 check. Each turn that
    // does not return removes at least one byte, so the loop ends; empty input is valid.
    s.remove_prefix(common::json::AsciiPrefix(s));
    if (s.empty()) return true;
    const std::size_t n = common::json::ValidUtf8Prefix(s);
    if (n == 0) return false;
    s.remove_prefix(n);
  }
}

}  // namespace agent::http
