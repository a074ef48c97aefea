/*
 * Converts the database-open failure text once and returns that same string on each call.
 */
#include "app/startup_messages.h"

#include "util/encoding.h"

namespace qm {

const std::string& database_open_failed_message() {
    static const std::string text = gbk("无法创建sqlite数据库！");
    return text;
}

}  // namespace qm
