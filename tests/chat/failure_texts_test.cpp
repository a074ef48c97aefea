// The texts of an exchange that cannot succeed: one per cause, naming the
// address and never a key or a query.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "chat/failure_texts.h"
#include "util/encoding.h"

namespace qm::test {
namespace {

constexpr HttpError kAllErrors[] = {
    HttpError::NoError,
    HttpError::BadUrl,
    HttpError::ConnectFailed,
    HttpError::PeerClosed,
    HttpError::SocketError,
    HttpError::BadHeader,
    HttpError::BodyTooLarge,
    HttpError::TlsError,
    HttpError::NameNotResolved,
    HttpError::ConnectionRefused,
    HttpError::ConnectTimeout,
    HttpError::ReceiveTimeout,
    HttpError::Stopped,
    HttpError::CertificateRejected,
    HttpError::ProxyUnreachable,
    HttpError::ProxyAuthRequired,
    HttpError::ProxyRefused,
    HttpError::ProxyAuthFailed,
    HttpError::ProxyBadReply,
    HttpError::UnsupportedUpgrade,
    HttpError::InvalidHeaderValue,
    HttpError::BadProxyUrl,
};

TEST(FailureTexts, AddressKeepsSchemeHostAndPortOnly) {
    struct Case {
        const char* url;
        const char* shown;
    } cases[] = {
        {.url = "http://127.0.0.1:11434/api/chat", .shown = "http://127.0.0.1:11434"},
        {.url = "https://api.deepseek.com/chat/completions?key=secret", .shown = "https://api.deepseek.com:443"},
        {.url = "https://user:secret@proxy.example:8443/x", .shown = "https://proxy.example:8443"},
        {.url = "localhost:8080/api/chat", .shown = "http://localhost:8080"},
        {.url = "ftp://user:secret@host/path?key=secret", .shown = "ftp://host"},
        {.url = "", .shown = ""},
    };
    for (const auto& c : cases) EXPECT_EQ(request_address(c.url), c.shown) << c.url;
}

TEST(FailureTexts, EveryCauseHasItsOwnTextNamingTheAddress) {
    const std::string at = "http://127.0.0.1:11434";
    std::set<std::string> seen;
    for (HttpError error : kAllErrors) {
        SCOPED_TRACE(std::string(to_string(error)));
        const std::string text = request_failure_text(error, "", at, false);
        EXPECT_NE(text.find(at), std::string::npos);
        EXPECT_NE(text.find("\r\n"), std::string::npos);  // what failed, then what to do
        // A refused connection is the general connect failure; a stop or no
        // error at all never gets a text of its own.
        if (error == HttpError::ConnectFailed) {
            EXPECT_EQ(text, request_failure_text(HttpError::ConnectionRefused, "", at, false));
        } else if (error == HttpError::Stopped) {
            EXPECT_EQ(text, request_failure_text(HttpError::NoError, "", at, false));
        } else {
            EXPECT_TRUE(seen.insert(text).second) << text;
        }
    }
}

TEST(FailureTexts, TheAdviceFitsTheBackendAndTheCertificateReason) {
    const std::string at = "http://127.0.0.1:11434";
    EXPECT_EQ(request_failure_text(HttpError::ConnectionRefused, "", at, true),
              gbk("无法连接到服务器 http://127.0.0.1:11434：连接被拒绝，这个地址上没有服务在运行。\r\n"
                  "请先启动本地模型服务，或在“设置”中改用网络满血版Deepseek。"));
    EXPECT_EQ(request_failure_text(HttpError::ConnectionRefused, "", at, false),
              gbk("无法连接到服务器 http://127.0.0.1:11434：连接被拒绝，这个地址上没有服务在运行。\r\n"
                  "请在“设置”中检查服务器地址和端口，或稍后再试。"));

    const std::string tls_at = "https://chat.example:443";
    struct Case {
        const char* detail;
        const char* reason;
    } cases[] = {
        {.detail = "expired", .reason = "证书已过期（或尚未生效）"},
        {.detail = "wrong name", .reason = "证书上的名称与服务器地址不符"},
        {.detail = "unknown issuer", .reason = "证书的签发者不受信任（例如自签名证书）"},
        {.detail = "other: unsupported\ncertificate purpose", .reason = "其他原因：unsupported certificate purpose"},
        {.detail = "", .reason = "原因不明"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(request_failure_text(HttpError::CertificateRejected, c.detail, tls_at, false),
                  gbk("服务器 https://chat.example:443 的证书没有通过验证：") + gbk(c.reason) +
                      gbk("。\r\n如果这是您信任的私有服务器，可以在 Quillmate.ini 的 [setting] 节中设置 "
                          "tls_verify=0 来接受它的证书；公共服务请不要这样做。"))
            << c.detail;
    }
}

TEST(FailureTexts, ErrorReplyMessageIsTheServicesOwnTextCleaned) {
    struct Case {
        const char* name;
        std::string body;
        std::string message;  // UTF-8
    } cases[] = {
        {.name = "cloud error object",
         .body = R"({"error":{"message":"Model Not Exist","type":"invalid_request_error"}})",
         .message = "Model Not Exist"},
        {.name = "escapes decoded", .body = R"({"error":{"message":"a \"b\"\nc \u4f60"}})", .message = "a \"b\" c 你"},
        {.name = "local error text",
         .body = R"({"error":"model \"x\" not found"})",
         .message = "model \"x\" not found"},
        {.name = "top-level message", .body = R"({"message":"quota"})", .message = "quota"},
        {.name = "error object without message, body shown",
         .body = R"({"error":{"code":7}})",
         .message = R"({"error":{"code":7}})"},
        {.name = "plain text with control bytes",
         .body = "bad\x01\x1b[31m\r\n\tgateway\x7f",
         .message = "bad[31m gateway"},
        {.name = "cut at 300 characters", .body = std::string(301, 'x'), .message = std::string(300, 'x') + "…"},
        {.name = "cut counts characters, not bytes",
         .body = std::string(299, 'x') + "你好",
         .message = std::string(299, 'x') + "你…"},
        {.name = "empty", .body = "", .message = ""},
    };
    for (const auto& c : cases) EXPECT_EQ(error_reply_message(c.body), c.message) << c.name;
}

