// Arbitrary server bytes, cut at arbitrary points, through the response
// reader's push interface (the same path the socket reader takes).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/http_client.h"

namespace {

// Holds a count of the body bytes handed to on_data and a sum over every head and body byte;
// touching each byte lets the sanitizers catch a callback that is given a range reaching past its
// data.
struct Tally {
    std::size_t bytes = 0;
    unsigned checksum = 0;
};

void on_head(qm::HttpClient&, const char* head, void* context) {
    auto* tally = static_cast<Tally*>(context);
    // The head is walked up to its terminating NUL, so the reader must hand over a NUL-terminated
    // head.
    for (const char* p = head; *p != 0; ++p) tally->checksum += static_cast<unsigned char>(*p);
}

void on_data(qm::HttpClient&, const char* bytes, std::size_t count, void* context) {
    auto* tally = static_cast<Tally*>(context);
    // The reader must deliver body bytes only in nonempty pieces, so an empty call aborts.
    if (count == 0) std::abort();
    tally->bytes += count;
    for (std::size_t i = 0; i < count; ++i) tally->checksum += static_cast<unsigned char>(bytes[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    qm::HttpClient client;
    Tally tally;
    client.header_callback = on_head;
    client.data_callback = on_data;
    client.callback_context = &tally;
    // The first byte chooses HEAD or POST, and a HEAD reply is left out of the length check
    // further down.
    client.method = input.ConsumeBool() ? qm::HttpMethod::Head : qm::HttpMethod::Post;
    client.begin_response();
    auto step = qm::HttpClient::ReadStep::NeedMore;
    while (step == qm::HttpClient::ReadStep::NeedMore && input.remaining_bytes() > 0) {
        // Each piece asks for 1 to 9000 bytes, and ConsumeBytes returns fewer when the data runs
        // short; because the loop needs remaining bytes, no piece is empty.
        const std::size_t cut = input.ConsumeIntegralInRange<std::size_t>(1, 9000);
        const std::vector<std::uint8_t> piece = input.ConsumeBytes<std::uint8_t>(cut);
        step = client.feed_response(reinterpret_cast<const char*>(piece.data()), piece.size());
    }
    // The server closes after its last byte.
    if (step == qm::HttpClient::ReadStep::NeedMore) step = client.end_response();
    if (step == qm::HttpClient::ReadStep::Done) {
        const std::string body(client.response_body());
        // Only for a plain, non-chunked reply to a POST must the kept body equal, byte for byte in
        // count, everything on_data was handed.
        if (!client.chunked && client.method != qm::HttpMethod::Head && body.size() != tally.bytes) std::abort();
        // finish is reached only after the reader reported Done.
        client.finish();
    }
    return 0;
}
