/*
 * Turns Markdown text into a flat list of Blocks for display. without_cr normalises line ends,
 * parse builds the cmark tree, and Layout walks it depth-first, emitting one Block per paragraph,
 * heading, code block, HTML block, rule, table or empty list item. Block quotes and lists become
 * depth counts and marker prefixes rather than nested blocks. Inline content becomes Spans through
 * collect_inlines, which ORs style bits as it descends and merges neighbouring text of one style.
 * display_columns measures a UTF-8 string in monospaced cells with is_wide and is_combining.
 */
#include "markdown/markdown_blocks.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <cstring>

#include "markdown/markdown.h"

namespace qm::markdown {
namespace {

// Unordered list markers cycle through these by nesting depth: depth 1, 2, 3, then depth 4 uses
// the first again.
const char* const kBullets[] = {"\xE2\x80\xA2", "\xE2\x97\xA6", "\xE2\x96\xAA"};  // • ◦ ▪
constexpr std::string_view kIndentUnit = "    ";

// Extension nodes such as tables and strikethrough have no core enum value, so they are recognised
// by their type name.
bool type_is(cmark_node* node, const char* name) { return std::strcmp(cmark_node_get_type_string(node), name) == 0; }

std::string_view literal_of(cmark_node* node) {
    const char* text = cmark_node_get_literal(node);
    // A node without a literal yields an empty view, which add_span then drops.
    return text ? std::string_view(text) : std::string_view();
}

void add_span(std::vector<Span>& spans, std::string_view text, std::uint8_t style, const std::string& href) {
    if (text.empty()) return;
    // Neighbouring pieces of one style make one span: cmark cuts text at
    // every character that might have started markup.
    if (!spans.empty() && spans.back().style == style && spans.back().href == href) {
        spans.back().text.append(text);
        return;
    }
    spans.push_back(Span{std::string(text), style, href});
}

// The text of raw HTML as it was written, without its last line break.
std::string_view trimmed_html(std::string_view html) {
    while (!html.empty() && (html.back() == '\n' || html.back() == '\r')) html.remove_suffix(1);
    return html;
}

// Style bits and the link target are passed down and OR-ed together, so emphasis inside a link
// inside strong text carries all three flags.
void collect_inlines(cmark_node* parent, std::uint8_t style, const std::string& href, std::vector<Span>& spans) {
    for (cmark_node* node = cmark_node_first_child(parent); node; node = cmark_node_next(node)) {
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_TEXT:
            add_span(spans, literal_of(node), style, href);
            break;
        case CMARK_NODE_CODE:
            add_span(spans, literal_of(node), style | kCode, href);
            break;
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_LINEBREAK:
            // Both soft and hard breaks become a newline in the text, so the two are not told
            // apart.
            add_span(spans, "\n", style, href);
            break;
        case CMARK_NODE_HTML_INLINE:
            // Security: raw HTML is shown as the text it is, never interpreted.
            add_span(spans, literal_of(node), style, href);
            break;
        case CMARK_NODE_EMPH:
            collect_inlines(node, style | kEmphasis, href, spans);
            break;
        case CMARK_NODE_STRONG:
            collect_inlines(node, style | kStrong, href, spans);
            break;
        case CMARK_NODE_LINK: {
            const char* url = cmark_node_get_url(node);
            // A link that is not http or https keeps its text but loses its link style and target,
            // inheriting the outer ones.
            if (url && is_web_link(url)) {
                collect_inlines(node, style | kLink, url, spans);
            } else {
                collect_inlines(node, style, href, spans);
            }
            break;
        }
        case CMARK_NODE_IMAGE:
            // Images are never loaded: their description stands in for them.
            collect_inlines(node, style, href, spans);
            break;
        default:
            // Any other inline node, known or not, still contributes the text of its children.
            if (type_is(node, "strikethrough")) {
                collect_inlines(node, style | kStrike, href, spans);
            } else {
                collect_inlines(node, style, href, spans);
            }
            break;
        }
    }
}

class Layout {
public:
    std::vector<Block> blocks;

