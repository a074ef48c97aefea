// The search settings dialog's "接口测试": checks the key against the balance query.
#include "json/json.h"
#include "net/http_client.h"
#include "search/search_texts.h"
#include "search/web_search.h"
#include "util/ascii.h"
#include "util/encoding.h"
#include "util/numbers.h"

namespace qm {

void test_search_service(std::string_view base_url, std::string_view api_key, const SearchMessageSink& show_message) {
    std::string_view key = ascii_trim(api_key);
    if (key.empty()) {
        show_message(SearchMessageIcon::Information, gbk("请填写从博查官网申请的API Key！"));
        return;
    }

    HttpClient client;
    set_search_headers(client, key);
    std::string url(base_url);  // used as shown in the dialog
    url += "/v1/fund/remaining";
    std::string reply;
    // A null body with length 0 still writes "Content-Length: 0".
    if (!client.request(url, HttpMethod::Get, nullptr, 0, reply)) {
        show_message(SearchMessageIcon::Error, gbk("无法访问该网址！"));
        return;
    }

    JsonDocument doc;
    if (!doc.parse(reply)) {
        show_message(SearchMessageIcon::Error, gbk("服务器返回错误的JSON数据格式！"));
        return;
    }
    int code = decimal_value(doc.text_at("code"));
    if (code != 200) {
        // The service writes its message in UTF-8; shown, like every service text, in GBK.
        std::string msg = utf8_to_ansi(doc.text_at("msg"));
        show_message(SearchMessageIcon::Error,
                     fill_format(gbk("服务器返回错误码%d，错误详情：%s！"), {format_i64(code), msg}));
        return;
    }
    const JsonValue* data = doc.lookup("data");
    const JsonObject* data_object = data ? data->as_object() : nullptr;
    const JsonValue* remaining = data_object ? data_object->find("remaining") : nullptr;
    if (remaining && remaining->is_scalar()) {
        show_message(SearchMessageIcon::Information,
                     fill_format(gbk("接口已调通，账户余额为：%s元"), {remaining->as_scalar()->text}));
    } else {
        show_message(SearchMessageIcon::Information, gbk("接口已调通！"));
    }
}

}  // namespace qm
