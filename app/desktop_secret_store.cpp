/*
 * Adapts the Secret Service calls to the SecretStore interface. Each method first checks that a
 * service is present, a check made once and then cached. It converts texts between the program's
 * GBK and the service's UTF-8, and maps the service's results onto SecretStatus.
 */
#include "app/desktop_secret_store.h"

#include "platform/secret_service.h"
#include "util/encoding.h"

namespace qm {
namespace {

SecretStatus status_of(SecretServiceResult r) {
    switch (r) {
    case SecretServiceResult::Ok:
        return SecretStatus::Ok;
    case SecretServiceResult::NotFound:
        return SecretStatus::NotFound;
    case SecretServiceResult::NoService:
        return SecretStatus::Unavailable;
    case SecretServiceResult::Failed:
        return SecretStatus::Failed;
    }
    // Reached only for a value outside the four named results, which is treated as a refusal.
    return SecretStatus::Failed;
}

class DesktopSecretStore : public SecretStore {
public:
    SecretStatus read(std::string_view name, std::string& secret) override {
        // The secret is cleared first, so every result other than Ok leaves it empty.
        secret.clear();
        if (!present()) return SecretStatus::Unavailable;
        std::string utf8, error;
        const SecretStatus status = status_of(secret_service_lookup(kSecretApplication, name, utf8, error));
        // Only a found secret is converted from UTF-8.
        if (status == SecretStatus::Ok) secret = utf8_to_ansi(utf8);
        return status;
    }

    SecretStatus write(std::string_view name, std::string_view label, std::string_view secret) override {
        if (!present()) return SecretStatus::Unavailable;
        std::string error;
        return status_of(
            secret_service_store(kSecretApplication, name, ansi_to_utf8(label), ansi_to_utf8(secret), error));
    }

    SecretStatus remove(std::string_view name) override {
        if (!present()) return SecretStatus::Unavailable;
        std::string error;
        const SecretStatus status = status_of(secret_service_clear(kSecretApplication, name, error));
        // NotFound becomes Ok, as the interface requires when removing a secret that is absent.
        return status == SecretStatus::NotFound ? SecretStatus::Ok : status;
    }

private:
    bool present() {
        // The answer is cached for the object's life, and the error text is not kept.
        if (!checked_) {
            std::string error;
            present_ = secret_service_present(error);
            checked_ = true;
        }
        return present_;
    }

    bool checked_ = false;
    bool present_ = false;
};

}  // namespace

std::unique_ptr<SecretStore> make_desktop_secret_store() { return std::make_unique<DesktopSecretStore>(); }

}  // namespace qm
