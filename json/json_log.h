#pragma once
// Diagnostic log of the lenient object parser. It is off unless switched on,
// and nothing in the program switches it on; tests and debugging sessions may.
#include <string>
#include <string_view>

namespace qm {

// Switches the log on (to `file_name`, or to standard output when it is empty)
// or off. Process-wide; safe to call from any thread.
void set_json_diagnostics(bool on, const std::string& file_name = {});
bool json_diagnostics_on();

// Appends "解析出错，位置：<position>(<message>)\r\n" (GBK) to `file_name`, or
// prints it to standard output when the name is null or empty. The line is cut
// at 4095 bytes. Failure to open the file is ignored.
void json_log(const char* file_name, int position, std::string_view message);

// What the parser calls for each error it records: nothing while the log is
// off, otherwise json_log to the file chosen by set_json_diagnostics.
void json_record_error(int position, std::string_view message);

// What the object parser records, as GBK texts: a member key that is not a
// string, a key not followed by a colon, and a text whose tree would have
// outgrown the parse's budget (read up to there, the rest skipped).
std::string json_error_no_key();           // "无键值"
std::string json_error_missing_value();    // "缺少键的值"
std::string json_error_too_many_values();  // "值过多，其余文本未读"

}  // namespace qm
