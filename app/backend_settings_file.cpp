/*
 * Reads and writes the backend settings file as a flat run of little-endian integers and
 * length-prefixed strings. Reader walks a byte view with a cursor, and each of its calls fails
 * without moving past the end. decode_backend_settings pulls the fields in file order and returns
 * how many it completed. encode_backend_settings writes the same order through
 * append_backend_string. The load and save wrappers add the file access and pass the key through
 * protect_text.
 */
#include "app/backend_settings_file.h"

#include <unistd.h>

#include "app/credential_protection.h"
#include "platform/atomic_file.h"
#include "util/encoding.h"

namespace qm {
namespace {

// Owner read and write only, because the file holds the protected cloud key.
constexpr mode_t kSecretFileMode = 0600;

// Reads little-endian values from the bytes; every read fails cleanly at the end.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    bool u8(std::uint32_t& v) { return take(1, v); }
    bool u16(std::uint32_t& v) { return take(2, v); }
    bool u32(std::uint32_t& v) { return take(4, v); }
    bool bytes(std::size_t n, std::string_view& out) {
        // The check compares against the bytes left rather than computing pos_ + n, so a huge n
        // cannot wrap around. pos_ never passes the size.
        if (n > bytes_.size() - pos_) return false;
        out = bytes_.substr(pos_, n);
        pos_ += n;
        return true;
    }

    // A length in the file's form: one byte below 0xFF, else 16 bits below
    // 0xFFFE, else (after 0xFFFF) 32 bits. `wide_marker` is set when the 16-bit
    // value is 0xFFFE, which marks a UTF-16 string instead of a length.
    bool length(std::uint32_t& n, bool& wide_marker) {
        wide_marker = false;
        // For example, byte 0x10 gives 16. FF 10 01 gives 0x0110, which is 272. FF FF FF followed
        // by four bytes gives a 32-bit length.
        if (!u8(n)) return false;
        if (n < 0xFF) return true;
        if (!u16(n)) return false;
        // 0xFFFE is tested before the < 0xFFFF check, so it is taken as the marker and never as a
        // length of 65534.
        if (n == 0xFFFE) {
            wide_marker = true;
            return true;
        }
        if (n < 0xFFFF) return true;
        return u32(n);
    }

    bool string(std::string& out) {
        std::uint32_t n = 0;
        bool wide = false;
        if (!length(n, wide)) return false;
        std::string_view raw;
        if (!wide) {
            if (!bytes(n, raw)) return false;
            out.assign(raw);
            return true;
        }
        bool wide_again = false;
        // After the marker there must be a plain length; a second marker fails the string.
        if (!length(n, wide_again) || wide_again) return false;
        // n is compared with half the bytes left before it is doubled, so n * 2 cannot overflow on
        // a huge length.
        if (n > (bytes_.size() - pos_) / 2 || !bytes(std::size_t(n) * 2, raw)) return false;
        std::u16string units(n, u'\0');
        for (std::size_t i = 0; i < n; ++i) {
            // Each unit is two bytes, low byte first: the bytes 41 00 give u'A'.
            units[i] = static_cast<char16_t>(static_cast<unsigned char>(raw[2 * i]) |
                                             (static_cast<unsigned char>(raw[2 * i + 1]) << 8));
        }
        out = wide_to_ansi(units);
        return true;
    }

private:
    bool take(std::size_t n, std::uint32_t& v) {
        if (n > bytes_.size() - pos_) return false;
        v = 0;
        // Little-endian assembly: a u16 read of the bytes 34 12 gives 0x1234.
        for (std::size_t i = 0; i < n; ++i) v |= std::uint32_t(static_cast<unsigned char>(bytes_[pos_ + i])) << (8 * i);
        pos_ += n;
        return true;
    }

