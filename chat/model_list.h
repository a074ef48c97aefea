#pragma once
// The model names a backend offers, for the backend settings dialog: the local
// server's own models and the ids a host of the cloud chat API lists. Plain
// functions over an HttpClient the caller owns, so the caller can stop a fetch
// from another thread (HttpClient::abort or its stop_flag). They block; the
// dialog runs them on a worker.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_error.h"

namespace qm {

class HttpClient;

// Connect and receive time-outs of a model-list request: a server that does
// not answer within them counts as unreachable.
inline constexpr std::uint32_t kModelListTimeoutMs = 2000;
// At most this many models are asked about their capabilities (one request
// each); the rest are listed without asking.
inline constexpr std::size_t kModelListShowLimit = 64;

struct ModelList {
    bool ok = false;                       // the list request was answered with 200 and a readable list
    std::vector<std::string> names;        // GBK, in the server's order, no duplicates
    HttpError error = HttpError::NoError;  // of the failed request, when !ok
    int status = 0;                        // HTTP status of the list request
};

// The local model server: GET <base>/api/tags, the "name" (or "model") of each
// element of "models". For each, POST <base>/api/show {"model": name}; a reply
// whose "capabilities" array lacks "completion" (an embedding-only model)
// leaves that model out. A model whose capabilities cannot be read stays in.
ModelList fetch_local_models(HttpClient& client, std::string_view base_url);

// A host of the cloud chat API: GET <base>/models with the key as bearer; the
// "id" of each element of "data".
ModelList fetch_cloud_models(HttpClient& client, std::string_view base_url, std::string_view api_key);

// `builtin` followed by those of `found` that are not already in it (ASCII
// case ignored), in their order.
std::vector<std::string> merge_model_names(const std::vector<std::string>& builtin,
                                           const std::vector<std::string>& found);

}  // namespace qm
