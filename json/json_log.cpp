/*
 * Holds a process-wide switch and target file name for parse-error lines. The switch is an atomic,
 * read without locking. json_record_error copies the name under the mutex, so it writes with the
 * name current at call time even while set_json_diagnostics runs. json_log builds the line and
 * opens and closes the file for each write.
 */
#include "json/json_log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "util/encoding.h"

namespace qm {

namespace {

std::atomic<bool> g_on{false};
std::mutex g_mutex;
std::string g_file_name;  // guarded by g_mutex

}  // namespace

void set_json_diagnostics(bool on, const std::string& file_name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_file_name = file_name;
    g_on.store(on, std::memory_order_release);
}

bool json_diagnostics_on() { return g_on.load(std::memory_order_acquire); }

std::string json_error_no_key() { return gbk("无键值"); }
std::string json_error_missing_value() { return gbk("缺少键的值"); }
std::string json_error_too_many_values() { return gbk("值过多，其余文本未读"); }

void json_log(const char* file_name, int position, std::string_view message) {
    std::string line = gbk("解析出错，位置：");
    char number[16];
    // Sixteen bytes hold any int's decimal form, sign and terminator included.
    std::snprintf(number, sizeof number, "%d", position);
    line += number;
    line += '(';
    line += message;
    line += ")\r\n";
    if (line.size() > 4095) line.resize(4095);

    if (!file_name || !*file_name) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        return;
    }
    if (std::FILE* f = std::fopen(file_name, "ab")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
    }
}

void json_record_error(int position, std::string_view message) {
    // Checked first so that nothing is locked or built while the log is off.
    if (!json_diagnostics_on()) return;
    std::string file_name;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        file_name = g_file_name;
    }
    json_log(file_name.empty() ? nullptr : file_name.c_str(), position, message);
}

}  // namespace qm
