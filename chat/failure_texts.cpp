/*
 * Turns network failures, error replies from the service and missing keys into GBK messages of two
 * lines: what happened, then what to do. Addresses pass through request_address, which keeps the
 * scheme, host and port and drops user information. Error bodies are searched as JSON for a
 * message, then cleaned of control bytes and cut to a number of characters while still UTF-8. Only
 * after that are they converted for display. The helpers in the unnamed namespace do the cleaning,
 * the cutting and the joining of the lines with CR LF.
 */
#include "chat/failure_texts.h"

#include <cstdint>

#include "chat/stream_context.h"
#include "json/json.h"
#include "net/url.h"
#include "util/encoding.h"
#include "util/numbers.h"

namespace qm {
namespace {

// Byte cap on the address shown when the URL could not be parsed.
constexpr std::size_t kRawAddressLimit = 80;
constexpr std::string_view kLineBreak = "\r\n";

// Bytes below 0x20 and DEL never reach a message: line breaks and tabs become
// one space (so words stay apart), every other control byte is dropped.
std::string without_control_bytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool space_pending = false;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\r' || c == '\n' || c == '\t') {
            // A break only marks a space as pending, and only after some text was kept. Leading
            // breaks therefore vanish, and a run of breaks yields at most one space.
            space_pending = !out.empty();
            continue;
        }
        if (c < 0x20 || c == 0x7f) continue;
        // The pending space is written just before the next kept byte and never after an existing
        // space. Trailing spaces are trimmed after the loop. Example: "\r\nab\r\n\tcd  " gives "ab
        // cd".
        if (space_pending && out.back() != ' ') out += ' ';
        space_pending = false;
        out += ch;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The first `limit` characters of UTF-8 text (a lead byte starts a character),
// with an ellipsis when anything was cut.
std::string cut_characters(std::string_view utf8, std::size_t limit) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        // Continuation bytes (10xxxxxx) are skipped, so the count and the cut happen only at lead
        // or ASCII bytes, and a multibyte character is never split.
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) continue;
        // Example: limit 2 on "abc" counts a and b, stops at c and gives "ab…"; limit 0 on any
        // non-empty text gives the ellipsis alone.
        if (characters == limit) return std::string(utf8.substr(0, i)) + "\xE2\x80\xA6";  // U+2026
        ++characters;
    }
    return std::string(utf8);
}

// A JSON string as the parser keeps it (escapes in place), as plain text.
std::string json_string_text(const JsonValue* value) {
    // A null value, an object or array, or a non-string scalar such as a number gives an empty
    // string, which callers treat as no message found.
    const JsonScalar* scalar = value != nullptr ? value->as_scalar() : nullptr;
    if (scalar == nullptr || value->type != JsonType::String) return {};
    return unescape_for_display(decode_unicode_escapes(scalar->text));
}

// The detail is matched exactly against three fixed words. Anything else gives the unknown-reason
// text, except a detail that starts with "other: ", which is handled below.
std::string certificate_reason(std::string_view detail) {
    if (detail == "expired") return gbk("证书已过期（或尚未生效）");
    if (detail == "wrong name") return gbk("证书上的名称与服务器地址不符");
    if (detail == "unknown issuer") return gbk("证书的签发者不受信任（例如自签名证书）");
    constexpr std::string_view other = "other: ";
    if (detail.substr(0, other.size()) == other) {
        // The text after the "other: " prefix is cleaned and cut to 120 characters, then converted
        // from UTF-8 for display.
        return gbk("其他原因：") +
               utf8_to_ansi(cut_characters(without_control_bytes(detail.substr(other.size())), 120));
    }
    return gbk("原因不明");
}

std::string two_lines(std::string_view first, std::string_view second) {
    std::string out(first);
    out += kLineBreak;
    out += second;
    return out;
}

}  // namespace

std::string request_address(std::string_view url) {
    std::string scheme, host, path;
    std::uint16_t port = 0;
    bool use_tls = false;
    // rfind takes the last '@', so a password that itself contains '@' is removed whole: a host of
    // "u:p@w@h" becomes "h". The port is always written out, as parse_url reports it.
    if (parse_url(url, scheme, host, path, port, use_tls)) {
        // User information before the host is a credential, never shown.
        const std::size_t at = host.rfind('@');
        if (at != std::string::npos) host.erase(0, at + 1);
        return scheme + "://" + host + ":" + format_i64(port);
    }
    std::string_view shown = url;
    const std::size_t authority = shown.find("://");
    const std::size_t start = authority == std::string_view::npos ? 0 : authority + 3;
    const std::size_t stop = shown.find_first_of("/?#", start);
    if (stop != std::string_view::npos) shown = shown.substr(0, stop);
    std::string out(shown);
    const std::size_t at = out.rfind('@');
    // The at >= start check leaves an '@' that appears before "://" untouched, so nothing ahead of
    // the authority is erased.
    if (at != std::string::npos && at >= start) out.erase(start, at + 1 - start);
    out = without_control_bytes(out);
    if (out.size() > kRawAddressLimit) out.resize(kRawAddressLimit);
    return out;
}

