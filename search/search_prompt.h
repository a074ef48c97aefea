#pragma once
// The web-search system prompt: its built-in text, the file that keeps the
// user's own version, and the form in which it goes into a JSON request.
#include <string>
#include <string_view>

namespace qm {

// Name of the prompt file inside the prompt directory.
inline constexpr std::string_view kSearchPromptFileName = "WebSystemPrompt.txt";

// The built-in prompt as GBK bytes: 22 lines joined by CR LF, no line end after
// the last one (1217 bytes). Safe to call from any thread.
const std::string& default_search_prompt();

// "<prompt_dir>/WebSystemPrompt.txt".
std::string search_prompt_path(std::string_view prompt_dir);

// Reads the prompt file of `prompt_dir`: its bytes up to the first NUL, or the
// built-in prompt when the file cannot be opened. An existing empty file gives
// an empty prompt.
std::string load_search_prompt(std::string_view prompt_dir);

// The OK step of the prompt editor: `web_search_prompt` becomes `text` (empty
// is accepted) and the prompt file is replaced by exactly those bytes. The file
// is written to a temporary name and renamed, so a failure never leaves half a
// file. Returns false when the file could not be written; callers report
// nothing, as the edited prompt is in effect either way.
bool save_search_prompt(std::string_view text, std::string& web_search_prompt, std::string_view prompt_dir);

// The text with each CR LF and each remaining lone LF turned into the two
// characters backslash and n, and each lone CR dropped, so it can stand in a
// JSON string written by add_string. Used for the prompt (which may come from a
// file edited with LF line ends) and for the augmented question.
std::string escape_line_breaks(std::string_view text);

}  // namespace qm
