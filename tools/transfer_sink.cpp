// transfer_sink: a stand-in transfer and heartbeat server for trying the agent out on one host.
// It accepts Transfer.Update, Transfer.StringUpdate and HeartBeater.HeartbeatAlive on a loopback
// address, prints one line per call and can append every accepted request as a JSON line.
// Failures and delays can be injected to watch the agent's retries and resend buffer at work.
// With --answers it answers HeartBeater.MinePlugins and HeartBeater.KernelLogConf from a JSON file
// (re-read when it changes); with --scripts it serves plugin scripts over HTTP from a directory.
// With --zk it registers itself in ZooKeeper as an ephemeral child of every --register path, so
// that agents discover it as they discover real servers; the children go when the sink stops.
#include <arpa/inet.h>
#include <google/protobuf/util/json_util.h>
#include <grpcpp/grpcpp.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "corvane/log/log.h"
#include "corvane/zookeeper/zk_conn.h"
#include "name_node.pb.h"
#include "skywatch3.grpc.pb.h"
#include "tools/sink_tls.h"

namespace {

// Settings from the command line. Zero turns off each kind of injected failure or delay, an empty
// string leaves the matching feature off, and port 0 lets the system choose a free port.
struct Options {
  std::string listen = "127.0.0.1:0";
  std::string out;
  long fail_first = 0;
  long fail_for_s = 0;
  long delay_ms = 0;
  std::string zk;
  std::vector<std::string> register_paths;
  std::string log_dir = "log";  // the ZooKeeper client's own lines
  std::string answers;          // JSON file with the MinePlugins and KernelLogConf answers
  std::string scripts;          // directory served under /plugin/
  std::string http = "127.0.0.1:0";
  sink::TlsFlags tls;
};

constexpr const char* kUsage =
    "usage: transfer_sink [--listen 127.0.0.1:PORT] [--out FILE] [--fail-first N] [--fail-for SECONDS] "
    "[--delay-ms N] [--zk 127.0.0.1:PORT[,...] --register /SERVICE/PATH ... [--log DIR]] [--answers FILE] "
    "[--scripts DIR [--http 127.0.0.1:PORT]] [--tls-cert FILE --tls-key FILE [--tls-ca FILE]]\n"
    "  --answers FILE: {\"MinePlugins\": {\"Items\": [...], \"Processes\": [...], \"Ports\": [...]},\n"
    "                   \"KernelLogConf\": {\"KlogConfs\": [...]}}, read again whenever the file changes\n"
    "  --tls-ca FILE: require client certificates signed by this CA (mutual TLS)\n";

// Accepts a whole string of decimal digits. An empty string, trailing text such as "12x", a plus
// sign, a negative number and a value too large for long all give nullopt, because from_chars must
// succeed and stop exactly at the end.
std::optional<long> ParseCount(std::string_view s) {
  long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v < 0) return std::nullopt;
  return v;
}

// Only loopback addresses: the sink is a local test aid and must never listen on the network.
bool IsLoopbackListen(const std::string& addr) {
  std::string host;
  std::string_view port;
  if (!addr.empty() && addr.front() == '[') {
    auto close = addr.find("]:");
    if (close == std::string::npos) return false;
    // For "[::1]:50051" close is 4, so the host is the three characters "::1" and the port text
    // starts at index 6.
    host = addr.substr(1, close - 1);
    port = std::string_view(addr).substr(close + 2);
    in6_addr a6{};
    // For IPv6 only ::1 passes; an IPv4 loopback address mapped into IPv6 is refused.
    if (inet_pton(AF_INET6, host.c_str(), &a6) != 1 || !IN6_IS_ADDR_LOOPBACK(&a6)) return false;
  } else {
    auto colon = addr.rfind(':');
    if (colon == std::string::npos) return false;
    host = addr.substr(0, colon);
    port = std::string_view(addr).substr(colon + 1);
    in_addr a4{};
    if (inet_pton(AF_INET, host.c_str(), &a4) != 1 || (ntohl(a4.s_addr) >> 24) != 127) return false;
  }
  auto p = ParseCount(port);
  // Port 0 is allowed and means that the system picks one; negative values were already refused by
  // ParseCount.
  return p && *p <= 65535;
}

