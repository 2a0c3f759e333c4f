#include "agent/http/server/fault_guard.h"

#include <execinfo.h>
#include <httplib.h>
#include <unistd.h>

#include <exception>
#include <string>

#include "common/base/stderr_line.h"

namespace agent::http {
namespace {

void Report(const httplib::Request& req, const std::string& what) {
  common::Stderrf("[http][Recovery] panic recovered: %s %s: %s", req.method, req.path, what);
  // The stack at the catch: the handler's frames are gone, the route and the
  // caller chain are not.
  void* frames[64];
  const int n = backtrace(frames, 64);
  backtrace_symbols_fd(frames, n, STDERR_FILENO);
}

void Fail(httplib::Response& res) {
  res = httplib::Response();
  res.status = 500;
}

}  // namespace

void RunGuarded(const Handler& handler, const httplib::Request& req, httplib::Response& res) {
  try {
    handler(req, res);
  } catch (const std::exception& e) {
    Report(req, e.what());
    Fail(res);
  } catch (...) {
    Report(req, "unknown exception");
    Fail(res);
  }
}

}  // namespace agent::http
