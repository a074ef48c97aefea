#pragma once
// What the chat tells the user when an exchange cannot succeed: a request
// that failed, an error reply of the service, a key that is missing, and the
// hint the empty transcript shows. Every result is GBK with CR LF line breaks.
//
// The texts name the address tried (scheme, host and port only: never a path,
// a query or a key) and what the user can do next.
#include <string>
#include <string_view>

#include "net/http_error.h"

namespace qm {

// "scheme://host:port" of a request URL, the one part of it that is safe to
// show: a path, a query, a fragment and user information are left out. A URL
// that does not parse is shown cut before its path, query or fragment (and
// after any user information), at most 80 characters.
std::string request_address(std::string_view url);

// The message for a request that failed with `error`. `tls_detail` is the
// client's reason for a rejected certificate ("expired", "wrong name",
// "unknown issuer" or "other: <text>"), ignored for other errors. `address`
// comes from request_address; `local_backend` chooses the advice for a
// refused connection (start the local server, or switch to the cloud).
std::string request_failure_text(HttpError error, std::string_view tls_detail, std::string_view address,
                                 bool local_backend);

// What is appended to the transcript for a reply whose status is not 200:
// a blank line, the status with its reason phrase, the service's message and
// a hint for the common statuses. The message is the `message` of a JSON error
// object (or a JSON `error` text), otherwise the body's text; it is cut to
// kErrorMessageLimit characters and holds no control bytes. `body` is as
// received (UTF-8); `reason` is the status line's reason phrase.
std::string error_reply_text(int status, std::string_view reason, std::string_view body);
inline constexpr std::size_t kErrorMessageLimit = 300;

// The service's message of an error body (UTF-8, escapes decoded, control
// bytes removed, cut), or empty when the body holds no text.
std::string error_reply_message(std::string_view body);

// Submit with the cloud backend and no API key, and with web search on and no
// search key: nothing is sent, these say why, and the settings dialog opens.
const std::string& missing_cloud_key_text();
const std::string& missing_search_key_text();

// The muted hint of the empty transcript: the backend and model in use, how to
// ask, and the shortcuts to the history and the settings.
std::string first_window_hint(bool local_backend, std::string_view model, bool key_missing);

}  // namespace qm
