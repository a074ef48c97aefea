#include "markdown/markdown.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <cstdlib>
#include <mutex>

namespace qm::markdown {
namespace {

struct ParserDeleter {
    void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
struct MallocDeleter {
    void operator()(char* p) const { std::free(p); }
};

// The extension registry is process-wide; registering it twice at once from
// two threads would race.
void register_extensions() {
    static std::once_flag once;
    std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

bool is_blank(std::string_view line) {
    for (char c : line) {
        if (c != ' ' && c != '\t' && c != '\r') return false;
    }
    return true;
}

}  // namespace

void NodeDeleter::operator()(cmark_node* node) const { cmark_node_free(node); }

NodePtr parse(std::string_view text) {
    register_extensions();
    std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
    if (!parser) return nullptr;
    for (const char* name : {"table", "strikethrough"}) {
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name)) {
            cmark_parser_attach_syntax_extension(parser.get(), extension);
        }
    }
    cmark_parser_feed(parser.get(), text.data(), text.size());
    return NodePtr(cmark_parser_finish(parser.get()));
}

bool render_html(std::string_view text, std::string& html) {
    html.clear();
    NodePtr doc = parse(text);
    if (!doc) return false;
    // No extension list: tables and strikethrough render through the node's
    // own extension, and the tag filter is not needed while raw HTML is
    // omitted altogether.
    std::unique_ptr<char, MallocDeleter> rendered(cmark_render_html(doc.get(), CMARK_OPT_DEFAULT, nullptr));
    if (!rendered) return false;
    html = rendered.get();
    return true;
}

void StableSplitter::feed(std::string_view piece) {
    std::size_t start = 0;
    while (start < piece.size()) {
        const std::size_t newline = piece.find('\n', start);
        if (newline == std::string_view::npos) {
            partial_.append(piece.substr(start));
            fed_ += piece.size() - start;
            return;
        }
        const std::size_t count = newline + 1 - start;
        fed_ += count;
        if (partial_.empty()) {
            scan_line(piece.substr(start, newline - start), fed_);
        } else {
            partial_.append(piece.substr(start, newline - start));
            scan_line(partial_, fed_);
            partial_.clear();
        }
        start = newline + 1;
    }
}

void StableSplitter::scan_line(std::string_view line, std::size_t line_end) {
    std::size_t indent = 0;
    while (indent < line.size() && (line[indent] == ' ' || line[indent] == '\t')) ++indent;
    const std::string_view rest = line.substr(indent);
    // Fences are recognised at any indentation: a fence inside a list item is
    // indented, and a line taken for a fence by mistake only delays rendering
    // until the answer ends, when the whole text is rendered again.
    std::size_t run = 0;
    const char marker = rest.empty() ? 0 : rest[0];
    if (marker == '`' || marker == '~') {
        while (run < rest.size() && rest[run] == marker) ++run;
    }
    if (fence_char_ != 0) {
        if (marker == fence_char_ && run >= fence_length_ && is_blank(rest.substr(run))) fence_char_ = 0;
        return;
    }
    if (run >= 3 && (marker == '~' || rest.substr(run).find('`') == std::string_view::npos)) {
        fence_char_ = marker;
        fence_length_ = run;
        return;
    }
    if (is_blank(line)) stable_end_ = line_end;
}

}  // namespace qm::markdown
