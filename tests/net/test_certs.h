#pragma once
// Keys and certificates made at test time: a CA of our own and leaf
// certificates signed by it (or by themselves), written as PEM files.
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace qm::test {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct CtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;
using CtxPtr = std::unique_ptr<SSL_CTX, CtxFree>;

KeyPtr make_key();

struct CertSpec {
    std::string common_name;
    std::string alt_names = {};  // "DNS:localhost,IP:127.0.0.1", or empty
    bool is_ca = false;
    long valid_from_s = -3600;  // relative to now
    long valid_to_s = 86400;
};

// Signed by issuer (cert and key), or self-signed when issuer is null.
CertPtr make_cert(const CertSpec& spec, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key);

bool write_pem(const std::string& path, X509* cert);

// A TLS server context presenting cert with key.
CtxPtr server_context(X509* cert, EVP_PKEY* key);

// A CA of our own that the process trusts alone (SSL_CERT_FILE and
// SSL_CERT_DIR point at it, and the network layer is restarted so that it
// reads them), with one key for the leaf certificates it signs. For a test
// suite's set-up and tear-down.
struct TrustedTestCa {
    std::string dir;
    KeyPtr ca_key;
    CertPtr ca;
    KeyPtr leaf_key;

    bool install();
    void remove();
    // A server context with a leaf certificate made to `spec`, signed by the
    // CA or by itself.
    CtxPtr server_for(const CertSpec& spec, bool self_signed = false) const;
};

}  // namespace qm::test
