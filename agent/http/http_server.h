// StartHttp: the local HTTP interface, started by start-up as a task.
#pragma once

namespace agent::http {

// Serves the route table on `ip` and on 127.0.0.1 at http.listen_port until the
// process ends; returns at once when http.enabled is false. A listener that
// cannot bind, or stops, ends the process with status 1.
void StartHttp();

}  // namespace agent::http
