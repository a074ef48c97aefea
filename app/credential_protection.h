#pragma once
// Protection of the API keys kept between runs: AES-256-CBC under key material
// built from the credential key text (the "setting"/credential_key value),
// stored as Base64. The key material is 64 zero bytes with the key text copied
// into its start (cut at 64 bytes); the cipher takes its first 32 bytes. The IV
// is 16 zero bytes, so the same key always protects to the same text.
#include <string>
#include <string_view>

namespace qm {

inline constexpr std::string_view kDefaultCredentialKey = "ynchayer/nnqimumk.lrt.yd";

// Ciphertext of `input` (update and final output, PKCS#7 padding). False when
// the cipher fails; `output` is then empty.
bool encipher_bytes(std::string_view key_text, std::string_view input, std::string& output);
// Plaintext of `input`. False when the cipher rejects it (wrong length or
// padding); `output` is then empty.
bool decipher_bytes(std::string_view key_text, std::string_view input, std::string& output);

enum ProtectDirection { RecoverKey = 0, ProtectKey = 1 };

// Direction 1: the Base64 text of the ciphertext; the text itself when
// enciphering fails. Direction 0: the deciphered bytes up to the first NUL,
// where the text is first Base64-decoded up to its first invalid character;
// the text itself when deciphering fails, so a key written into a file in
// plain text is used as it is. An empty text stays empty either way.
std::string protect_text(std::string_view text, int direction, std::string_view key_text = kDefaultCredentialKey);

}  // namespace qm
