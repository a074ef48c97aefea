#pragma once
// Where secrets can be kept outside the settings files: a small interface the
// settings code uses for the API keys. The desktop keyring implements it
// (app/desktop_secret_store.h); tests implement it with stand-ins.
//
// Every call blocks until it is done, and may wait for the user (a keyring
// that asks to be unlocked). Calls come from the thread that reads the keys
// in the background and from the user-interface thread, never at the same
// time. Names, labels and secrets are GBK, as every text inside the program.
#include <string>
#include <string_view>

namespace qm {

enum class SecretStatus {
    Ok,           // done; for a read, the secret was found
    NotFound,     // read: there is no such secret
    Unavailable,  // there is no store on this session at all
    Failed,       // the store refused: denied, dismissed, a D-Bus error
};

class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual SecretStatus read(std::string_view name, std::string& secret) = 0;
    // Stores (or replaces) the secret under `name`, shown as `label`.
    virtual SecretStatus write(std::string_view name, std::string_view label, std::string_view secret) = 0;
    // Removes the secret; Ok also when there was none.
    virtual SecretStatus remove(std::string_view name) = 0;
};

}  // namespace qm
