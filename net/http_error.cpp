/*
 * Maps each HttpError value to a fixed name spelled like its enumerator, for logs and tests rather
 * than users. The switch has one case per enumerator and returns straight from each, so only a
 * value outside the enumeration gets past it.
 */
#include "net/http_error.h"

namespace qm {

std::string_view to_string(HttpError error) {
    switch (error) {
    case HttpError::NoError:
        return "NoError";
    case HttpError::BadUrl:
        return "BadUrl";
    case HttpError::ConnectFailed:
        return "ConnectFailed";
    case HttpError::PeerClosed:
        return "PeerClosed";
    case HttpError::SocketError:
        return "SocketError";
    case HttpError::BadHeader:
        return "BadHeader";
    case HttpError::BodyTooLarge:
        return "BodyTooLarge";
    case HttpError::TlsError:
        return "TlsError";
    case HttpError::NameNotResolved:
        return "NameNotResolved";
    case HttpError::ConnectionRefused:
        return "ConnectionRefused";
    case HttpError::ConnectTimeout:
        return "ConnectTimeout";
    case HttpError::ReceiveTimeout:
        return "ReceiveTimeout";
    case HttpError::Stopped:
        return "Stopped";
    case HttpError::CertificateRejected:
        return "CertificateRejected";
    case HttpError::ProxyUnreachable:
        return "ProxyUnreachable";
    case HttpError::ProxyAuthRequired:
        return "ProxyAuthRequired";
    case HttpError::ProxyRefused:
        return "ProxyRefused";
    case HttpError::ProxyAuthFailed:
        return "ProxyAuthFailed";
    case HttpError::ProxyBadReply:
        return "ProxyBadReply";
    case HttpError::UnsupportedUpgrade:
        return "UnsupportedUpgrade";
    case HttpError::InvalidHeaderValue:
        return "InvalidHeaderValue";
    case HttpError::BadProxyUrl:
        return "BadProxyUrl";
    }
    // Reached only by a value cast in from an integer that names no enumerator, such as
    // static_cast<HttpError>(5), one of the unused numbers.
    return "Unknown";
}

}  // namespace qm