// Reads the arguments as flag and value pairs. Any mistake gives nullopt, on which main prints the
// usage text. A repeated flag overwrites the earlier value, except --register, which collects its
// paths.
std::optional<Options> ParseArgs(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Each flag needs a value, so a lone last argument such as "--help" also ends in the usage
    // text.
    if (i + 1 >= argc) return std::nullopt;
    std::string_view val = argv[++i];
    if (arg == "--listen") {
      o.listen = val;
    } else if (arg == "--out") {
      o.out = val;
    } else if (arg == "--zk") {
      o.zk = val;
    } else if (arg == "--log") {
      if (val.empty()) return std::nullopt;
      o.log_dir = val;
    } else if (arg == "--answers") {
      o.answers = val;
    } else if (arg == "--scripts") {
      o.scripts = val;
    } else if (arg == "--http") {
      o.http = val;
    } else if (arg == "--tls-cert" || arg == "--tls-key" || arg == "--tls-ca") {
      (arg == "--tls-cert" ? o.tls.cert : arg == "--tls-key" ? o.tls.key : o.tls.ca) = val;
    } else if (arg == "--register") {
      // Register appends "/" and the address to this path, so a trailing slash would give an empty
      // path component. The root "/" is refused by the same test. The empty check comes first
      // because front() and back() need a character.
      if (val.empty() || val.front() != '/' || val.back() == '/') return std::nullopt;
      o.register_paths.emplace_back(val);
    } else {
      // The remaining flags all take a count, so the value is parsed before the name is known; an
      // unknown flag is refused either way.
      auto n = ParseCount(val);
      if (!n) return std::nullopt;
      if (arg == "--fail-first") {
        o.fail_first = *n;
      } else if (arg == "--fail-for") {
        o.fail_for_s = *n;
      } else if (arg == "--delay-ms") {
        o.delay_ms = *n;
      } else {
        return std::nullopt;
      }
    }
  }
  if (o.zk.empty() != o.register_paths.empty()) return std::nullopt;  // one without the other is a mistake
  return o;
}

// Every server of the connect string must be on loopback too.
bool IsLoopbackServerList(const std::string& list) {
  std::size_t start = 0;
  while (true) {
    auto comma = list.find(',', start);
    if (!IsLoopbackListen(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start))) {
      return false;
    }
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// Connects (giving up after ten seconds) and creates one ephemeral child "ip:port" holding a
// NameNodeContent record under each path. The session, and with it the children, lives as long
// as the returned connection.
std::optional<corvane::zookeeper::ZkConn> Register(const Options& o, const std::string& ip, int port) {
  // Declared before the timer thread, which holds a reference to it: the jthread is destroyed, and
  // joined, first.
  std::stop_source give_up;
  std::jthread timer([&give_up](std::stop_token done) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // The predicate is never true, so the wait ends either after ten seconds or when the timer
    // itself is asked to stop. The check below tells the two apart and cancels the connection
    // attempt only in the first case.
    cv.wait_for(lock, done, std::chrono::seconds(10), [] { return false; });
    if (!done.stop_requested()) give_up.request_stop();
  });
  auto conn = corvane::zookeeper::initZkConn(o.zk, give_up.get_token());
  // The attempt is over, successful or not, so the timer is woken now rather than holding up the
  // return for the rest of the ten seconds.
  timer.request_stop();
  if (!conn) {
    std::cerr << "transfer_sink: cannot connect to ZooKeeper at " << o.zk << ": " << conn.error() << "\n";
    return std::nullopt;
  }
  skywatch3::NameNodeContent record;
  record.set_ip(ip);
  record.set_port(static_cast<uint32_t>(port));
  const std::string data = record.SerializeAsString();
  for (const auto& path : o.register_paths) {
    const std::string node = path + "/" + ip + ":" + std::to_string(port);
    auto st = conn->CreateNode(node, data, /*ephemeral=*/true);
    if (!st) {
      std::cerr << "transfer_sink: cannot register " << node << ": " << st.error() << "\n";
      // Returning here drops the connection, so children already created under earlier paths do
      // not stay registered through it.
      return std::nullopt;
    }
    std::cout << "registered " << node << std::endl;
  }
  return std::move(conn).value();
}

// Shared by every method: failure injection, the printed line and the JSON file.
class Sink {
 public:
  // The --fail-for period is counted from this construction, which main does before the server
  // starts listening.
  explicit Sink(Options opts) : opts_(std::move(opts)), start_(std::chrono::steady_clock::now()) {}

