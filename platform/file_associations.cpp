#include "platform/file_associations.h"

#include <cstdlib>

#include "platform/atomic_file.h"
#include "platform/process.h"
#include "util/ascii.h"

namespace qm {
namespace {

// Undoes the escapes of a desktop-entry string value.
std::string unescape_entry_value(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        char c = v[i];
        if (c != '\\' || i + 1 == v.size()) {
            out += c;
            continue;
        }
        char e = v[++i];
        switch (e) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            out += '\\';
            out += e;
            break;  // left for the Exec quoting rules
        }
    }
    return out;
}

// Splits an Exec value into arguments, honouring double quotes and the
// backslash escapes allowed inside them.
bool split_exec(std::string_view exec, std::vector<std::string>& args) {
    args.clear();
    std::string current;
    bool in_arg = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        char c = exec[i];
        if (c == ' ' || c == '\t') {
            if (in_arg) args.push_back(current);
            current.clear();
            in_arg = false;
            continue;
        }
        in_arg = true;
        if (c != '"') {
            current += c;
            continue;
        }
        bool closed = false;
        for (++i; i < exec.size(); ++i) {
            char q = exec[i];
            if (q == '"') {
                closed = true;
                break;
            }
            if (q == '\\' && i + 1 < exec.size()) {
                char n = exec[i + 1];
                if (n == '"' || n == '`' || n == '$' || n == '\\') {
                    current += n;
                    ++i;
                    continue;
                }
            }
            current += q;
        }
        if (!closed) return false;
    }
    if (in_arg) args.push_back(current);
    return !args.empty();
}

bool is_file_code(char c) { return c == 'f' || c == 'F' || c == 'u' || c == 'U'; }

std::string home_dir() {
    const char* home = std::getenv("HOME");
    return home && home[0] == '/' ? std::string(home) : std::string();
}

}  // namespace

std::string mime_type_for_extension(std::string_view extension) {
    std::string ext = ascii_to_lower(extension);
    if (ext == "txt") return "text/plain";
    if (ext == "md") return "text/markdown";
    if (ext == "html" || ext == "htm") return "text/html";
    return {};
}

std::vector<std::string> xdg_data_dirs() {
    std::vector<std::string> dirs;
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home && data_home[0] == '/') {
        dirs.emplace_back(data_home);
    } else if (std::string home = home_dir(); !home.empty()) {
        dirs.push_back(home + "/.local/share");
    }
    const char* data_dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = data_dirs && data_dirs[0] ? data_dirs : "/usr/local/share:/usr/share";
    std::size_t pos = 0;
    while (pos <= list.size()) {
        std::size_t colon = list.find(':', pos);
        if (colon == std::string::npos) colon = list.size();
        std::string dir = list.substr(pos, colon - pos);
        if (!dir.empty() && dir[0] == '/') dirs.push_back(dir);
        pos = colon + 1;
    }
    return dirs;
}

bool desktop_entry_exec(std::string_view entry_text, std::string& exec) {
    bool in_entry = false;
    std::size_t pos = 0;
    while (pos < entry_text.size()) {
        std::size_t nl = entry_text.find('\n', pos);
        if (nl == std::string_view::npos) nl = entry_text.size();
        std::string_view line = ascii_trim(entry_text.substr(pos, nl - pos));
        pos = nl + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        if (!in_entry) continue;
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos || ascii_trim(line.substr(0, eq)) != "Exec") continue;
        exec = unescape_entry_value(ascii_trim(line.substr(eq + 1)));
        return !exec.empty();
    }
    return false;
}

bool expand_exec_line(std::string_view exec, const std::string& file, std::vector<std::string>& argv) {
    argv.clear();
    std::vector<std::string> args;
    if (!split_exec(exec, args)) return false;
    bool file_placed = false;
    for (const std::string& arg : args) {
        std::string out;
        bool had_code = false;
        for (std::size_t i = 0; i < arg.size(); ++i) {
            if (arg[i] != '%' || i + 1 == arg.size()) {
                out += arg[i];
                continue;
            }
            char code = arg[++i];
            if (code == '%') {
                out += '%';
            } else if (is_file_code(code)) {
                had_code = true;
                if (!file_placed) {
                    out += file;
                    file_placed = true;
                }
            } else {
                had_code = true;  // %i %c %k and the deprecated codes: dropped
            }
        }
        // An argument that was nothing but dropped codes disappears.
        if (had_code && out.empty()) continue;
        argv.push_back(out);
    }
    if (argv.empty()) return false;
    if (!file_placed) argv.push_back(file);
    return true;
}

bool desktop_entry_command(const std::string& desktop_id, const std::vector<std::string>& data_dirs,
                           const std::string& file, std::vector<std::string>& argv) {
    // Security: the id names a file below "applications"; it cannot climb out.
    if (desktop_id.empty() || desktop_id.find('/') != std::string::npos || desktop_id[0] == '.') return false;
    std::vector<std::string> names{desktop_id};
    // "vendor-app.desktop" may also live in the subfolder "vendor/app.desktop".
    if (std::size_t dash = desktop_id.find('-'); dash != std::string::npos) {
        std::string sub = desktop_id;
        sub[dash] = '/';
        names.push_back(sub);
    }
    for (const std::string& dir : data_dirs) {
        for (const std::string& name : names) {
            std::string text;
            std::string path = dir + "/applications/" + name;
            if (!read_whole_file(path, text)) continue;
            std::string exec;
            if (!desktop_entry_exec(text, exec)) return false;
            return expand_exec_line(exec, file, argv);
        }
    }
    return false;
}

bool find_open_command(std::string_view extension, const std::string& file, std::vector<std::string>& argv) {
    argv.clear();
    std::string mime = mime_type_for_extension(extension);
    if (mime.empty()) return false;
    std::string out;
    if (!run_and_capture({"xdg-mime", "query", "default", mime}, out, 4096)) return false;
    std::string_view first = out;
    first = ascii_trim(first.substr(0, first.find('\n')));
    // xdg-mime may list several ids separated by ';'; the first is the default.
    first = ascii_trim(first.substr(0, first.find(';')));
    if (first.empty()) return false;
    std::vector<std::string> command;
    if (!desktop_entry_command(std::string(first), xdg_data_dirs(), file, command)) return false;
    std::string program = find_program(command[0]);
    if (program.empty()) return false;
    command[0] = program;
    argv = std::move(command);
    return true;
}

const std::vector<std::string>& fallback_text_editors() {
    static const std::vector<std::string> editors{"gnome-text-editor", "gedit", "kate", "mousepad", "xed", "pluma"};
    return editors;
}

std::vector<std::string> text_editor_command(const std::string& file) {
    std::vector<std::string> argv;
    if (find_open_command("txt", file, argv)) return argv;
    for (const std::string& editor : fallback_text_editors()) {
        std::string program = find_program(editor);
        if (!program.empty()) return {program, file};
    }
    return {"xdg-open", file};
}

}  // namespace qm
