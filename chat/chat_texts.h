#pragma once
// The texts the chat shows: transcript header, status lines, token text and
// message boxes. Every result is GBK.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "chat/token_usage.h"

namespace qm {

// "============================\r\n[<time>]<本地|满血>==》<question>\r\n====...\r\n"
std::string transcript_header(std::time_t submitted, bool local, std::string_view question);

// The running status: answering once data arrived, else thinking (with the
// longer text of a reply that is not streamed).
std::string running_status(int seconds, bool waiting_for_data, bool stream);

// ", 提示token详情:<prompt>（命中缓存:<hit>）；补全Token详情:<completion>（推理Token:<reasoning>）",
// empty when no usage was reported.
std::string token_text(const TokenUsage& usage);

// "回答结束（<s>秒）<token text>。" or "回答被终止（<s>秒）<token text>。"
std::string final_status(int seconds, bool stopped, std::string_view token_text);

// The message for a failed request, chosen by the client's last_error.
std::string request_failure_message(int last_error);

// The warning when the conversation reached the context limit.
std::string context_length_warning(std::uint32_t total, std::uint32_t limit);

// The warnings when an exchange's writes fail, with the reason in plain
// words: its answer (file and row) was not stored, or the token totals were
// not written to the settings file.
std::string answer_not_saved_message(std::string_view reason);
std::string token_totals_not_saved_message(std::string_view reason);

// The notice shown when multi-turn is switched on.
const std::string& multi_turn_notice();

// Captions of the Submit/Stop button.
const std::string& submit_caption();
const std::string& stop_caption();

}  // namespace qm
