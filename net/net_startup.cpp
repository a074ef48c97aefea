#include "net/net_startup.h"

#include <csignal>

#include "net/tls.h"

namespace qm {

bool net_startup() {
    // Plain sends use MSG_NOSIGNAL, but OpenSSL writes to the socket with
    // write(), and a TLS peer that has gone away would otherwise end the
    // process with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    return tls_startup();
}

void net_cleanup() { tls_cleanup(); }

}  // namespace qm