TEST(FailureTexts, ErrorReplyTextStartsWithABlankLineAndTheStatus) {
    EXPECT_EQ(error_reply_text(401, "Unauthorized", R"({"error":{"message":"bad key"}})"),
              gbk("\r\n服务返回错误：HTTP 401 Unauthorized\r\nbad key\r\n请在“设置”中检查 API Key 是否正确。"));
    EXPECT_EQ(error_reply_text(418, "", ""), gbk("\r\n服务返回错误：HTTP 418"));
}

TEST(FailureTexts, FirstWindowHintNamesBackendModelAndShortcuts) {
    const std::string local = first_window_hint(true, "deepseek-r1:7b", true);
    EXPECT_EQ(local.rfind(gbk("当前使用：本地部署Deepseek，模型 deepseek-r1:7b\r\n"), 0), 0u) << local;
    EXPECT_NE(local.find("Ctrl+H"), std::string::npos);
    EXPECT_NE(local.find("Ctrl+,"), std::string::npos);
    EXPECT_EQ(local.find(gbk("API Key")), std::string::npos);  // the local server needs none
    const std::string cloud = first_window_hint(false, "deepseek-reasoner", true);
    EXPECT_NE(cloud.find(gbk("网络满血版Deepseek，模型 deepseek-reasoner（还没有填写 API Key")), std::string::npos);
    EXPECT_EQ(first_window_hint(false, "deepseek-chat", false).find(gbk("API Key")), std::string::npos);
}

}  // namespace
}  // namespace qm::test
