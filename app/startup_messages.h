#pragma once
// Message boxes that start-up shows before any window exists. The window layer
// shows them as plain OK boxes with the caption "提示"; tests record them.
#include <string>

namespace qm {

class StartupMessages {
public:
    virtual ~StartupMessages() = default;
    // `text` is GBK.
    virtual void show_message(const std::string& text) = 0;
};

// "无法创建sqlite数据库！" in GBK: shown once for each database that fails to open.
const std::string& database_open_failed_message();

}  // namespace qm
