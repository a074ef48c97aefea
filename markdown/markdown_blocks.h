#pragma once
// A Markdown text laid out as a flat list of display blocks: what a text view
// that knows paragraphs, character styles and block backgrounds (but no
// nested frames) needs in order to show it. Built from the cmark-gfm tree of
// markdown.h; no Qt, so the layout is tested on its own and any surface can
// draw it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qm::markdown {

// Character styles of a span; several may be set at once.
enum SpanStyle : std::uint8_t {
    kStrong = 1,
    kEmphasis = 2,
    kStrike = 4,
    kCode = 8,
    kLink = 16,
};

struct Span {
    std::string text;  // UTF-8; '\n' is a line break inside the block
    std::uint8_t style = 0;
    std::string href;  // set only for http and https links
    bool operator==(const Span&) const = default;
};

enum class BlockKind : std::uint8_t {
    Text,     // a paragraph, or raw HTML shown as text
    Heading,  // level 1 to 6
    Code,     // a fenced or indented code block
    Rule,     // a thematic break
    Table,
};

enum class Align : std::uint8_t { None, Left, Center, Right };

struct TableRow {
    bool header = false;
    std::vector<std::vector<Span>> cells;  // one span list per column
    bool operator==(const TableRow&) const = default;
};

struct Block {
    BlockKind kind = BlockKind::Text;
    // A blank line goes before the block: it starts a new top-level block, a
    // later block of a block quote, or an item of a loose list. A view leaves
    // it out before the first block it shows.
    bool spaced = false;
    int level = 0;        // Heading: 1 to 6
    int quote_depth = 0;  // how many block quotes hold the block
    // Text and headings inside lists: the indentation and list marker of the
    // first line ("  • ", "  1. "), or only the indentation for a later block
    // of the same item.
    std::string prefix;
    std::vector<Span> spans;        // Text, Heading
    std::string code;               // Code: the code exactly, without its last line break
    std::string info;               // Code: the fence's info string
    std::vector<TableRow> rows;     // Table
    std::vector<Align> alignments;  // Table: one per column
    bool operator==(const Block&) const = default;
};

// Lays out `text` (UTF-8; CR LF and CR read as line breaks).
std::vector<Block> layout_blocks(std::string_view text);

// True for an http or https URL (scheme in any case): the only links a view
// may open.
bool is_web_link(std::string_view url);

// Columns a monospaced font gives `text`: two for East Asian wide and
// full-width characters, none for combining marks, one for the rest.
int display_columns(std::string_view text);

}  // namespace qm::markdown