  bool OpenOut() {
    if (opts_.out.empty()) return true;
    // Append mode keeps the lines of earlier runs.
    out_.open(opts_.out, std::ios::app);
    return out_.is_open();
  }

  // Returns a non-OK status when this call should fail on purpose.
  grpc::Status Admit() {
    // The delay comes before the failure checks, so refused calls are slowed as well. No lock is
    // held, so calls running at the same time wait side by side.
    if (opts_.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(opts_.delay_ms));
    // fetch_add returns the old value, so n counts from 1 across all methods together. With
    // --fail-first 3 calls 1 to 3 fail, and call 4 goes on to the time check.
    long n = calls_.fetch_add(1) + 1;
    if (n <= opts_.fail_first) return grpc::Status(grpc::StatusCode::UNAVAILABLE, "failing first calls");
    // With the default of 0 seconds this is never true, since the elapsed time cannot be below
    // zero. The steady clock keeps changes of the system time from stretching or cutting the
    // period.
    if (std::chrono::steady_clock::now() - start_ < std::chrono::seconds(opts_.fail_for_s)) {
      return grpc::Status(grpc::StatusCode::UNAVAILABLE, "failing for a while after start");
    }
    return grpc::Status::OK;
  }

  // Prints every call, but writes only the accepted ones to the file. The lock covers both
  // outputs, so lines from gRPC's handler threads do not mix.
  void Record(const std::string& summary, const grpc::Status& st, nlohmann::json line) {
    std::lock_guard lock(mu_);
    std::cout << summary << (st.ok() ? "" : " -> UNAVAILABLE") << std::endl;
    if (!st.ok() || !out_.is_open()) return;
    line["time"] = static_cast<int64_t>(std::time(nullptr));
    // dump would throw on a string that is not valid UTF-8; with this handler the bad bytes are
    // replaced and the request is still recorded.
    out_ << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    // Flushed for each line so that a reader can follow the file while the sink runs.
    out_.flush();
  }

 private:
  Options opts_;
  std::chrono::steady_clock::time_point start_;
  std::atomic<long> calls_{0};
  std::mutex mu_;
  std::ofstream out_;
};

// The heartbeat tier's answers, from a JSON file read again whenever its time
// or size changes. A file that does not parse keeps the answers read before.
class Answers {
 public:
  explicit Answers(std::string path) : path_(std::move(path)) {}

  // Returns a copy made under the lock, so the caller can use it while another call reloads the
  // file.
  skywatch3::AgentPluginsResponse Plugins() {
    std::lock_guard lock(mu_);
    Refresh();
    return plugins_;
  }
  skywatch3::KernelLogConfResponse Rules() {
    std::lock_guard lock(mu_);
    Refresh();
    return rules_;
  }

 private:
  // Reloads the file if it changed; the caller must hold mu_. When the file is missing the answers
  // read before stay in use.
  void Refresh() {
    if (path_.empty()) return;
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) return;
    if (st.st_mtim.tv_sec == seen_.tv_sec && st.st_mtim.tv_nsec == seen_.tv_nsec && st.st_size == seen_size_) return;
    // Noted before parsing, so a broken file is reported once and not on every call; it is read
    // again only after another change.
    seen_ = st.st_mtim;
    seen_size_ = st.st_size;
    std::ifstream in(path_);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The last argument turns exceptions off, so a syntax error shows up as a discarded document.
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
      std::cout << "answers " << path_ << ": not a JSON object, previous answers kept" << std::endl;
      return;
    }
    // Both messages are decoded into locals and stored only when both succeed, so an error in one
    // section never leaves new plugins beside old rules.
    skywatch3::AgentPluginsResponse plugins;
    skywatch3::KernelLogConfResponse rules;
    if (!Decode(doc, "MinePlugins", &plugins) || !Decode(doc, "KernelLogConf", &rules)) return;
    plugins_ = std::move(plugins);
    rules_ = std::move(rules);
    std::cout << "answers " << path_ << ": " << plugins_.items_size() << " plugins, " << plugins_.processes_size()
              << " processes, " << plugins_.ports_size() << " ports, " << rules_.klogconfs_size() << " rules"
              << std::endl;
  }
  template <typename Msg>
  bool Decode(const nlohmann::json& doc, const char* key, Msg* out) {
    auto it = doc.find(key);
    // A missing key counts as success and leaves the message empty, so deleting a section from the
    // file clears its answers.
    if (it == doc.end()) return true;
    google::protobuf::util::JsonParseOptions opts;
    // Keys that the message type does not know are skipped instead of failing the whole reload.
    opts.ignore_unknown_fields = true;
    auto st = google::protobuf::util::JsonStringToMessage(it->dump(), out, opts);
    if (!st.ok()) {
      std::cout << "answers " << path_ << ": " << key << ": " << st.ToString() << ", previous answers kept"
                << std::endl;
      return false;
    }
    return true;
  }

  std::string path_;
  std::mutex mu_;
  timespec seen_{};
  // No file has size -1, so the first Refresh that finds the file always reads it.
  off_t seen_size_ = -1;
  skywatch3::AgentPluginsResponse plugins_;
  skywatch3::KernelLogConfResponse rules_;
};

