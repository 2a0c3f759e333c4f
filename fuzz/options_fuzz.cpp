// Arbitrary argument vectors through the option parser: split the input at
// NUL bytes into arguments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "corvane/common/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string cur;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(data[i]));
    }
  }
  // No NUL ends the last argument, so it is added here: empty input gives one empty argument, and
  // an input ending in NUL gives an empty last one.
  args.push_back(cur);
  corvane::common::OptionSet set("agent");
  // The options are registered before Parse, and the returned pointers are read after it whatever
  // the outcome.
  std::string* c = set.String("c", "/etc/cfg.json", "configuration file, json format");
  bool* v = set.Bool("v", false, "show version");
  bool* u = set.Bool("u", false, "upload data");
  std::string* d = set.String("d", "", "post data");
  auto r = set.Parse(args);
  if (r.outcome != corvane::common::OptionSet::Outcome::kOk) (void)set.Usage();
  (void)c->size();
  (void)d->size();
  (void)(*v || *u);
  return 0;
}