    std::string_view bytes_;
    std::size_t pos_ = 0;
};

void append_le(std::string& out, std::uint32_t v, int byte_count) {
    // Only the low byte_count bytes are emitted, low first.
    for (int i = 0; i < byte_count; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

void append_backend_string(std::string& out, std::string_view bytes) {
    const std::size_t n = bytes.size();
    // The thresholds mirror Reader::length. 254 takes one byte, 255 becomes FF FF 00, and 65533
    // becomes FF FD FF. Stopping the 16-bit form below 0xFFFE keeps a length from ever equalling
    // the wide marker, so 65534 takes the FF FF FF path.
    if (n < 0xFF) {
        append_le(out, static_cast<std::uint32_t>(n), 1);
    } else if (n < 0xFFFE) {
        append_le(out, 0xFF, 1);
        append_le(out, static_cast<std::uint32_t>(n), 2);
    } else {
        append_le(out, 0xFF, 1);
        append_le(out, 0xFFFF, 2);
        append_le(out, static_cast<std::uint32_t>(n), 4);
    }
    out.append(bytes);
}

int decode_backend_settings(std::string_view bytes, BackendSettings& fields, std::string& stored_key) {
    Reader in(bytes);
    std::uint32_t number = 0;
    std::string text;
    if (!in.u32(number)) return 0;
    // Each return is the count of fields completed before the failure. Fields 1 and 2 are read
    // only to step past them.
    if (!in.u32(number)) return 1;
    if (!in.u32(number)) return 2;
    // The unsigned value is cast to int32, so the bytes FF FF FF FF read as -1.
    fields.use_local_backend = static_cast<std::int32_t>(number);
    if (!in.u32(number)) return 3;
    fields.stream = static_cast<std::int32_t>(number);
    if (!in.string(text)) return 4;
    fields.local_base_url = text;
    if (!in.string(text)) return 5;
    fields.local_model = text;
    if (!in.string(text)) return 6;
    fields.cloud_base_url = text;
    if (!in.string(text)) return 7;
    stored_key = text;
    if (!in.string(text)) return 8;
    fields.cloud_model = text;
    if (!in.string(text)) return 9;
    // Fields 10 and 11 are discarded, but they must still be complete for the count to reach
    // kBackendFieldCount.
    if (!in.string(text)) return 10;
    return kBackendFieldCount;
}

std::string encode_backend_settings(const BackendSettings& fields, std::string_view stored_key) {
    std::string out;
    // Two zero integers come first, matching the two reads that decode skips.
    append_le(out, 0, 4);
    append_le(out, 0, 4);
    append_le(out, static_cast<std::uint32_t>(fields.use_local_backend), 4);
    append_le(out, static_cast<std::uint32_t>(fields.stream), 4);
    append_backend_string(out, fields.local_base_url);
    append_backend_string(out, fields.local_model);
    append_backend_string(out, fields.cloud_base_url);
    append_backend_string(out, stored_key);
    append_backend_string(out, fields.cloud_model);
    // Each empty reserved string is a single 00 length byte.
    append_backend_string(out, {});
    append_backend_string(out, {});
    return out;
}

bool load_backend_settings(const std::string& path, BackendSettings& fields, std::string_view credential_key) {
    std::string bytes;
    if (!read_whole_file(path, bytes)) return false;
    std::string stored_key;
    // A shorter count returns false. cloud_api_key stays untouched, while the fields completed
    // earlier are already set.
    if (decode_backend_settings(bytes, fields, stored_key) != kBackendFieldCount) return false;
    // A stored key that does not decipher comes back as the stored text itself.
    fields.cloud_api_key = protect_text(stored_key, RecoverKey, credential_key);
    return true;
}

bool save_backend_settings(const std::string& path, const BackendSettings& fields, std::string_view credential_key) {
    // A file that exists but cannot be read was never loaded, so the fields
    // are defaults: replacing it would silently lose the user's settings.
    std::string old_bytes;
    // A missing file, or one that reads, passes this check, and the write then replaces the file
    // whole.
    if (::access(path.c_str(), F_OK) == 0 && !read_whole_file(path, old_bytes)) return false;
    // If enciphering fails, protect_text returns the key as it is, and that text is what field 8
    // receives.
    std::string stored_key = protect_text(fields.cloud_api_key, ProtectKey, credential_key);
    return write_file_atomically(path, encode_backend_settings(fields, stored_key), kSecretFileMode);
}

}  // namespace qm