int64_t MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

// Builds the printed line for both transfer request types, which share these accessors. The first
// metric is added only when there is one, because metricvalues(0) needs an element.
template <typename Req>
std::string Summary(const char* method, const Req& req) {
  std::string s = std::string(method) + " ip=" + req.ip() + " session=" + req.sessionid() +
                  " values=" + std::to_string(req.metricvalues_size());
  if (req.metricvalues_size() > 0) s += " first=" + req.metricvalues(0).metric();
  return s;
}

// Common path of Update and StringUpdate: admit the call, record it, then fill the response. The
// caller supplies the values as JSON because the two value types have different fields.
template <typename Req, typename Resp>
grpc::Status Answer(Sink& sink, const char* method, const Req& req, Resp* resp, nlohmann::json values) {
  // Taken before Admit, so the reported latency includes the injected delay.
  auto t0 = std::chrono::steady_clock::now();
  grpc::Status st = sink.Admit();
  // The access token is deliberately left out of the file.
  nlohmann::json line = {{"method", method},
                         {"ip", req.ip()},
                         {"session_id", req.sessionid()},
                         {"token_len", req.token().size()},
                         {"values", std::move(values)}};
  // Recorded before the status is checked, so deliberately failed calls are printed too.
  sink.Record(Summary(method, req), st, std::move(line));
  if (!st.ok()) return st;
  // No value is inspected or rejected: total is the number received and invalid is always 0.
  resp->set_total(req.metricvalues_size());
  resp->set_invalid(0);
  resp->set_latency(MsSince(t0));
  resp->set_message("ok");
  resp->set_sessionid(req.sessionid());
  return grpc::Status::OK;
}

class TransferService final : public skywatch3::Transfer::Service {
 public:
  explicit TransferService(Sink& sink) : sink_(sink) {}

  grpc::Status Update(grpc::ServerContext*, const skywatch3::TransferRequest* req,
                      skywatch3::TransferResponse* resp) override {
    // Starts as an array rather than null, so a request without values is recorded as [].
    auto values = nlohmann::json::array();
    for (const auto& v : req->metricvalues()) {
      values.push_back({{"Metric", v.metric()},
                        {"Endpoint", v.endpoint()},
                        {"Tags", v.tags()},
                        {"Value", v.value()},
                        {"Timestamp", v.timestamp()},
                        {"MetricType", v.metrictype()},
                        {"Frequency", v.frequency()}});
    }
    return Answer(sink_, "Update", *req, resp, std::move(values));
  }

  grpc::Status StringUpdate(grpc::ServerContext*, const skywatch3::TransferStringRequest* req,
                            skywatch3::TransferStringResponse* resp) override {
    // String values have no MetricType or Frequency in their record, unlike those of Update.
    auto values = nlohmann::json::array();
    for (const auto& v : req->metricvalues()) {
      values.push_back({{"Metric", v.metric()},
                        {"Endpoint", v.endpoint()},
                        {"Tags", v.tags()},
                        {"Value", v.value()},
                        {"Timestamp", v.timestamp()}});
    }
    return Answer(sink_, "StringUpdate", *req, resp, std::move(values));
  }

 private:
  Sink& sink_;
};

