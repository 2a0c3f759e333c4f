// Name-node contents read from ZooKeeper: any bytes either fail or give a
// record that encodes back to a node the decoder accepts with the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "corvane/nameservice/fetch.h"
#include "name_node.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const auto got = corvane::nameservice::ParseNameNode(bytes);
  if (!got) return 0;
  skywatch3::NameNodeContent again;
  again.set_ip(got->ip);
  again.set_port(got->port);
  again.set_reserved(got->reserved);
  const auto back = corvane::nameservice::ParseNameNode(again.SerializeAsString());
  if (!back || back->ip != got->ip || back->port != got->port || back->reserved != got->reserved) std::abort();
  return 0;
}
