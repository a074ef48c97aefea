#pragma once
// Process-wide start and stop of the network layer, run once by start-up and
// once at exit, on the main thread, outside any request.

namespace qm {

// Ignores SIGPIPE (a TLS write to a closed peer must not end the process)
// and starts the TLS library. Returns the result of tls_startup.
bool net_startup();
// Stops the TLS library.
void net_cleanup();

}  // namespace qm
