// Any bytes through the document parse and the direct value parses; the tree
// is then read and written. The input block has exactly the input's size, so
// the sanitizers catch a read past its end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    qm::JsonDocument doc;
    doc.parse(text);
    if (doc.root.length < 0 || std::size_t(doc.root.length) > size) std::abort();
    doc.text_at("choices.delta.content");
    doc.lookup("usage.prompt_tokens");
    const std::string written = doc.root.to_text();

    qm::JsonDocument again;
    if (!again.parse(written)) std::abort();  // a written object always holds its brace

    qm::JsonArray array;
    array.parse(text);
    array.to_text();
    qm::JsonScalar scalar;
    scalar.parse(text);
    return 0;
}
