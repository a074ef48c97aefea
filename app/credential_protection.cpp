/*
 * Wraps OpenSSL's EVP interface for one-shot AES-256-CBC passes and builds protect_text on top of
 * it. Protecting enciphers and then Base64-encodes. Recovering Base64-decodes, deciphers and cuts
 * at the first NUL. In both directions the input text comes back unchanged when the cipher step
 * fails.
 */
#include "app/credential_protection.h"

#include <openssl/evp.h>
#include <algorithm>
#include <cstring>
#include <memory>

#include "util/base64.h"

namespace qm {
namespace {

struct CipherContextDeleter {
    // The unique_ptr frees the context on every return path.
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// One whole encipher or decipher pass with the fixed key material and IV.
bool run_cipher(std::string_view key_text, std::string_view input, std::string& output, bool encrypt) {
    output.clear();
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return false;
    // Both arrays are larger than AES-256-CBC reads (32 key bytes, 16 IV bytes), so the cipher
    // reads only copied text or zeros.
    unsigned char key[64] = {};
    unsigned char iv[64] = {};
    std::memcpy(key, key_text.data(), std::min(key_text.size(), sizeof key));
    const EVP_CIPHER* cipher = EVP_aes_256_cbc();
    bool ok = EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, iv, encrypt ? 1 : 0) == 1;
    // The key is wiped right after init, while the context keeps its own copy. The wipe also runs
    // before the return on a failed init.
    OPENSSL_cleanse(key, sizeof key);
    if (!ok) return false;
    // The update step handles at most INT_MAX bytes at once; keys are tiny.
    if (input.size() > (1u << 30)) return false;
    // With padding, the output is at most the input plus one block. A 10-byte input gives 16
    // bytes, and a 16-byte input gives 32.
    std::string buffer(input.size() + static_cast<std::size_t>(EVP_CIPHER_block_size(cipher)), '\0');
    int update_len = 0;
    int final_len = 0;
    auto* out = reinterpret_cast<unsigned char*>(buffer.data());
    if (EVP_CipherUpdate(ctx.get(), out, &update_len, reinterpret_cast<const unsigned char*>(input.data()),
                         static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out + update_len, &final_len) != 1) {
        // Partial output is wiped. output stays empty, since it was cleared at the top.
        OPENSSL_cleanse(buffer.data(), buffer.size());
        return false;
    }
    // For example, a 20-byte key gives update_len 16 and final_len 16, so 32 bytes.
    buffer.resize(static_cast<std::size_t>(update_len + final_len));
    output = std::move(buffer);
    return true;
}

}  // namespace

bool encipher_bytes(std::string_view key_text, std::string_view input, std::string& output) {
    return run_cipher(key_text, input, output, true);
}

bool decipher_bytes(std::string_view key_text, std::string_view input, std::string& output) {
    return run_cipher(key_text, input, output, false);
}

std::string protect_text(std::string_view text, int direction, std::string_view key_text) {
    // The empty check comes before either direction, so an unset key is never enciphered.
    if (text.empty()) return {};
    if (direction == ProtectKey) {
        std::string cipher_text;
        if (!encipher_bytes(key_text, text, cipher_text)) return std::string(text);
        return base64_encode(cipher_text.data(), cipher_text.size());
    }
    std::size_t decoded_count = 0;
    bool complete = false;
    // The decoded bytes go straight to the cipher. If their length or padding is wrong,
    // deciphering fails and the original text is returned.
    std::string decoded = base64_decode(text, decoded_count, complete);
    std::string plain;
    if (!decipher_bytes(key_text, decoded, plain)) return std::string(text);
    std::size_t nul = plain.find('\0');
    // The plaintext is cut at its first NUL, as the header describes.
    if (nul != std::string::npos) plain.resize(nul);
    return plain;
}

}  // namespace qm
