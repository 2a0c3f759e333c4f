// The profiler routes under /debug/pprof/, in the forms the pprof tool reads.
#include <httplib.h>

#include <array>
#include <charconv>
#include <optional>
#include <string>

#include "agent/http/inspect/profiler.h"
#include "agent/http/inspect/inspect_routes.h"
#include "common/file/file.h"

namespace agent::http {
namespace {

constexpr const char* kPrefix = "/debug/pprof/";
constexpr std::chrono::seconds kDefaultProfile{30};

// A row for the index page only. The routes are registered separately in AddProfilerRoutes, so a
// new profile needs an entry in both places.
struct Offered {
  const char* name;
  const char* what;
};
constexpr std::array<Offered, 5> kOffered = {{
    {"cmdline", "the agent's command line, arguments separated by NUL bytes"},
    {"goroutine", "the agent's threads: id, name and state"},
    {"heap", "a sample of live heap allocations (needs the sampling allocator, see the route)"},
    {"profile", "CPU profile; ?seconds=N (default 30, at most 300), one at a time"},
    {"symbol", "GET: symbol count; POST addresses joined by '+': their function names"},
}};
// Read twice: the index lists these names, and AddProfilerRoutes gives each a route that answers
// 404 with an explanation.
constexpr std::array<const char*, 5> kNotOffered = {"allocs", "block", "mutex", "threadcreate", "trace"};

void Text(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, kTextType);
}

void PprofIndex(const httplib::Request&, httplib::Response& res) {
  std::string body = "/debug/pprof/\n\nprofiles offered:\n";
  for (const auto& o : kOffered) body += std::string("  ") + o.name + ": " + o.what + "\n";
  body += "\nnot offered:";
  for (const char* n : kNotOffered) body += std::string(" ") + n;
  body += "\n\nexample: google-pprof -top http://127.0.0.1:PORT/debug/pprof/profile?seconds=5\n";
  Text(res, 200, body);
}

// The profile holds the one slot and a connection thread for its length.
constexpr int64_t kLongestProfile = 300;

// The requested length: 30 s when `seconds` is absent or not a positive whole
// number, nothing when it asks for more than the longest profile.
std::optional<std::chrono::seconds> ProfileLength(const httplib::Request& req) {
  // An absent parameter reads as empty text, which from_chars rejects as no number, so it ends in
  // the default below.
  const std::string v = req.get_param_value("seconds");
  int64_t n = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // Parsing must consume the whole value: "5s" stops at the 's' and gets the default, not 5
  // seconds.
  if (end != v.data() + v.size()) return kDefaultProfile;
  // A number too large for 64 bits is still a request for too long a profile, so it is refused
  // like 301 is. A hugely negative one goes on to the default, like -1. This test must come before
  // the next, which would turn both into the default.
  if (ec == std::errc::result_out_of_range && !v.empty() && v[0] != '-') return std::nullopt;
  if (ec != std::errc() || n <= 0) return kDefaultProfile;
  if (n > kLongestProfile) return std::nullopt;
  return std::chrono::seconds(n);
}

void Profile(const httplib::Request& req, httplib::Response& res) {
  const auto length = ProfileLength(req);
  if (!length) {
    return Text(res, 400,
                "seconds must be at most " + std::to_string(kLongestProfile) + " (a CPU profile of up to " +
                    std::to_string(kLongestProfile / 60) + " minutes)\n");
  }
  // The slot object holds no state of its own; the flag behind it is process-wide, so a fresh
  // object per request still excludes other requests.
  CpuProfileSlot slot;
  // A second request is refused at once instead of waiting, which could tie up its connection
  // thread for minutes.
  if (!slot.TryAcquire()) {
    return Text(res, 409, "a CPU profile is already being taken; ask again when it has finished\n");
  }
  auto profile = TakeCpuProfile(*length);
  // Nothing releases the slot automatically. It is given back before the result is checked, so a
  // failed profile frees it too; a return added above this line would have to release it itself.
  slot.Release();
  if (!profile) return Text(res, 500, profile.error() + "\n");
  res.set_header("Content-Disposition", "attachment; filename=\"profile\"");
  res.set_content(std::move(*profile), "application/octet-stream");
}

void Heap(const httplib::Request&, httplib::Response& res) {
  auto sample = HeapSample();
  if (!sample) return Text(res, 404, kHeapSampleHint);
  res.set_header("Content-Disposition", "attachment; filename=\"heap\"");
  res.set_content(std::move(*sample), "application/octet-stream");
}

void Cmdline(const httplib::Request&, httplib::Response& res) {
  auto read = common::file::ToString("/proc/self/cmdline");
  std::string args = read ? std::move(*read) : std::string();
  // The kernel ends each argument with a NUL. Dropping just the last one turns "a\0b\0" into
  // "a\0b", leaving NULs purely as separators.
  if (!args.empty() && args.back() == '\0') args.pop_back();
  Text(res, 200, args);
}

void Threads(const httplib::Request&, httplib::Response& res) { Text(res, 200, ThreadList()); }

// Not a real count: the pprof tool only looks at whether it is zero, and any other number tells it
// that it may post addresses here.
void SymbolCount(const httplib::Request&, httplib::Response& res) { Text(res, 200, "num_symbols: 1\n"); }

// Body: addresses in hexadecimal joined by '+'; one "0x<addr>\t<name>" line
// for each address that has a name.
void SymbolLookup(const httplib::Request& req, httplib::Response& res) {
  std::string out;
  std::string_view rest = req.body;
  while (!rest.empty()) {
    const auto plus = rest.find('+');
    std::string_view word = rest.substr(0, plus);
    // The rest is advanced before the word is examined, so the `continue` below cannot loop
    // forever on a bad word. Without a further '+', the rest becomes empty and this is the last
    // round.
    rest = plus == std::string_view::npos ? std::string_view() : rest.substr(plus + 1);
    while (!word.empty() && (word.back() == '\n' || word.back() == '\r' || word.back() == ' ')) word.remove_suffix(1);
    // from_chars does not accept a 0x prefix in base 16: it would read "0x4f" as 0 and stop at the
    // 'x'.
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) word.remove_prefix(2);
    uintptr_t addr = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), addr, 16);
    // An empty or malformed word is skipped without an error, and the remaining addresses are
    // still answered.
    if (ec != std::errc() || end != word.data() + word.size()) continue;
    if (auto name = SymbolAt(addr)) {
      char hex[2 + 16 + 1];
      const auto [p, e] = std::to_chars(hex, hex + sizeof hex, addr, 16);
      // to_chars writes no terminating NUL, hence the explicit end p. The address is written
      // afresh, not echoed: "0X00AB" comes back as "0xab".
      out += "0x" + std::string(hex, p) + "\t" + *name + "\n";
    }
  }
  Text(res, 200, out);
}

}  // namespace

// The whole group, including the routes that only answer 404, is registered with kAdmin; a route
// added here should carry it too.
void AddProfilerRoutes(Router& router) {
  const std::string p = kPrefix;
  router.Add("GET", p, PprofIndex, kAdmin);
  router.Add("GET", p + "profile", Profile, kAdmin);
  router.Add("GET", p + "heap", Heap, kAdmin);
  router.Add("GET", p + "cmdline", Cmdline, kAdmin);
  router.Add("GET", p + "goroutine", Threads, kAdmin);
  router.Add("GET", p + "symbol", SymbolCount, kAdmin);
  router.Add("POST", p + "symbol", SymbolLookup, kAdmin);
  for (const char* name : kNotOffered) {
    router.Add(
        "GET", p + name,
        [name](const httplib::Request&, httplib::Response& res) {
          Text(res, 404, std::string(name) + " profiles are not offered by this agent\n");
        },
        kAdmin);
  }
}

}  // namespace agent::http