std::string request_failure_text(HttpError error, std::string_view tls_detail, std::string_view address,
                                 bool local_backend) {
    // The address is treated as UTF-8 and converted once for whichever message is chosen.
    const std::string at = utf8_to_ansi(address);
    switch (error) {
    case HttpError::BadUrl:
        return two_lines(gbk("服务器地址 ") + at + gbk(" 的格式不正确，无法连接。"),
                         gbk("请在“设置”中填写以 http:// 或 https:// 开头的地址。"));
    case HttpError::ConnectFailed:
    case HttpError::ConnectionRefused:
        // Refused connections and receive time-outs are the only cases whose second line depends
        // on the backend: a local service to start, or a remote server to check or retry.
        return two_lines(gbk("无法连接到服务器 ") + at + gbk("：连接被拒绝，这个地址上没有服务在运行。"),
                         local_backend ? gbk("请先启动本地模型服务，或在“设置”中改用网络满血版Deepseek。")
                                       : gbk("请在“设置”中检查服务器地址和端口，或稍后再试。"));
    case HttpError::NameNotResolved:
        return two_lines(gbk("无法连接到服务器 ") + at + gbk("：找不到这个主机名。"),
                         gbk("请检查网络连接，以及“设置”中的地址是否拼写正确。"));
    case HttpError::ConnectTimeout:
        return two_lines(gbk("连接服务器 ") + at + gbk(" 超时：服务器没有应答。"),
                         gbk("请检查网络连接、防火墙和代理设置，稍后再试。"));
    case HttpError::ReceiveTimeout:
        return two_lines(gbk("服务器 ") + at + gbk(" 停止发送数据，等待超时，回答没有完成。"),
                         local_backend ? gbk("本地模型可能仍在加载或已停止，请检查本地模型服务后重新提交。")
                                       : gbk("服务器可能过于繁忙，请稍后重新提交。"));
    case HttpError::CertificateRejected:
        return two_lines(
            gbk("服务器 ") + at + gbk(" 的证书没有通过验证：") + certificate_reason(tls_detail) + gbk("。"),
            gbk("如果这是您信任的私有服务器，可以在 Quillmate.ini 的 [setting] 节中设置 "
                "tls_verify=0 来接受它的证书；公共服务请不要这样做。"));
    case HttpError::TlsError:
        return two_lines(gbk("与服务器 ") + at + gbk(" 建立加密连接（TLS）失败。"),
                         gbk("请确认地址的协议（http 或 https）和端口是否正确，或稍后再试。"));
    case HttpError::PeerClosed:
        return two_lines(gbk("服务器 ") + at + gbk(" 中断了连接，回答没有完成。"),
                         gbk("已显示的内容保留在窗口中；请重新提交问题。"));
    case HttpError::SocketError:
        return two_lines(gbk("与服务器 ") + at + gbk(" 的连接在传输中断开，回答没有完成。"),
                         gbk("请检查网络连接后重新提交问题。"));
    case HttpError::BadHeader:
        return two_lines(gbk("服务器 ") + at + gbk(" 的回复不是有效的HTTP回复。"),
                         gbk("请检查“设置”中的地址是否指向正确的服务。"));
    case HttpError::BodyTooLarge:
        return two_lines(gbk("服务器 ") + at + gbk(" 的回复超过64MB，已放弃接收。"),
                         gbk("请缩小问题的范围后重新提交。"));
    case HttpError::UnsupportedUpgrade:
        return two_lines(gbk("服务器 ") + at + gbk(" 要求切换协议，本程序不支持。"),
                         gbk("请检查“设置”中的地址是否正确。"));
    case HttpError::InvalidHeaderValue:
        return two_lines(gbk("请求没有发出（服务器 ") + at + gbk("）：API Key 中含有换行等不允许的字符。"),
                         gbk("请在“设置”中重新填写 API Key。"));
    case HttpError::ProxyUnreachable:
        return two_lines(gbk("无法连接到代理服务器（要访问的是 ") + at + gbk("）。"),
                         gbk("请检查 Quillmate.ini 中 [setting] 节的 proxy 设置或系统的代理环境变量；"
                             "填写 direct 则不使用代理。"));
    case HttpError::ProxyAuthRequired:
        return two_lines(gbk("代理服务器要求登录（要访问的是 ") + at + gbk("）。"),
                         gbk("请在 proxy 设置的代理地址中写明用户名和密码，例如 http://用户名:密码@主机:端口。"));
    case HttpError::ProxyAuthFailed:
        return two_lines(gbk("代理服务器不接受所给的用户名和密码（要访问的是 ") + at + gbk("）。"),
                         gbk("请检查 proxy 设置中的用户名和密码。"));
    case HttpError::ProxyRefused:
        return two_lines(gbk("代理服务器拒绝连接到 ") + at + gbk("。"),
                         gbk("代理可能不允许访问这个地址或端口；请检查代理的规则，或在 proxy 设置中填写 direct "
                             "直接连接。"));
    case HttpError::ProxyBadReply:
        return two_lines(gbk("代理服务器的回复无法识别（要访问的是 ") + at + gbk("）。"),
                         gbk("请检查 proxy 设置中的代理类型（http:// 或 socks5://）、主机和端口。"));
    case HttpError::BadProxyUrl:
        return two_lines(gbk("proxy 设置中的代理地址无法使用（要访问的是 ") + at + gbk("）。"),
                         gbk("请检查 Quillmate.ini 中 [setting] 节的 proxy 值，例如 http://主机:端口 或 "
                             "socks5://主机:端口；留空则使用系统的代理环境变量。"));
    // NoError and Stopped, like any value outside the enum, leave the switch and get the generic
    // network-error text below.
    case HttpError::NoError:
    case HttpError::Stopped:
        break;
    }
    return two_lines(gbk("访问服务器 ") + at + gbk(" 时发生网络错误，回答没有完成。"), gbk("请稍后重新提交问题。"));
}

