// Linked into the statically linked agent only: it replaces gRPC's
// registration of its extra plugins (the xDS resolvers, balancers and
// filters, cloud default credentials, certificate-file watchers) with nothing,
// as the library's plain-text build does. The agent dials addresses it was
// given, in plain text or with TLS credentials of its own, and uses none of
// them; left in, they would be linked and their registration at start would
// keep about 1.5 MiB of their code resident.
extern "C" void _ZN9grpc_core20RegisterExtraFiltersEPNS_17CoreConfiguration7BuilderE(void* /*builder*/) {}