    // `prefix` goes before the first block laid out; `indent` before later ones.
    void container(cmark_node* parent, bool spaced, int quote_depth, int list_depth, const std::string& prefix,
                   const std::string& indent, bool tight) {
        bool first = true;
        for (cmark_node* node = cmark_node_first_child(parent); node; node = cmark_node_next(node)) {
            // The first child takes the spacing the caller chose; later ones are spaced only in a
            // loose container.
            const bool node_spaced = first ? spaced : !tight;
            block(node, node_spaced, quote_depth, list_depth, first ? prefix : indent, indent);
            first = false;
        }
    }

private:
    Block& add(BlockKind kind, bool spaced, int quote_depth, const std::string& prefix) {
        Block& b = blocks.emplace_back();
        b.kind = kind;
        b.spaced = spaced;
        b.quote_depth = quote_depth;
        b.prefix = prefix;
        return b;
    }

    void block(cmark_node* node, bool spaced, int quote_depth, int list_depth, const std::string& prefix,
               const std::string& indent) {
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_PARAGRAPH:
            collect_inlines(node, 0, {}, add(BlockKind::Text, spaced, quote_depth, prefix).spans);
            return;
        case CMARK_NODE_HEADING: {
            Block& b = add(BlockKind::Heading, spaced, quote_depth, prefix);
            b.level = cmark_node_get_heading_level(node);
            collect_inlines(node, 0, {}, b.spans);
            return;
        }
        case CMARK_NODE_CODE_BLOCK: {
            // Code blocks, rules and tables take no prefix, so a list marker passed in for them is
            // not shown.
            Block& b = add(BlockKind::Code, spaced, quote_depth, {});
            std::string_view code = literal_of(node);
            // cmark ends a code literal with a newline; one is dropped so the code has no empty
            // last line.
            if (!code.empty() && code.back() == '\n') code.remove_suffix(1);
            b.code = code;
            const char* info = cmark_node_get_fence_info(node);
            b.info = info ? info : "";
            return;
        }
        case CMARK_NODE_HTML_BLOCK:
            add_span(add(BlockKind::Text, spaced, quote_depth, prefix).spans, trimmed_html(literal_of(node)), 0, {});
            return;
        case CMARK_NODE_THEMATIC_BREAK:
            add(BlockKind::Rule, spaced, quote_depth, {});
            return;
        case CMARK_NODE_BLOCK_QUOTE:
            // Passing tight as false spaces every child of a quote after its first.
            container(node, spaced, quote_depth + 1, list_depth, prefix, indent, false);
            return;
        case CMARK_NODE_LIST:
            // The list gets the indent rather than the prefix, and its depth goes up by one for
            // marker choice.
            list(node, spaced, quote_depth, list_depth + 1, indent);
            return;
        default:
            if (type_is(node, "table")) {
                table(node, add(BlockKind::Table, spaced, quote_depth, {}));
                return;
            }
            // Anything else holding blocks (an item met on its own, a node of
            // an extension) shows its children.
            container(node, spaced, quote_depth, list_depth, prefix, indent, true);
            return;
        }
    }

    void list(cmark_node* node, bool spaced, int quote_depth, int depth, const std::string& outer_indent) {
        const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
        const bool tight = cmark_node_get_list_tight(node) != 0;
        const char* delimiter = cmark_node_get_list_delim(node) == CMARK_PAREN_DELIM ? ")" : ".";
        // Numbering begins at the list's start number and goes up by one per item.
        int number = cmark_node_get_list_start(node);
        const std::string indent = outer_indent + std::string(kIndentUnit);
        bool first = true;
        for (cmark_node* item = cmark_node_first_child(node); item; item = cmark_node_next(item)) {
            // For a first-level bullet list this is "  • "; an ordered list starting at 3 with ")"
            // gives "  3) " then "  4) ".
            const std::string marker = outer_indent + "  " +
                                       (ordered ? std::to_string(number++) + delimiter : kBullets[(depth - 1) % 3]) +
                                       " ";
            const bool item_spaced = first ? spaced : !tight;
            if (cmark_node_first_child(item) == nullptr) {
                // An empty item still gets a Text block holding just its marker, so the bullet or
                // number is shown.
                add(BlockKind::Text, item_spaced, quote_depth, marker);
            } else {
                container(item, item_spaced, quote_depth, depth, marker, indent, tight);
            }
            first = false;
        }
    }

