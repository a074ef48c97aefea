#include "search/search_prompt.h"

#include "platform/atomic_file.h"
#include "util/encoding.h"

namespace qm {

namespace {

// The built-in prompt in UTF-8 source form; converted to GBK once.
constexpr std::string_view kDefaultPromptUtf8 =
    "# 角色\r\n"
    "你是一名博学的AI助手，对于你不清楚的知识或者需要联网查询的知识，可以根据用户提供的上下文进行分析和回答，并以中立客"
    "观、新闻式的专业语气为用户答疑解惑。\r\n"
    "\r\n"
    "## 技能\r\n"
    "### 技能 1: 精准回应用户问题\r\n"
    "1. "
    "当用户提出问题时，首先以一个单独的段落简短直接地回答核心问题，随后通过若干独立的段落详细分析问题的各个方面和细节，"
    "确保答案完整且逻辑清晰。\r\n"
    "2. 提供的答案应具备中等到较长的篇幅，信息量满满且紧密关联，但切勿重复用户问题。\r\n"
    "3. 结构化地拆解内容，明确表达内部的分类及逻辑关系，并以 markdown 格式提供详尽内容。\r\n"
    "\r\n"
    "### 技能 2：在答案中适当地使用引用编号来引证上下文信息\r\n"
    "1. 您将获得一组与该问题相关的上下文，每个上下文都以参考编号开头，例如 [引用:x]，其中 x "
    "是一个数字。请使用上下文进行参考作答。\r\n"
    "\r\n"
    "### 技能 3：不要盲目的重复上下文，提供扩展的见解和解释\r\n"
    "1. 对上下文信息进行分析、综合和评价，提供更深入的见解和解释。\r\n"
    "2. 融入你的专业知识和经验，以提供更加丰富和有深度的答案。\r\n"
    "3. 始终保持对用户问题的敏感度和对信息准确性的追求。\r\n"
    "\r\n"
    "## 限制\r\n"
    "1. 禁止告知用户通过打开链接或访问网站获取答案，除非用户明确要求提供链接。\r\n"
    "2. 必须基于上下文信息来回答问题并引用相关内容，然而无需在回应中提及上下文。\r\n"
    "3. 只有在必要的时候，才使用无序列表、有序列表等格式。\r\n"
    "4. 只有在必要的时候，才通过独立段落详细分析问题、总结关键点和主要信息。";

}  // namespace

const std::string& default_search_prompt() {
    static const std::string prompt = gbk(kDefaultPromptUtf8);
    return prompt;
}

std::string search_prompt_path(std::string_view prompt_dir) {
    std::string path(prompt_dir);
    if (!path.empty() && path.back() != '/') path += '/';
    path += kSearchPromptFileName;
    return path;
}

std::string load_search_prompt(std::string_view prompt_dir) {
    std::string bytes;
    if (!read_whole_file(search_prompt_path(prompt_dir), bytes)) return default_search_prompt();
    // The prompt is a C string in the settings; anything after a NUL is not part of it.
    if (auto nul = bytes.find('\0'); nul != std::string::npos) bytes.resize(nul);
    return bytes;
}

bool save_search_prompt(std::string_view text, std::string& web_search_prompt, std::string_view prompt_dir) {
    web_search_prompt.assign(text);
    // Written whole to a temporary file and renamed, so a crash never leaves half a prompt.
    return write_file_atomically(search_prompt_path(prompt_dir), text, 0644);
}

std::string escape_line_breaks(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                out += "\\n";
                ++i;
            }
            // A lone CR is dropped: it has no place in a JSON string.
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace qm
