// Any bytes as "localuser.data": decoding never crashes or reads past the end,
// and a whole decode re-encodes to a file that decodes to the same fields.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/backend_settings_file.h"
#include "app/credential_protection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    qm::BackendSettings fields;
    std::string stored_key;
    int completed = qm::decode_backend_settings(bytes, fields, stored_key);
    if (completed < 0 || completed > qm::kBackendFieldCount) std::abort();
    if (completed != qm::kBackendFieldCount) return 0;
    fields.cloud_api_key = qm::protect_text(stored_key, qm::RecoverKey);

    qm::BackendSettings again;
    std::string again_key;
    std::string encoded = qm::encode_backend_settings(fields, stored_key);
    if (qm::decode_backend_settings(encoded, again, again_key) != qm::kBackendFieldCount) std::abort();
    if (again.use_local_backend != fields.use_local_backend || again.stream != fields.stream ||
        again.local_base_url != fields.local_base_url || again.local_model != fields.local_model ||
        again.cloud_base_url != fields.cloud_base_url || again.cloud_model != fields.cloud_model ||
        again_key != stored_key) {
        std::abort();
    }
    return 0;
}
