#include <fmt/format.h>

#include <string>
#include <string_view>

#include "agent/config/config.h"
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

Status DecodeBlackWhiteList(const Value& v, const std::string& path, BlackWhiteList* l, Unknown unknown) {
  return Reader(path, unknown).TextList("whitelist", &l->whitelist).TextList("blacklist", &l->blacklist).Decode(v);
}

ObjectReader::ObjectFn ListField(BlackWhiteList* l, Unknown unknown) {
  return [l, unknown](const Value& v, const std::string& path) { return DecodeBlackWhiteList(v, path, l, unknown); };
}

Status DecodeCollector(const Value& v, const std::string& path, CollectorConfig* c, Unknown unknown) {
  return Reader(path, unknown)
      .TextList("ifaceprefix", &c->ifaceprefix)
      .TextList("disabled", &c->disabled)
      .Object("diskstats",
              [c, unknown](const Value& d, const std::string& p) {
                return Reader(p, unknown).Object("deviceName", ListField(&c->diskstats.deviceName, unknown)).Decode(d);
              })
      .Object("filesys",
              [c, unknown](const Value& f, const std::string& p) {
                return Reader(p, unknown)
                    .Object("fileSystem", ListField(&c->filesys.fileSystem, unknown))
                    .Object("mountDevice", ListField(&c->filesys.mountDevice, unknown))
                    .Object("mountPoint", ListField(&c->filesys.mountPoint, unknown))
                    .Decode(f);
              })
      .Decode(v);
}

// One top-level section: its name, whether the file gave an object for it,
// and how to decode it.
struct Section {
  const char* name;
  bool present = false;
  std::function<void(ObjectReader&, bool*)> add;
};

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
  auto section = [&](const char* name, std::function<Status(const Value&, const std::string&)> decode) {
    return Section{name, false, [name, decode](ObjectReader& r, bool* present) { r.Object(name, decode, present); }};
  };
  Section sections[] = {
      section("plugin",
              [&](const Value& v, const std::string& p) {
                return Reader(p, unknown_keys).Text("dir", &cfg.plugin.dir).Text("wget", &cfg.plugin.wget).Decode(v);
              }),
      section("heartbeat",
              [&](const Value& v, const std::string& p) {
                auto& h = cfg.heartbeat;
                return Reader(p, unknown_keys)
                    .Text("addr", &h.addr)
                    .Text("ns", &h.ns)
                    .Bool("enabled", &h.enabled)
                    .Int64("interval", &h.interval)
                    .Int64("timeout", &h.timeout)
                    .Int64("alive_interval", &h.alive_interval)
                    .Int64("conf_interval", &h.conf_interval)
                    .Decode(v);
              }),
      section("transfer",
              [&](const Value& v, const std::string& p) {
                auto& t = cfg.transfer;
                return Reader(p, unknown_keys)
                    .Text("addr", &t.addr)
                    .Text("ns", &t.ns)
                    .Text("gray", &t.gray)
                    .Bool("enabled", &t.enabled)
                    .Int64("interval", &t.interval)
                    .Int64("timeout", &t.timeout)
                    .Text("token", &t.token)
                    .Decode(v);
              }),
      section("interval",
              [&](const Value& v, const std::string& p) {
                auto& i = cfg.interval;
                return Reader(p, unknown_keys)
                    .Int64("cpu", &i.cpu)
                    .Int64("net", &i.net)
                    .Int64("mem", &i.mem)
                    .Int64("load", &i.load)
                    .Int64("diskio", &i.diskio)
                    .Int64("agent", &i.agent)
                    .Decode(v);
              }),
      section("log",
              [&](const Value& v, const std::string& p) {
                auto& l = cfg.log;
                return Reader(p, unknown_keys)
                    .Text("logdir", &l.logdir)
                    .Text("logprefix", &l.logprefix)
                    .Text("logsuffix", &l.logsuffix)
                    .Int64("logsize", &l.logsize)
                    .Int64("logtotalsize", &l.logtotalsize)
                    .Text("loglevel", &l.loglevel)
                    .Int64("logretention", &l.logretention)
                    .Decode(v);
              }),
      section("limit",
              [&](const Value& v, const std::string& p) {
                return Reader(p, unknown_keys)
                    .Double("cpu", &cfg.limit.cpu)
                    .Int32("memory", &cfg.limit.memory)
                    .Decode(v);
              }),
      section("collector",
              [&](const Value& v, const std::string& p) {
                return DecodeCollector(v, p, &cfg.collector, unknown_keys);
              }),
      section("http",
              [&](const Value& v, const std::string& p) {
                return Reader(p, unknown_keys)
                    .Bool("enabled", &cfg.http.enabled)
                    .Int64("listen_port", &cfg.http.listen_port)
                    .Bool("remote_admin", &cfg.http.remote_admin)
                    .Decode(v);
              }),
      section("package",
              [&](const Value& v, const std::string& p) {
                auto& k = cfg.package;
                return Reader(p, unknown_keys)
                    .Int64("size", &k.size)
                    .Int64("frequency", &k.frequency)
                    .Int64("queuelen", &k.queuelen)
                    .Decode(v);
              }),
      section("resend",
              [&](const Value& v, const std::string& p) {
                auto& r = cfg.resend;
                return Reader(p, unknown_keys)
                    .Bool("enabled", &r.enabled)
                    .Int64("splittime", &r.splittime)
                    .Int64("retentiontime", &r.retentiontime)
                    .Text("datadir", &r.datadir)
                    .Text("datadirgray", &r.datadirgray)
                    .Double("max_mb", &r.max_mb)
                    .Decode(v);
              }),
  };

  ObjectReader root_reader;
  root_reader.ReportUnknown(unknown_keys);
  root_reader.Text("ip", &cfg.ip).Text("zk", &cfg.zk);
  for (Section& s : sections) s.add(root_reader, &s.present);
  // Optional: files written before the kernel-log setting existed keep working.
  root_reader.Object("klog", [&](const Value& v, const std::string& p) {
    return Reader(p, unknown_keys).Text("file", &cfg.klog.file).Decode(v);
  });
  if (auto st = root_reader.Decode(root); !st) return common::Failure(st.error());

  // Every reader takes its section for granted, so a file without one is
  // refused here rather than failing later while the agent runs.
  for (const Section& s : sections) {
    if (!s.present) {
      return Status::Error(fmt::format("missing section \"{}\"", s.name));
    }
  }
  if (cfg.package.queuelen < 0) {
    return Status::Error(fmt::format("package.queuelen: must not be negative, got {}", cfg.package.queuelen));
  }
  return cfg;
}

}  // namespace agent::config