std::string error_reply_message(std::string_view body) {
    std::string message;
    JsonDocument doc;
    // Only a body that contains '{' and parses is searched. Example: {"error":{"message":"bad
    // key"}} gives "bad key", and {"error":"x"} gives "x". A top-level "message" is tried only
    // when both of those came out empty.
    if (body.find('{') != std::string_view::npos && doc.parse(body)) {
        const JsonValue* error = doc.root.find("error");
        if (error != nullptr && error->as_object() != nullptr) {
            message = json_string_text(error->as_object()->find("message"));
        } else {
            message = json_string_text(error);
        }
        if (message.empty()) message = json_string_text(doc.root.find("message"));
    }
    // With no message found, the raw body is shown instead, so plain-text or HTML replies still
    // appear, cleaned and cut like a JSON message.
    if (message.empty()) message.assign(body);
    return cut_characters(without_control_bytes(message), kErrorMessageLimit);
}

std::string error_reply_text(int status, std::string_view reason, std::string_view body) {
    // The text begins with a line break, then the status and the reason phrase (cleaned, cut to 60
    // characters). Example: 429 "Too Many Requests" with an empty body gives the status line and
    // the rate-limit hint, with no message line between.
    std::string out(kLineBreak);
    out += gbk("服务返回错误：HTTP ") + format_i64(status);
    const std::string phrase = without_control_bytes(reason);
    if (!phrase.empty()) out += " " + utf8_to_ansi(cut_characters(phrase, 60));
    const std::string message = error_reply_message(body);
    if (!message.empty()) {
        out += kLineBreak;
        out += utf8_to_ansi(message);
    }
    std::string hint;
    // Statuses not listed here, including 3xx and other 4xx codes, get no hint line at all.
    if (status == 401 || status == 403) {
        hint = gbk("请在“设置”中检查 API Key 是否正确。");
    } else if (status == 402) {
        hint = gbk("账户余额不足，请充值后再试。");
    } else if (status == 404) {
        hint = gbk("请在“设置”中检查服务器地址和模型名称。");
    } else if (status == 400 || status == 422) {
        hint = gbk("服务没有接受这个请求，请检查“高级参数设置”。");
    } else if (status == 429) {
        hint = gbk("请求过于频繁或超出限额，请稍后再试。");
    } else if (status >= 500 && status <= 599) {
        hint = gbk("服务暂时出现故障，请稍后再试。");
    }
    if (!hint.empty()) {
        out += kLineBreak;
        out += hint;
    }
    return out;
}

// Built once on first use and returned by reference, so callers share one string.
const std::string& missing_cloud_key_text() {
    static const std::string text = two_lines(gbk("还没有填写网络满血版Deepseek的 API Key，问题没有发送。"),
                                              gbk("请在接下来打开的“设置”窗口中填写 API Key，然后重新提交。"));
    return text;
}

const std::string& missing_search_key_text() {
    static const std::string text =
        two_lines(gbk("已开启联网搜索，但还没有填写博查搜索的 API Key，问题没有发送。"),
                  gbk("请在接下来打开的“联网搜索设置”窗口中填写 API Key，或关闭联网搜索后重新提交。"));
    return text;
}

// The remark about the missing key is added only for the cloud backend and only when key_missing
// is true. `model` is appended as given, without encoding conversion.
std::string first_window_hint(bool local_backend, std::string_view model, bool key_missing) {
    std::string out = gbk("当前使用：") + (local_backend ? gbk("本地部署Deepseek") : gbk("网络满血版Deepseek")) +
                      gbk("，模型 ") + std::string(model);
    if (!local_backend && key_missing) out += gbk("（还没有填写 API Key，请先点击“设置”填写）");
    out += kLineBreak;
    out += kLineBreak;
    out += gbk("在上方输入框中输入问题，按 Enter 或点击“提交”发送，回答会显示在这里。");
    out += kLineBreak;
    out += gbk("下方可以填写系统角色，开启多轮对话、联网搜索和深度思考。");
    out += kLineBreak;
    out += kLineBreak;
    out += gbk("Ctrl+H：历史会话记录    Ctrl+,：设置    在窗口空白处单击右键：更多选项");
    return out;
}

}  // namespace qm