// Keeps references only, so the sink and the answers must outlive the service; main declares them
// first.
class HeartBeaterService final : public skywatch3::HeartBeater::Service {
 public:
  HeartBeaterService(Sink& sink, Answers& answers) : sink_(sink), answers_(answers) {}

  grpc::Status MinePlugins(grpc::ServerContext*, const skywatch3::AgentHeartbeatRequest* req,
                           skywatch3::AgentPluginsResponse* resp) override {
    // The answer is filled in even when the call is to fail, so the printed item count shows what
    // is loaded. gRPC does not send the response message with a non-OK status.
    grpc::Status st = sink_.Admit();
    *resp = answers_.Plugins();
    // Set after the copy, which replaces the whole message and would overwrite an earlier session
    // id.
    resp->set_sessionid(req->sessionid());
    nlohmann::json line = {{"method", "MinePlugins"},
                           {"ip", req->ip()},
                           {"session_id", req->sessionid()},
                           {"AgentVersion", req->agentversion()},
                           {"items", resp->items_size()}};
    sink_.Record("MinePlugins ip=" + req->ip() + " session=" + req->sessionid() + " version=" + req->agentversion() +
                     " items=" + std::to_string(resp->items_size()),
                 st, std::move(line));
    return st;
  }

  grpc::Status KernelLogConf(grpc::ServerContext*, const skywatch3::KernelLogConfRequest* req,
                             skywatch3::KernelLogConfResponse* resp) override {
    // Same order as in MinePlugins: admit, copy the current rules, then add the caller's session
    // id.
    grpc::Status st = sink_.Admit();
    *resp = answers_.Rules();
    resp->set_sessionid(req->sessionid());
    nlohmann::json line = {{"method", "KernelLogConf"},
                           {"ip", req->ip()},
                           {"session_id", req->sessionid()},
                           {"TimeStamp", req->timestamp()},
                           {"rules", resp->klogconfs_size()}};
    sink_.Record("KernelLogConf ip=" + req->ip() + " session=" + req->sessionid() +
                     " rules=" + std::to_string(resp->klogconfs_size()),
                 st, std::move(line));
    return st;
  }

  grpc::Status HeartbeatAlive(grpc::ServerContext*, const skywatch3::HeartbeatAliveRequest* req,
                              skywatch3::HeartbeatAliveResponse* resp) override {
    // Needs no answers file: the response repeats the caller's ip and count.
    grpc::Status st = sink_.Admit();
    nlohmann::json line = {{"method", "HeartbeatAlive"},
                           {"ip", req->ip()},
                           {"session_id", req->sessionid()},
                           {"TimeStamp", req->timestamp()},
                           {"Count", req->count()}};
    sink_.Record(
        "HeartbeatAlive ip=" + req->ip() + " session=" + req->sessionid() + " count=" + std::to_string(req->count()),
        st, std::move(line));
    if (!st.ok()) return st;
    resp->set_ip(req->ip());
    resp->set_count(req->count());
    // The sink's own clock in Unix seconds, not the timestamp from the request.
    resp->set_timestamp(static_cast<int64_t>(std::time(nullptr)));
    return grpc::Status::OK;
  }

 private:
  Sink& sink_;
  Answers& answers_;
};

}  // namespace

