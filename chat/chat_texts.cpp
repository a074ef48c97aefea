/*
 * Builds the GBK texts the chat shows around an exchange. Fixed pieces are converted once into
 * function-local statics on first use and reused. Numbers are formatted and concatenated between
 * those pieces. No function keeps any other state, so each can be called at any time with plain
 * values, such as the elapsed seconds, the token usage or a last_error code.
 */
#include "chat/chat_texts.h"

#include "net/http_client.h"
#include "util/dates.h"
#include "util/encoding.h"
#include "util/numbers.h"

namespace qm {

// The question is copied unchanged between the arrow and the line break, so it must already be in
// the transcript's encoding; `local` only picks the backend name.
std::string transcript_header(std::time_t submitted, bool local, std::string_view question) {
    static const std::string rule = "============================\r\n";
    static const std::string local_name = gbk("本地");
    static const std::string cloud_name = gbk("满血");
    static const std::string arrow = gbk("==》");
    std::string out = rule;
    out += '[';
    out += format_time(submitted);
    out += ']';
    out += local ? local_name : cloud_name;
    out += arrow;
    out += question;
    out += "\r\n";
    out += rule;
    return out;
}

std::string running_status(int seconds, bool waiting_for_data, bool stream) {
    static const std::string answering = gbk("回答中(");
    static const std::string thinking = gbk("思考中(");
    static const std::string thinking_whole = gbk("思考中，由于是非流模式输出，时间稍长(");
    static const std::string tail = gbk("秒)......");
    // Once any data has arrived (waiting_for_data false), the answering text is used whatever
    // `stream` is; while waiting, a reply that is not streamed gets the longer thinking text.
    // Example: 12 seconds, waiting, streaming gives 思考中(12秒)......
    const std::string& head = !waiting_for_data ? answering : (stream ? thinking : thinking_whole);
    return head + format_i64(seconds) + tail;
}

std::string token_text(const TokenUsage& usage) {
    // Only a `present` of exactly 1 yields the detail text; any other value gives an empty string,
    // so final_status then puts nothing between the seconds and the full stop.
    if (usage.present != 1) return {};
    static const std::string p1 = gbk(", 提示token详情:");
    static const std::string p2 = gbk("（命中缓存:");
    static const std::string p3 = gbk("）；补全Token详情:");
    static const std::string p4 = gbk("（推理Token:");
    static const std::string p5 = gbk("）");
    return p1 + format_u64(usage.prompt_tokens) + p2 + format_u64(usage.prompt_cache_hit_tokens) + p3 +
           format_u64(usage.completion_tokens) + p4 + format_u64(usage.reasoning_tokens) + p5;
}

std::string final_status(int seconds, bool stopped, std::string_view token_text) {
    static const std::string finished = gbk("回答结束（");
    static const std::string stopped_head = gbk("回答被终止（");
    static const std::string seconds_unit = gbk("秒）");
    static const std::string full_stop = gbk("。");
    // Example: 35 seconds, not stopped, empty token text gives 回答结束（35秒）。; with stopped true the
    // head becomes 回答被终止（.
    std::string out = (stopped ? stopped_head : finished) + format_i64(seconds) + seconds_unit;
    out += token_text;
    out += full_stop;
    return out;
}

// last_error arrives as an int and is cast to HttpError, so a value outside the listed cases gets
// the default message.
std::string request_failure_message(int last_error) {
    // Codes without a message of their own (time-outs among them) share the last one.
    switch (static_cast<HttpError>(last_error)) {
    case HttpError::ConnectFailed:
    case HttpError::NameNotResolved:
    case HttpError::ConnectionRefused:
    case HttpError::ConnectTimeout:
        return gbk("无法连接到服务器！");
    case HttpError::BadUrl:
        return gbk("无法连接到服务器，请检查URL格式！");
    case HttpError::PeerClosed:
        return gbk("远程主机关闭会话！");
    default:
        return gbk("网络访问错误，可能是会话超时！");
    }
}

std::string context_length_warning(std::uint32_t total, std::uint32_t limit) {
    // The total is shown in full but the limit in units of 1024, rounded down: total 70000 with
    // limit 65536 reads ...长度70000超过了64K...
    return gbk("多轮会话中的消息体长度") + format_u64(total) + gbk("超过了") + format_u64(limit / 1024) +
           gbk("K，可能会导致会话上下文失真！");
}

std::string answer_not_saved_message(std::string_view reason) {
    return gbk("这次的回答没有保存到历史记录：") + std::string(reason) +
           gbk("。\r\n回答仍在窗口中，可以继续对话；之前保存的记录不受影响。");
}

std::string token_totals_not_saved_message(std::string_view reason) {
    return gbk("Token用量合计没有写入设置文件：") + std::string(reason) + gbk("。\r\n本次运行中的合计仍然有效。");
}

const std::string& multi_turn_notice() {
    static const std::string text =
        gbk("注意：开启多轮对话后，\r\n应用会将您和DeepSeek的每次会话的上下文发送给后台，\r\n"
            "这将会让您的token数使用过多，从而导致会话失败或者费用增加！\r\n"
            "点击[清空]按钮可以清除之前的聊天上下文信息！");
    return text;
}

const std::string& submit_caption() {
    static const std::string text = gbk("提交");
    return text;
}

const std::string& stop_caption() {
    static const std::string text = gbk("终止");
    return text;
}

}  // namespace qm
