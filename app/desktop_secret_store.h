#pragma once
// The session's Secret Service as a SecretStore: items in the default
// collection with the attributes application=quillmate and name=<name>, their
// values UTF-8. The service's presence is checked once, on the first call; a
// session without one answers Unavailable from then on without delay.
#include <memory>

#include "app/secret_store.h"

namespace qm {

inline constexpr std::string_view kSecretApplication = "quillmate";

std::unique_ptr<SecretStore> make_desktop_secret_store();

}  // namespace qm
