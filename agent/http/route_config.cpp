/*
 * Turns a configuration record into JSON text and serves that text over HTTP. ConfigJson goes
 * through the record section by section, and each nested section is finished into text by Done
 * before Raw places it in the object around it. TextList and Lists prepare the string lists the
 * same way, as ready JSON for Raw. ShowConfig calls config::Config() on each request and keeps no
 * text between requests.
 */
#include <httplib.h>

#include "agent/http/json_out.h"
#include "agent/http/routes.h"

namespace agent::http {
namespace {

// Builds a JSON array by hand: the brackets and commas come from here, the text of each item from
// AppendString. An empty list gives "[]", not null, and two items a and b give ["a","b"].
std::string TextList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    // The comma goes before each item but the first, so none is left before the closing bracket.
    if (i) out += ',';
    common::json::AppendString(&out, items[i]);
  }
  return out + "]";
}

// Both keys are written even when their lists are empty. The result is a finished object, so
// callers must pass it to Raw; Text would make it a string value.
std::string Lists(const config::BlackWhiteList& l) {
  return JsonObject().Raw("whitelist", TextList(l.whitelist)).Raw("blacklist", TextList(l.blacklist)).Done();
}

}  // namespace

// The key names are spelled out here and not derived from the record, so a field added to
// GlobalConfig stays out of the reply until a line for it is added below.
std::string ConfigJson(const config::GlobalConfig& c) {
  // These references only shorten the chain below; they point into the caller's record, while the
  // returned string holds its own text.
  const auto& h = c.heartbeat;
  const auto& t = c.transfer;
  const auto& i = c.interval;
  const auto& l = c.log;
  const auto& col = c.collector;
  const auto& r = c.resend;
  return JsonObject()
      .Text("ip", c.ip)
      .Text("zk", c.zk)
      // The record gives this section no JSON name of its own.
      .Raw("Plugin", JsonObject().Text("dir", c.plugin.dir).Text("wget", c.plugin.wget).Done())
      .Raw("heartbeat", JsonObject()
                            .Text("addr", h.addr)
                            .Text("ns", h.ns)
                            .Bool("enabled", h.enabled)
                            .Int("interval", h.interval)
                            .Int("timeout", h.timeout)
                            .Int("alive_interval", h.alive_interval)
                            .Int("conf_interval", h.conf_interval)
                            .Done())
      .Raw("transfer", JsonObject()
                           .Text("addr", t.addr)
                           .Text("ns", t.ns)
                           .Text("gray", t.gray)
                           .Bool("enabled", t.enabled)
                           .Int("interval", t.interval)
                           .Int("timeout", t.timeout)
                           // Anyone who can read this page must not learn the secret.
                           .Text("token", t.token.empty() ? "" : "******")
                           .Done())
      .Raw("interval", JsonObject()
                           .Int("cpu", i.cpu)
                           .Int("net", i.net)
                           .Int("mem", i.mem)
                           .Int("load", i.load)
                           .Int("diskio", i.diskio)
                           .Int("agent", i.agent)
                           .Done())
      .Raw("log", JsonObject()
                      .Text("logdir", l.logdir)
                      .Text("logprefix", l.logprefix)
                      .Text("logsuffix", l.logsuffix)
                      .Int("logsize", l.logsize)
                      .Int("logtotalsize", l.logtotalsize)
                      .Text("loglevel", l.loglevel)
                      .Int("logretention", l.logretention)
                      .Done())
      .Raw("limit", JsonObject().Double("cpu", c.limit.cpu).Int("memory", c.limit.memory).Done())
      .Raw("collector", JsonObject()
                            .Raw("ifaceprefix", TextList(col.ifaceprefix))
                            .Raw("disabled", TextList(col.disabled))
                            .Raw("diskstats", JsonObject().Raw("deviceName", Lists(col.diskstats.deviceName)).Done())
                            .Raw("filesys", JsonObject()
                                                .Raw("fileSystem", Lists(col.filesys.fileSystem))
                                                .Raw("mountDevice", Lists(col.filesys.mountDevice))
                                                .Raw("mountPoint", Lists(col.filesys.mountPoint))
                                                .Done())
                            .Done())
      .Raw("http", JsonObject()
                       .Bool("enabled", c.http.enabled)
                       .Int("listen_port", c.http.listen_port)
                       .Bool("remote_admin", c.http.remote_admin)
                       .Done())
      .Raw("package", JsonObject()
                          .Int("size", c.package.size)
                          .Int("frequency", c.package.frequency)
                          .Int("queuelen", c.package.queuelen)
                          .Done())
      .Raw("resend", JsonObject()
                         .Bool("enabled", r.enabled)
                         .Int("splittime", r.splittime)
                         .Int("retentiontime", r.retentiontime)
                         .Text("datadir", r.datadir)
                         .Text("datadirgray", r.datadirgray)
                         .Done())
      .Done();
}

void ShowConfig(const httplib::Request&, httplib::Response& res) {
  res.status = 200;
  // Config() is called once, so the whole reply describes one configuration object even if a
  // changed copy is published meanwhile.
  res.set_content(ConfigJson(*config::Config()), kJsonType);
}

}  // namespace agent::http
