/*
 * Builds a small public key infrastructure for tests with OpenSSL. Keys are P-256 EC keys.
 * Certificates are X.509 v3, signed either by an issuer's key or by their own. install() creates a
 * temporary directory, a CA and its ca.pem, points the certificate environment variables at them
 * and restarts the network layer. server_for then issues leaf certificates from the CA, all with
 * one shared leaf key. install must run before server_for, and remove undoes install.
 */
#include "test_certs.h"

#include "net/net_startup.h"
#include "net/tls.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace qm::test {
namespace {

void add_extension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
    // The context supplies the subject and issuer that values such as "hash" need. A value that
    // cannot be parsed yields null, and that extension is skipped.
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
    if (ext == nullptr) return;
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stores its own copy, so the local extension is freed here.
    X509_EXTENSION_free(ext);
}

}  // namespace

KeyPtr make_key() { return KeyPtr(EVP_EC_gen("P-256")); }

CertPtr make_cert(const CertSpec& spec, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key) {
    // Shared by every call, so each certificate made in the process gets a distinct serial,
    // counting from 1.
    static long serial = 1;
    CertPtr cert(X509_new());
    X509* x = cert.get();
    // Versions count from zero, so 2 marks an X.509 v3 certificate, which is what allows
    // extensions.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
    // Both times are offsets in seconds from now. A negative end, as in an expired spec, puts
    // notAfter in the past.
    X509_gmtime_adj(X509_getm_notBefore(x), spec.valid_from_s);
    X509_gmtime_adj(X509_getm_notAfter(x), spec.valid_to_s);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(spec.common_name.c_str()), -1, -1, 0);
    // A self-signed certificate names its own subject as issuer.
    X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer) : name);

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // With no issuer, the certificate itself acts as issuer, so the subject key identifier comes
    // from its own key.
    X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : x, x, nullptr, nullptr, 0);
    add_extension(x, &ctx, NID_basic_constraints, spec.is_ca ? "critical,CA:TRUE" : "CA:FALSE");
    add_extension(x, &ctx, NID_key_usage, spec.is_ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    add_extension(x, &ctx, NID_subject_key_identifier, "hash");
    if (!spec.is_ca) add_extension(x, &ctx, NID_ext_key_usage, "serverAuth");
    if (!spec.alt_names.empty()) add_extension(x, &ctx, NID_subject_alt_name, spec.alt_names);
    // The certificate is signed with the issuer's key when one is given, otherwise with its own
    // key.
    X509_sign(x, issuer_key != nullptr ? issuer_key : key, EVP_sha256());
    return cert;
}

bool write_pem(const std::string& path, X509* cert) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return false;
    const bool ok = PEM_write_X509(file, cert) == 1;
    // fclose is checked as well, because buffered write errors can show up only when the file is
    // closed.
    return std::fclose(file) == 0 && ok;
}

CtxPtr server_context(X509* cert, EVP_PKEY* key) {
    CtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    SSL_CTX_use_certificate(ctx.get(), cert);
    SSL_CTX_use_PrivateKey(ctx.get(), key);
    return ctx;
}

bool TrustedTestCa::install() {
    char pattern[] = "/tmp/qm-test-ca-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return false;
    dir = pattern;
    ca_key = make_key();
    ca = make_cert({.common_name = "Quillmate Test CA", .is_ca = true}, ca_key.get(), nullptr, nullptr);
    if (!write_pem(dir + "/ca.pem", ca.get())) return false;
    // Only our CA is trusted, and it is read when the context is made.
    setenv("SSL_CERT_FILE", (dir + "/ca.pem").c_str(), 1);
    setenv("SSL_CERT_DIR", dir.c_str(), 1);
    // Existing TLS state is dropped before net_startup, so the context made next reads the
    // variables just set.
    tls_cleanup();
    if (!net_startup()) return false;
    leaf_key = make_key();
    return true;
}

void TrustedTestCa::remove() {
    // The network layer is stopped before its trust files are deleted.
    net_cleanup();
    std::error_code ec;
    // dir is empty only if install failed at mkdtemp, so there is nothing to delete.
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    ca.reset();
    ca_key.reset();
    leaf_key.reset();
}

CtxPtr TrustedTestCa::server_for(const CertSpec& spec, bool self_signed) const {
    CertPtr cert = self_signed ? make_cert(spec, leaf_key.get(), nullptr, nullptr)
                               : make_cert(spec, leaf_key.get(), ca.get(), ca_key.get());
    // The context holds its own references, so the certificate can be freed when this function
    // returns.
    return server_context(cert.get(), leaf_key.get());
}

}  // namespace qm::test
