/*
 * Turns the code of a failed write into a GBK sentence for the user. A store failure is routed by
 * its step: an answer-file failure goes to the errno table, and a row failure is matched on its
 * primary SQLite code. Codes without a fixed sentence keep their number in a generic one.
 */
#include "store/save_failure.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>

#include "util/encoding.h"

namespace qm {
namespace {

// Appends the decimal code and a closing full-width parenthesis; 16 bytes hold any int with its
// sign.
std::string with_code(const char* utf8_text, int code) {
    char number[16];
    std::snprintf(number, sizeof number, "%d", code);
    return gbk(utf8_text) + number + gbk("）");
}

}  // namespace

std::string file_error_reason(int errno_value) {
    switch (errno_value) {
    case ENOSPC:
    case EDQUOT:
        return gbk("磁盘空间不足");
    case EROFS:
        return gbk("所在的文件夹是只读的");
    case EACCES:
    case EPERM:
        return gbk("没有写入所在文件夹的权限");
    case ENOENT:
    case ENOTDIR:
        return gbk("所在的文件夹不存在");
    case EIO:
        return gbk("读写磁盘时出错");
    case EFBIG:
        return gbk("文件超出了允许的大小");
    default:
        return with_code("写入文件时出错（错误码 ", errno_value);
    }
}

std::string store_failure_reason(const StoreFailure& failure) {
    if (failure.step == StoreFailure::AnswerFile) return file_error_reason(failure.error);
    switch (failure.error & 0xff) {  // the primary code of an extended one
    case 0:
        return gbk("数据库没有打开或一直被占用");
    case SQLITE_FULL:
        return gbk("磁盘空间不足");
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return gbk("数据库被另一个程序占用，等待超时");
    case SQLITE_READONLY:
        return gbk("数据库文件是只读的");
    case SQLITE_IOERR:
        return gbk("读写磁盘时出错");
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return gbk("数据库文件已损坏");
    case SQLITE_CANTOPEN:
        return gbk("无法打开数据库文件");
    default:
        // The unmasked code is shown, so an extended result code appears whole.
        return with_code("写入数据库时出错（错误码 ", failure.error);
    }
}

}  // namespace qm
