// Command-line options with the conventions of a classic flag package: one or
// two dashes, "-x value" or "-x=value", booleans as "-x" or "-x=true|false",
// parsing stops at the first argument that is not an option.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/base/result.h"

namespace corvane::common {

class OptionSet {
 public:
  explicit OptionSet(std::string program) : program_(std::move(program)) {}

  // Declares options; the returned pointer stays valid for the set's life.
  std::string* String(const std::string& name, const std::string& def, const std::string& usage);
  bool* Bool(const std::string& name, bool def, const std::string& usage);

  enum class Outcome { kOk, kHelp, kError };
  struct ParseResult {
    Outcome outcome = Outcome::kOk;
    // For kError: the line naming the problem; for kHelp: empty.
    std::string message;
  };
  // Parses `args` (without the program name). The rest after the first
  // non-option argument is available through Args().
  ParseResult Parse(const std::vector<std::string>& args);
  bool Parsed() const { return parsed_; }
  const std::vector<std::string>& Args() const { return rest_; }

  // "Usage of <program>:" followed by every option's name, kind, help and
  // default, sorted by name.
  std::string Usage() const;

 private:
  struct Option {
    bool is_bool = false;
    std::string usage;
    std::string def;
    std::string str_value;
    bool bool_value = false;
  };
  ::common::Status Set(Option& opt, const std::string& name, const std::string& value);

  std::string program_;
  std::map<std::string, Option> options_;
  std::vector<std::string> rest_;
  bool parsed_ = false;
};

// Parses argv into `set` unless it was parsed already. On -h or an error it
// prints the problem and the option list to standard error and exits with 2.
void ProcessOptions(OptionSet& set, int argc, char** argv);

}  // namespace corvane::common
