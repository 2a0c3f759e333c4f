/*
 * Parses command-line options into values that callers reach through pointers. String and Bool
 * register an option and return the address of the value inside its options_ entry, so
 * registration must come before Parse, which rejects unknown names. Parse writes the values
 * through Set, or directly for a bare boolean, and a repeated option keeps its last value.
 * ProcessOptions wraps this for a program's start and ends the process unless parsing succeeds.
 */
#include "corvane/common/options.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace corvane::common {
namespace {

::common::Result<bool> ParseBool(const std::string& v) {
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") return false;
  return ::common::Status::Error("parse error");
}

}  // namespace

std::string* OptionSet::String(const std::string& name, const std::string& def, const std::string& usage) {
  // Registering a name again resets the same entry, so both callers then share one value.
  Option& o = options_[name];
  o = Option{false, usage, def, def, false};
  return &o.str_value;
}

bool* OptionSet::Bool(const std::string& name, bool def, const std::string& usage) {
  Option& o = options_[name];
  o = Option{true, usage, def ? "true" : "false", "", def};
  return &o.bool_value;
}

::common::Status OptionSet::Set(Option& opt, const std::string& name, const std::string& value) {
  if (!opt.is_bool) {
    opt.str_value = value;
    return {};
  }
  auto b = ParseBool(value);
  // The option keeps its earlier value when the text is not a boolean.
  if (!b) return ::common::Status::Error(fmt::format("invalid boolean value \"{}\" for -{}: parse error", value, name));
  opt.bool_value = *b;
  return {};
}

OptionSet::ParseResult OptionSet::Parse(const std::vector<std::string>& args) {
  // Set before any argument is looked at, so a failed parse also counts and ProcessOptions will
  // not run another.
  parsed_ = true;
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    // The first argument that is not an option ends parsing; a lone "-" is such an argument.
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the options
        ++i;
        break;
      }
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      // The index has not moved yet, so the rest begins with the faulty argument.
      rest_.assign(args.begin() + static_cast<long>(i), args.end());
      return {Outcome::kError, "bad flag syntax: " + arg};
    }
    ++i;
    bool has_value = false;
    std::string value;
    // Only the first '=' splits: "-a=b=c" gives the value "b=c". "-a=" gives an empty value and
    // does not take the next argument.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    auto it = options_.find(name);
    if (it == options_.end()) {
      // Reached only when the name is not registered, so a program can define its own "h" or
      // "help".
      if (name == "help" || name == "h") return {Outcome::kHelp, ""};
      return {Outcome::kError, "flag provided but not defined: -" + name};
    }
    Option& opt = it->second;
    if (opt.is_bool) {
      if (has_value) {
        if (auto st = Set(opt, name, value); !st) return {Outcome::kError, st.error()};
      } else {
        // A boolean does not take the next argument: "-v false" sets v to true, and "false" ends
        // the options.
        opt.bool_value = true;
      }
      continue;
    }
    if (!has_value) {
      if (i >= args.size()) return {Outcome::kError, "flag needs an argument: -" + name};
      // The next argument is taken whatever it looks like, even with a leading dash.
      value = args[i++];
    }
    if (auto st = Set(opt, name, value); !st) return {Outcome::kError, st.error()};
  }
  rest_.assign(args.begin() + static_cast<long>(std::min(i, args.size())), args.end());
  return {};
}

std::string OptionSet::Usage() const {
  std::string out = fmt::format("Usage of {}:\n", program_);
  for (const auto& [name, opt] : options_) {
    std::string line = "  -" + name;
    if (!opt.is_bool) line += " string";
    // One-letter booleans keep their help on the same line.
    line += (opt.is_bool && name.size() == 1) ? "\t" : "\n    \t";
    line += opt.usage;
    // Defaults of false and the empty string are not shown.
    if (opt.is_bool ? opt.def == "true" : !opt.def.empty()) {
      line += opt.is_bool ? fmt::format(" (default {})", opt.def) : fmt::format(" (default \"{}\")", opt.def);
    }
    out += line + "\n";
  }
  return out;
}

void ProcessOptions(OptionSet& set, int argc, char** argv) {
  if (set.Parsed()) return;
  // The program name is skipped only if there is one; with argc 0 the range is empty.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto r = set.Parse(args);
  if (r.outcome == OptionSet::Outcome::kOk) return;
  std::string text = r.message.empty() ? "" : r.message + "\n";
  text += set.Usage();
  std::fputs(text.c_str(), stderr);
  // A request for help also ends here with status 2; its message is empty, so only the usage is
  // printed.
  std::exit(2);
}

}  // namespace corvane::common
