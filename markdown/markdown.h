#pragma once
// Markdown as the program reads it: CommonMark with the table and
// strikethrough extensions, parsed by cmark-gfm. The HTML page of a stored
// answer and the rendered transcript both start here, so the two can never
// read an answer differently. Every text is UTF-8.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

struct cmark_node;

namespace qm::markdown {

struct NodeDeleter {
    void operator()(cmark_node* node) const;
};
// Owns a parsed document (its root node and everything below it).
using NodePtr = std::unique_ptr<cmark_node, NodeDeleter>;

// Parses `text` with the table and strikethrough extensions and cmark's
// default (safe) options. Null only when cmark runs out of memory.
NodePtr parse(std::string_view text);

// The HTML of `text`: cmark-gfm's rendering with its safe default. Security:
// raw HTML is replaced by a comment and javascript:, vbscript:, file: and
// non-image data: links are emptied. Plain CommonMark renders byte for byte
// as cmark renders it. False (and `html` empty) when cmark runs out of memory.
bool render_html(std::string_view text, std::string& html);

// Finds the part of a growing Markdown text that can no longer change: the
// text up to the last blank line that lies outside a fenced code block.
// Push-style: feed the text in any pieces; only whole lines are looked at, so
// any split gives the same result. Each byte is scanned once.
class StableSplitter {
public:
    void feed(std::string_view piece);
    // Bytes from the start of everything fed that form complete blocks.
    std::size_t stable_end() const { return stable_end_; }
    void reset() { *this = StableSplitter(); }

private:
    void scan_line(std::string_view line, std::size_t line_end);

    std::string partial_;  // the unfinished last line
    std::size_t fed_ = 0;
    std::size_t stable_end_ = 0;
    char fence_char_ = 0;  // '`' or '~' while inside a fence
    std::size_t fence_length_ = 0;
};

}  // namespace qm::markdown
