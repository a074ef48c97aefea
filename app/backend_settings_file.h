#pragma once
// "localuser.data": the backend choice, the URLs and models of both backends,
// the protected cloud API key and the streaming switch, as one headerless
// sequence of eleven fields:
//   1, 2  reserved 32-bit (written 0, skipped)
//   3     use_local_backend, 32-bit signed     4  stream, 32-bit signed
//   5     local_base_url   6  local_model       7  cloud_base_url
//   8     cloud API key, protected (Base64, or empty)   9  cloud_model
//   10,11 reserved strings (written empty, read and discarded)
// Integers are little-endian. A string is its GBK bytes after a length: one
// byte below 255; 0xFF and a 16-bit length up to 65533; 0xFF, 0xFFFF and a
// 32-bit length from 65534. A reader also accepts 0xFF 0xFFFE followed by a
// length in UTF-16 units (same rule) and the units, converted to GBK.
#include <cstdint>
#include <string>
#include <string_view>

namespace qm {

inline constexpr std::string_view kBackendSettingsFileName = "localuser.data";

// The fields of the file as the settings hold them (the key in plain text).
struct BackendSettings {
    std::int32_t use_local_backend = 1;
    std::int32_t stream = 1;
    std::string local_base_url;
    std::string local_model;
    std::string cloud_base_url;
    std::string cloud_api_key;
    std::string cloud_model;
};

inline constexpr int kBackendFieldCount = 11;

// Decodes file bytes field by field. Fields 3 to 7 and 9 are stored into
// `fields` as each is completed; field 8 goes to `stored_key` as it is in the
// file. Returns the number of completed fields: 11 for a whole file, fewer
// when the bytes end early or a length is impossible.
int decode_backend_settings(std::string_view bytes, BackendSettings& fields, std::string& stored_key);

// The file bytes for `fields`, with `stored_key` as field 8.
std::string encode_backend_settings(const BackendSettings& fields, std::string_view stored_key);

// Appends one string in the file's length form.
void append_backend_string(std::string& out, std::string_view bytes);

// Loads the file: false and nothing changed when it does not open; a file
// that ends early keeps the fields completed before the end and returns
// false; the key is recovered (with `credential_key`) and set only when all
// eleven fields were read.
bool load_backend_settings(const std::string& path, BackendSettings& fields, std::string_view credential_key);

// Saves the file with the key protected, atomically, mode 0600. An existing
// file that cannot be read (a directory, no read permission) is left alone
// and false returned.
bool save_backend_settings(const std::string& path, const BackendSettings& fields, std::string_view credential_key);

}  // namespace qm
