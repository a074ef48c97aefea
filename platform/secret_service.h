#pragma once
// The desktop's Secret Service (GNOME Keyring, KWallet, KeePassXC) through
// libsecret. Items are kept in the default collection under a label and two
// attributes, "application" and "name"; values are UTF-8 texts.
//
// Every call blocks the calling thread until the service answers, which may
// include the time the user takes to answer an unlock prompt of the service
// (shown by the service's own prompter, not by this program). Calls may come
// from any thread, one at a time. A session without a bus address never gets
// one started for it: no D-Bus autolaunch is tried.
#include <string>
#include <string_view>

namespace qm {

enum class SecretServiceResult {
    Ok,         // done; for a lookup, the secret was found
    NotFound,   // lookup or removal: no such item
    NoService,  // no session bus, or no Secret Service on it
    Failed,     // the service refused (denied, dismissed prompt, D-Bus error)
};

// True when the session bus can be reached without starting one and the name
// org.freedesktop.secrets is owned or can be activated on it. `error` tells
// why not (never a secret).
bool secret_service_present(std::string& error);

// Looks up the item with these attributes; `secret` receives its value.
SecretServiceResult secret_service_lookup(std::string_view application, std::string_view name, std::string& secret,
                                          std::string& error);
// Creates or replaces the item with these attributes.
SecretServiceResult secret_service_store(std::string_view application, std::string_view name, std::string_view label,
                                         std::string_view secret, std::string& error);
// Removes every item with these attributes; NotFound when there was none.
SecretServiceResult secret_service_clear(std::string_view application, std::string_view name, std::string& error);

}  // namespace qm
