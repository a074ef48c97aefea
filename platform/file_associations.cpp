/*
 * Opens a file in a text editor by trying, in turn, the GIO default application for text/plain,
 * each fallback editor found on PATH, and xdg-open, stopping at the first that starts. The small
 * deleter structs let unique_ptr release the GIO objects, the error and the list on every return
 * path.
 */
#include "platform/file_associations.h"

#include <gio/gio.h>

#include <memory>

#include "platform/process.h"

namespace qm {
namespace {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct GListFree {
    void operator()(GList* list) const { g_list_free(list); }
};

// The default application for plain text, launched with the file. GIO runs a
// terminal program inside a terminal emulator, and fails when it finds none.
bool launch_default_text_application(const std::string& file) {
    std::unique_ptr<GAppInfo, GObjectUnref> app(g_app_info_get_default_for_type("text/plain", FALSE));
    if (!app) return false;
    std::unique_ptr<GFile, GObjectUnref> location(g_file_new_for_path(file.c_str()));
    // The list holds location's pointer without a reference of its own, so location, declared
    // first, outlives it; GListFree frees only the list nodes.
    std::unique_ptr<GList, GListFree> files(g_list_append(nullptr, location.get()));
    GError* raw_error = nullptr;
    const bool launched = g_app_info_launch(app.get(), files.get(), nullptr, &raw_error) != FALSE;
    std::unique_ptr<GError, GErrorFree> error(raw_error);
    return launched;
}

}  // namespace

const std::vector<std::string>& fallback_text_editors() {
    static const std::vector<std::string> editors{"gnome-text-editor", "gedit", "kate", "mousepad", "xed", "pluma"};
    return editors;
}

bool open_text_file(const std::string& file) {
    if (launch_default_text_application(file)) return true;
    for (const std::string& editor : fallback_text_editors()) {
        const std::string program = find_program(editor);
        // find_program gives an empty string for an editor not on PATH, so missing editors are
        // skipped.
        if (!program.empty() && start_detached({program, file})) return true;
    }
    // The last resort; its start result is the answer.
    return start_detached({"xdg-open", file});
}

}  // namespace qm
