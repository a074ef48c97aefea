#pragma once
// The process-wide TLS client context shared by every connection.
#include <openssl/ssl.h>

namespace qm {

// Initialises the TLS library and creates the one client context, which trusts
// the system store (SSL_CERT_FILE / SSL_CERT_DIR are honoured). Idempotent.
bool tls_startup();
// Frees the context. Safe to call when not started.
void tls_cleanup();
// True between tls_startup and tls_cleanup.
bool tls_ready();
// The shared client context, or null when not started.
SSL_CTX* tls_context();

// Whether handshakes verify the peer's certificate chain and host name
// (default on). Set from the settings; read at each handshake, so a change
// takes effect with the next connection. Off accepts any certificate.
void set_tls_verify(bool on);
bool tls_verify();

}  // namespace qm
