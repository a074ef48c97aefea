#pragma once
// The backend settings dialog (resource 129, "设置"): which backend answers,
// the local server's address and model, the cloud key and model, streaming.
// It changes the settings in memory only; the caller saves "localuser.data"
// after OK.
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/template_dialog.h"

namespace qm {
class HttpClient;
class SettingsStore;
struct ModelList;
}  // namespace qm

namespace qm::ui {

const DialogTemplate& backend_dialog_template();

class BackendDialog : public TemplateDialog {
    Q_OBJECT
public:
    BackendDialog(SettingsStore& settings, QWidget* parent = nullptr);
    // Stops the model-list requests still running; their results are dropped.
    ~BackendDialog() override;
    void on_ok() override;

    // How long an edit of an address or the key rests before the list is
    // asked for again.
    static constexpr int kModelListDebounceMs = 500;

private:
    struct ModelFetch;
    // Asks for a model list on a worker; the result comes back to `show`
    // on this thread unless a newer request or the dialog's end came first.
    void start_fetch(std::shared_ptr<ModelFetch>& slot, int& generation, std::function<ModelList(HttpClient&)> work,
                     void (BackendDialog::*deliver)(const ModelList&));
    void ask_local_models();
    void ask_cloud_models();
    void show_local_models(const ModelList& list);
    void show_cloud_models(const ModelList& list);

    SettingsStore& settings_;
    std::string stored_local_model_;  // kept selectable whatever the server lists
    QTimer local_timer_;
    QTimer cloud_timer_;
    std::shared_ptr<ModelFetch> local_fetch_;
    std::shared_ptr<ModelFetch> cloud_fetch_;
    int local_generation_ = 0;
    int cloud_generation_ = 0;
};

// Runs the dialog modally; true when it was closed with OK.
bool run_backend_dialog(SettingsStore& settings, QWidget* parent);

}  // namespace qm::ui
