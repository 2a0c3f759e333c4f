#pragma once

#include <string>

namespace agent::grpc {

// A new random (version 4) UUID in its 36-character lower-case text form.
std::string NewSessionId();

}  // namespace agent::grpc
