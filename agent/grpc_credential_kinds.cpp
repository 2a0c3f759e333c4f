// Linked into the statically linked agent only (beside grpc_extra_plugins.cpp).
// The wire library's C++ credentials unit defines every kind of credentials
// in one object, so taking its TLS credentials would also link the cloud,
// token-exchange, ALTS, local-socket, plugin and certificate-provider kinds with
// all they call (about 0.4 MiB of code, most of it resident because it lies
// next to code that runs). The agent makes plain-text and TLS credentials
// only; these definitions take the place of the others' constructors, so the
// linker leaves them out. Each makes no credentials, which the C++ wrappers
// turn into a null credentials pointer and then a channel whose calls fail.
#include <grpc/grpc_security.h>

grpc_channel_credentials* grpc_google_default_credentials_create(grpc_call_credentials* /*call_credentials*/) {
  return nullptr;
}

grpc_call_credentials* grpc_google_compute_engine_credentials_create(void* /*reserved*/) { return nullptr; }

grpc_call_credentials* grpc_service_account_jwt_access_credentials_create(const char* /*json_key*/,
                                                                          gpr_timespec /*token_lifetime*/,
                                                                          void* /*reserved*/) {
  return nullptr;
}

grpc_call_credentials* grpc_external_account_credentials_create(const char* /*json_string*/,
                                                                const char* /*scopes_string*/) {
  return nullptr;
}

grpc_call_credentials* grpc_google_refresh_token_credentials_create(const char* /*json_refresh_token*/,
                                                                    void* /*reserved*/) {
  return nullptr;
}

grpc_call_credentials* grpc_access_token_credentials_create(const char* /*access_token*/, void* /*reserved*/) {
  return nullptr;
}

grpc_call_credentials* grpc_google_iam_credentials_create(const char* /*authorization_token*/,
                                                          const char* /*authority_selector*/, void* /*reserved*/) {
  return nullptr;
}

grpc_call_credentials* grpc_sts_credentials_create(const grpc_sts_credentials_options* /*options*/,
                                                   void* /*reserved*/) {
  return nullptr;
}

grpc_call_credentials* grpc_metadata_credentials_create_from_plugin(grpc_metadata_credentials_plugin plugin,
                                                                    grpc_security_level /*min_security_level*/,
                                                                    void* /*reserved*/) {
  // The library would own the plugin's state from here on: release it as it would.
  if (plugin.destroy != nullptr) plugin.destroy(plugin.state);
  return nullptr;
}

grpc_alts_credentials_options* grpc_alts_credentials_client_options_create(void) { return nullptr; }

void grpc_alts_credentials_client_options_add_target_service_account(grpc_alts_credentials_options* /*options*/,
                                                                     const char* /*service_account*/) {}

void grpc_alts_credentials_options_destroy(grpc_alts_credentials_options* /*options*/) {}

grpc_channel_credentials* grpc_alts_credentials_create(const grpc_alts_credentials_options* /*options*/) {
  return nullptr;
}

grpc_channel_credentials* grpc_local_credentials_create(grpc_local_connect_type /*type*/) { return nullptr; }

grpc_channel_credentials* grpc_tls_credentials_create(grpc_tls_credentials_options* /*options*/) { return nullptr; }
