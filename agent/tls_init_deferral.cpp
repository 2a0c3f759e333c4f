// Linked into the agent executable only: it replaces
// OPENSSL_init_ssl for the whole process.
//
// The HTTP library is built with TLS and initialises OpenSSL from its own
// load-time constructor, loading every error string of libssl and libcrypto:
// about 1.7 MiB of libcrypto's pages resident for the life of the process,
// though the agent speaks only plain HTTP and gRPC. Calls made before the
// executable's own constructors run (that one) are skipped; every later call,
// from any TLS use, goes to OpenSSL's own function, and OpenSSL initialises
// itself on first use in any case.
#include <dlfcn.h>

#include <atomic>
#include <cstdint>

namespace {

std::atomic<bool> g_loaded{false};

// Shared libraries' constructors run before the executable's.
__attribute__((constructor)) void MarkLoaded() { g_loaded.store(true, std::memory_order_release); }

using InitSsl = int (*)(uint64_t, const void*);

InitSsl RealInitSsl() {
  static const InitSsl real = [] {
    void* sym = dlvsym(RTLD_NEXT, "OPENSSL_init_ssl", "OPENSSL_3.0.0");
    if (sym == nullptr) sym = dlsym(RTLD_NEXT, "OPENSSL_init_ssl");
    return reinterpret_cast<InitSsl>(sym);
  }();
  return real;
}

}  // namespace

extern "C" int OPENSSL_init_ssl(uint64_t opts, const void* settings) {
  if (!g_loaded.load(std::memory_order_acquire)) return 1;
  InitSsl real = RealInitSsl();
  return real != nullptr ? real(opts, settings) : 0;
}