// Checks all addresses before opening anything, then starts gRPC, the script server and the
// registration in that order. Exit status 2 means unusable arguments or TLS settings, 1 a failure
// while starting up, and 0 a stop by signal.
int main(int argc, char** argv) {
  auto opts = ParseArgs(argc, argv);
  if (!opts) {
    std::cerr << kUsage;
    return 2;
  }
  if (!IsLoopbackListen(opts->listen)) {
    std::cerr << "transfer_sink: refusing to listen on " << opts->listen
              << ": give a loopback IP:PORT (127.0.0.0/8 or [::1])\n";
    return 2;
  }
  // The HTTP address matters only with --scripts, so it is not checked otherwise.
  if (!opts->scripts.empty() && !IsLoopbackListen(opts->http)) {
    std::cerr << "transfer_sink: refusing to serve scripts on " << opts->http
              << ": give a loopback IP:PORT (127.0.0.0/8 or [::1])\n";
    return 2;
  }
  if (!opts->zk.empty() && !IsLoopbackServerList(opts->zk)) {
    std::cerr << "transfer_sink: refusing ZooKeeper servers " << opts->zk << ": give loopback IP:PORT entries\n";
    return 2;
  }

  // Block the stop signals before gRPC starts its threads so that only sigwait below sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // New threads inherit this mask, so the script server's thread is covered as well.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // The sink, services and answers are declared before the server that calls into them, so they
  // are destroyed after it.
  Sink sink(*opts);
  if (!sink.OpenOut()) {
    std::cerr << "transfer_sink: cannot open " << opts->out << "\n";
    return 1;
  }
  TransferService transfer(sink);
  Answers answers(opts->answers);
  HeartBeaterService heartbeater(sink, answers);

  std::string tls_error;
  auto creds = sink::SinkCredentials(opts->tls, &tls_error);
  if (!creds) {
    std::cerr << "transfer_sink: " << tls_error << "\n";
    return 2;
  }
  int port = 0;
  grpc::ServerBuilder builder;
  // port receives the port really bound, once BuildAndStart has run. It stays 0 when binding
  // fails, which is why it is tested along with the server pointer.
  builder.AddListeningPort(opts->listen, creds, &port);
  builder.RegisterService(&transfer);
  builder.RegisterService(&heartbeater);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || port == 0) {
    std::cerr << "transfer_sink: cannot listen on " << opts->listen << "\n";
    return 1;
  }
  // Cutting at the last colon keeps the brackets of an IPv6 host: "[::1]:0" gives "[::1]".
  std::string host = opts->listen.substr(0, opts->listen.rfind(':'));
  std::cout << "listening on " << host << ":" << port << std::endl;

  // Plugin scripts under /plugin/, from the given directory only.
  httplib::Server scripts;
  std::thread scripts_thread;
  if (!opts->scripts.empty()) {
    const std::string http_host = opts->http.substr(0, opts->http.rfind(':'));
    // stoi cannot throw here, because IsLoopbackListen already proved the port to be a number up
    // to 65535.
    const int want = std::stoi(opts->http.substr(opts->http.rfind(':') + 1));
    std::string bind_host = http_host;
    // The socket needs the bare address, while the printed URL keeps the brackets.
    if (bind_host.size() > 2 && bind_host.front() == '[') bind_host = bind_host.substr(1, bind_host.size() - 2);
    if (!scripts.set_mount_point("/plugin", opts->scripts)) {
      std::cerr << "transfer_sink: cannot serve scripts from " << opts->scripts << "\n";
      return 1;
    }
    scripts.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      std::cout << "GET " << req.path << " -> " << res.status << std::endl;
    });
    // Binding on this thread, apart from listening, makes a failure visible here and gives the
    // real port before the URL is printed. Both ways of binding end in one value: the port, or -1
    // on failure.
    const int got = want == 0 ? scripts.bind_to_any_port(bind_host) : (scripts.bind_to_port(bind_host, want) ? want : -1);
    if (got <= 0) {
      std::cerr << "transfer_sink: cannot listen on " << opts->http << "\n";
      return 1;
    }
    // listen_after_bind blocks until stop is called, so it gets a thread of its own.
    scripts_thread = std::thread([&scripts] { scripts.listen_after_bind(); });
    std::cout << "scripts on http://" << http_host << ":" << got << "/plugin/" << std::endl;
  }

  // Registration comes last because it publishes the port gRPC really bound, and agents may
  // connect as soon as the node appears.
  std::optional<corvane::zookeeper::ZkConn> registration;
  if (!opts->zk.empty()) {
    corvane::log::InitLogger(opts->log_dir, "transfer_sink_", ".log", 50, "INFO");
    std::string ip = host;
    // The record and the node name carry the address without brackets, as in "::1".
    if (ip.size() > 2 && ip.front() == '[') ip = ip.substr(1, ip.size() - 2);
    registration = Register(*opts, ip, port);
    if (!registration) {
      server->Shutdown(std::chrono::system_clock::now());
      return 1;
    }
  }

  int sig = 0;
  // The main thread sleeps here for the whole run; the calls are served by other threads.
  sigwait(&stop_signals, &sig);
  registration.reset();  // leave the name service before refusing calls
  // Calls still running after one second are cancelled.
  server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
  if (scripts_thread.joinable()) {
    // stop makes listen_after_bind return; without it the join would wait forever.
    scripts.stop();
    scripts_thread.join();
  }
  return 0;
}
