/*
 * Turns client return codes into error text, whose prefix alone later separates connection
 * failures from the rest.
 */
#include "corvane/zookeeper/errors.h"

#include <zookeeper/zookeeper.h>

namespace corvane::zookeeper {

std::string ErrorText(int rc) {
  switch (rc) {
    case ZCONNECTIONLOSS:
    case ZOPERATIONTIMEOUT:
    case ZINVALIDSTATE:
    case ZSESSIONEXPIRED:
    case ZCLOSING:
      return std::string(ErrConnectionClosed) + ": " + zerror(rc);
    case ZNOAUTH:
      return "not authenticated (NoAuth): the node's ACL refuses this session's credentials";
    case ZAUTHFAILED:
      return std::string(ErrAuthFailed);
    default:
      return zerror(rc);
  }
}

// Compares only the start, since a reason follows it: "connection closed: no session" matches too,
// an empty text does not.
bool IsConnectionClosed(std::string_view error) { return error.rfind(ErrConnectionClosed, 0) == 0; }

}  // namespace corvane::zookeeper
