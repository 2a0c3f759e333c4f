// Single-pass reader of the usual update body: a list of numeric values with
// plain members. It builds no document and declines anything unusual, which
// the two-stage reader then decides, so both give the same answers.
#pragma once

#include <optional>
#include <string_view>

#include "agent/model/metric_value.h"

namespace agent::http {

// The values of `body` when it is a well-formed list (or null) of objects (or
// nulls) whose members the two-stage reader would accept as numeric values;
// nullopt when the body holds anything else: a fault, a text Value, escapes it
// does not handle, a nested value under an unknown member, bytes that are not
// UTF-8, a member name that only folds to a field beyond ASCII.
std::optional<model::MetricList> DecodeNumericPushFast(std::string_view body);

}  // namespace agent::http
