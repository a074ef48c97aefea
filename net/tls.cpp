#include "net/tls.h"

#include <atomic>
#include <memory>

namespace qm {
namespace {

struct SslCtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};

std::unique_ptr<SSL_CTX, SslCtxFree> g_context;
std::atomic<bool> g_verify{true};

}  // namespace

bool tls_startup() {
    if (g_context) return true;
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) return false;
    // Security: peers are checked against the system trust store, which
    // SSL_CERT_FILE and SSL_CERT_DIR can replace. Whether a connection
    // enforces the result is decided per handshake from tls_verify().
    SSL_CTX_set_default_verify_paths(ctx.get());
    g_context = std::move(ctx);
    return true;
}

void tls_cleanup() { g_context.reset(); }

bool tls_ready() { return g_context != nullptr; }

SSL_CTX* tls_context() { return g_context.get(); }

void set_tls_verify(bool on) { g_verify.store(on); }

bool tls_verify() { return g_verify.load(); }

}  // namespace qm
