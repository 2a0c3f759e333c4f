/*
 * Decodes a JSON list into numeric or text metric values and reports which of the two it was.
 * DecodePushBody parses the body once and runs DecodeList over the document as numeric values;
 * only when the first fault is a text Value does it run again with text records. A single Fault is
 * passed by pointer through all the decoding steps and keeps the earliest problem, which then
 * selects the outcome.
 */
#include "agent/http/push_decode.h"

#include <array>
#include <memory>

#include "common/json/decode.h"
#include "common/json/utf8.h"

namespace agent::http {
namespace {

using common::json::Value;

// kTextValue has its own kind because it is the one fault that leads to a second reading.
enum class Fault { kNone, kTextValue, kOther };

// Members match by exact name first, then without regard to case.
template <size_t N>
int FieldIndex(const std::array<const char*, N>& fields, const std::string& key) {
  // All names are tried exactly before any is tried without case. The callers ignore a member for
  // which this gives -1.
  for (size_t i = 0; i < N; ++i) {
    if (key == fields[i]) return static_cast<int>(i);
  }
  for (size_t i = 0; i < N; ++i) {
    if (common::json::EqualFold(key, fields[i])) return static_cast<int>(i);
  }
  return -1;
}

// Decoding goes on past a type fault, as the first fault met decides.
void Note(Fault* first, Fault f) {
  // Once set, the fault is not overwritten, so the order of members and entries in the body
  // matters.
  if (*first == Fault::kNone) *first = f;
}

void Check(Fault* first, const common::Status& st) {
  if (!st.ok()) Note(first, Fault::kOther);
}

// The switch in DecodeShared and the `index` tests use these places as numbers, so a name may not
// be moved without changing them too.
constexpr std::array<const char*, 7> kNumericFields = {"Metric",    "Endpoint",   "Tags",     "Value",
                                                       "Timestamp", "MetricType", "Frequency"};
constexpr std::array<const char*, 5> kTextFields = {"Metric", "Endpoint", "Tags", "Value", "Timestamp"};

// The members both records have, at the same places of both field lists;
// false when `index` is not one of them.
template <typename Record>
bool DecodeShared(int index, const Value& m, Record* v, Fault* first) {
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

void DecodeNumeric(const Value& e, funcs::MetricValue* v, Fault* first) {
  for (auto it = e.begin(); it != e.end(); ++it) {
    const Value& m = it.value();
    const int index = FieldIndex(kNumericFields, it.key());
    if (DecodeShared(index, m, v, first)) continue;
    if (index == 3) {
      // Tested before the number decoder is called, so that a text Value is noted as such and not
      // as a general fault.
      if (m.is_string()) {
        Note(first, Fault::kTextValue);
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

void DecodeText(const Value& e, grpc::StringMetricValue* v, Fault* first) {
  for (auto it = e.begin(); it != e.end(); ++it) {
    const Value& m = it.value();
    const int index = FieldIndex(kTextFields, it.key());
    if (DecodeShared(index, m, v, first)) continue;
    if (index == 3) Check(first, common::json::DecodeText(m, "Value", &v->Value));
  }
}

// Decodes every entry of `root` with `one`; a null list is an empty one.
template <typename T, typename Fn>
Fault DecodeList(const Value& root, std::vector<T>* out, Fn one) {
  if (root.is_null()) return Fault::kNone;
  // A root that is neither null nor a list is a fault at once, and `out` stays untouched.
  if (!root.is_array()) return Fault::kOther;
  Fault first = Fault::kNone;
  for (const Value& e : root) {
    T item = one.make();
    if (e.is_object()) {
      one.decode(e, item, &first);
    } else if (!e.is_null()) {
      Note(&first, Fault::kOther);
    }
    // Null and faulty entries add an item too, so positions in `out` match those in the body; the
    // caller clears the list after a fault.
    out->push_back(std::move(item));
  }
  return first;
}

// NumericEntry and TextEntry give DecodeList the two operations it needs, which lets one loop
// serve both a list of pointers and a list of plain records.
struct NumericEntry {
  funcs::MetricValuePtr make() const { return std::make_shared<funcs::MetricValue>(); }
  void decode(const Value& e, funcs::MetricValuePtr& v, Fault* f) const { DecodeNumeric(e, v.get(), f); }
};
struct TextEntry {
  grpc::StringMetricValue make() const { return {}; }
  void decode(const Value& e, grpc::StringMetricValue& v, Fault* f) const { DecodeText(e, &v, f); }
};

}  // namespace

PushBody DecodePushBody(std::string_view body) {
  PushBody out;
  auto parsed = common::json::Parse(body);
  if (!parsed) return out;  // kBadType
  const Fault numeric = DecodeList(*parsed, &out.numeric, NumericEntry{});
  if (numeric == Fault::kNone) {
    out.outcome = PushBody::Outcome::kNumeric;
    return out;
  }
  // The numeric reading may have stored items before or after its fault; they are dropped so that
  // only the list named by the outcome has content.
  out.numeric.clear();
  if (numeric == Fault::kOther) return out;
  // For [{"Value":"up"}, 7] the numeric reading stops being usable at the text Value, and this one
  // faults on the 7, so the outcome is kMixedValues. With the 7 first, the line above has already
  // returned kBadType.
  const Fault text = DecodeList(*parsed, &out.text, TextEntry{});
  if (text != Fault::kNone) {
    out.text.clear();
    out.outcome = PushBody::Outcome::kMixedValues;
    return out;
  }
  out.outcome = PushBody::Outcome::kText;
  return out;
}

bool IsValidUtf8(std::string_view s) {
  while (!s.empty()) {
    // A count of 0 on non-empty input means that no valid sequence starts here. Any other count
    // shortens `s`, so the loop ends.
    const std::size_t n = common::json::ValidUtf8Prefix(s);
    if (n == 0) return false;
    s.remove_prefix(n);
  }
  return true;
}

}  // namespace agent::http