    static void table(cmark_node* node, Block& b) {
        const int columns = cmark_gfm_extensions_get_table_columns(node);
        const std::uint8_t* aligns = cmark_gfm_extensions_get_table_alignments(node);
        for (int i = 0; i < columns; ++i) {
            // Without an alignment table every column is Align::None.
            const std::uint8_t a = aligns ? aligns[i] : 0;
            b.alignments.push_back(a == 'l'   ? Align::Left
                                   : a == 'c' ? Align::Center
                                   : a == 'r' ? Align::Right
                                              : Align::None);
        }
        for (cmark_node* row = cmark_node_first_child(node); row; row = cmark_node_next(row)) {
            TableRow& r = b.rows.emplace_back();
            r.header = cmark_gfm_extensions_get_table_row_is_header(row) != 0;
            for (cmark_node* cell = cmark_node_first_child(row); cell; cell = cmark_node_next(cell)) {
                // Header row cells start with the strong style.
                collect_inlines(cell, r.header ? kStrong : 0, {}, r.cells.emplace_back());
            }
            // Every row ends with exactly the table's column count: short rows get empty cells and
            // long rows are cut.
            r.cells.resize(static_cast<std::size_t>(columns));
        }
    }
};

// CR LF becomes LF and a lone CR becomes LF: "a\r\nb\rc" gives "a\nb\nc".
std::string without_cr(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out.push_back(text[i]);
        } else if (i + 1 >= text.size() || text[i + 1] != '\n') {
            out.push_back('\n');
        }
    }
    return out;
}

// East Asian wide and full-width ranges (Unicode 15), enough for what a
// monospaced font draws at double width.
bool is_wide(char32_t c) {
    static constexpr char32_t kRanges[][2] = {
        {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
        {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
        {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
        {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
        {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
        {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
        {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
        {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
        {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
        {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF},
        {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251},
        {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FAFF},
        {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
    };
    for (const auto& r : kRanges) {
        // The ranges are ascending, so the first range starting above c ends the search.
        if (c < r[0]) return false;
        if (c <= r[1]) return true;
    }
    return false;
}

bool is_combining(char32_t c) {
    // These code points take no column of their own.
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) || (c >= 0xFE00 && c <= 0xFE0F) ||
           (c >= 0x20D0 && c <= 0x20FF);
}

}  // namespace

std::vector<Block> layout_blocks(std::string_view text) {
    // cmark reads CR LF as a line break, but its literals would keep the CR.
    const std::string source = without_cr(text);
    NodePtr doc = parse(source);
    if (!doc) return {};
    Layout layout;
    // The root starts spaced and loose with no quote or list depth and empty prefix and indent.
    layout.container(doc.get(), true, 0, 0, {}, {}, false);
    return std::move(layout.blocks);
}

bool is_web_link(std::string_view url) {
    auto starts = [&](std::string_view scheme) {
        if (url.size() < scheme.size()) return false;
        for (std::size_t i = 0; i < scheme.size(); ++i) {
            char c = url[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != scheme[i]) return false;
        }
        return true;
    };
    return starts("http://") || starts("https://");
}

int display_columns(std::string_view text) {
    int columns = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        char32_t c = lead;
        std::size_t length = 1;
        // The lead byte gives the sequence length; any byte below 0xC0, continuation bytes
        // included, counts as one character by itself.
        if (lead >= 0xF0) {
            length = 4;
            c = lead & 0x07;
        } else if (lead >= 0xE0) {
            length = 3;
            c = lead & 0x0F;
        } else if (lead >= 0xC0) {
            length = 2;
            c = lead & 0x1F;
        }
        // A sequence cut short by the end of the text counts only its lead byte, as one column.
        if (i + length > text.size()) length = 1;
        // The low six bits of each following byte are appended: E4 B8 AD gives 0x4E2D, which is
        // wide and counts two columns.
        for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += length;
        // Combining marks add nothing to the width.
        if (is_combining(c)) continue;
        columns += is_wide(c) ? 2 : 1;
    }
    return columns;
}

}  // namespace qm::markdown
