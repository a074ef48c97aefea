// Any bytes as a model's answer: the HTML rendering, the display layout, and
// the splitter, which must find the same complete blocks for any split of the
// text and never end inside what it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "markdown/markdown.h"
#include "markdown/markdown_blocks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    std::string html;
    qm::markdown::render_html(text, html);
    (void)qm::markdown::layout_blocks(text);
    (void)qm::markdown::display_columns(text);

    qm::markdown::StableSplitter whole;
    whole.feed(text);
    if (whole.stable_end() > size) std::abort();
    // The first byte decides where the text is cut in two.
    const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    qm::markdown::StableSplitter split;
    split.feed(text.substr(0, cut));
    split.feed(text.substr(cut));
    if (split.stable_end() != whole.stable_end()) std::abort();
    // A stable end lies just after a line break.
    if (whole.stable_end() > 0 && text[whole.stable_end() - 1] != '\n') std::abort();
    return 0;
}
