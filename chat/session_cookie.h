#pragma once
// The cloud service's session cookie "HWWAFSESID", kept for later requests.
#include <string>
#include <string_view>

namespace qm {

class HttpClient;

// Reads the "Set-Cookie" value of the client's last response (all Set-Cookie
// lines joined by "; ") and updates `waf_cookie` when it carries HWWAFSESID.
void take_session_cookie(const HttpClient& client, std::string& waf_cookie);

// The same on a Set-Cookie value. Only pieces followed by a ";" are looked
// at; the name is compared ignoring case, the value kept exactly.
void take_session_cookie(std::string_view set_cookie, std::string& waf_cookie);

}  // namespace qm
