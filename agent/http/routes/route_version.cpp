/*
 * Reports the source revision, a fixed status and a version string as JSON.
 */
#include <httplib.h>

#include "agent/http/server/json_out.h"
#include "agent/http/routes/routes.h"
#include "agent/http/source_revision.h"

namespace agent::http {

const char* CommitNo() { return kSourceRevision; }

void Version(const httplib::Request&, httplib::Response& res) {
  res.status = 200;
  // Status and version are literals, so a new version number must be entered here.
  res.set_content(JsonObject().Text("commitNo", CommitNo()).Text("status", "running").Text("version", "2.3.2").Done(),
                  kJsonType);
}

}  // namespace agent::http
