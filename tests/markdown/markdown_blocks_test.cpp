// The display layout of Markdown: blocks, spans, list markers, tables, and
// the promise the live transcript builds on: the complete blocks of a growing
// answer, laid out one piece at a time, give the layout of the whole answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "markdown/markdown.h"
#include "markdown/markdown_blocks.h"

namespace qm::test {
namespace {

using namespace markdown;

Span span(const char* text, std::uint8_t style = 0, const char* href = "") { return Span{text, style, href}; }

TEST(MarkdownBlocks, BlockKindsSpansAndSpacing) {
    const std::vector<Block> blocks = layout_blocks(
        "# Title\r\n\r\nSome **bold *both*** and `code` ~~old~~.\r\nNext line\r\n\r\n"
        "```py\r\nx = 1\r\n\r\ny\r\n```\r\n\r\n> quoted\r\n\r\n---\r\n");
    ASSERT_EQ(blocks.size(), 5u);
    EXPECT_EQ(blocks[0].kind, BlockKind::Heading);
    EXPECT_EQ(blocks[0].level, 1);
    EXPECT_EQ(blocks[0].spans, std::vector<Span>{span("Title")});
    EXPECT_EQ(blocks[1].kind, BlockKind::Text);
    EXPECT_TRUE(blocks[1].spaced);
    EXPECT_EQ(blocks[1].spans, (std::vector<Span>{span("Some "), span("bold ", kStrong),
                                                  span("both", kStrong | kEmphasis), span(" and "), span("code", kCode),
                                                  span(" "), span("old", kStrike), span(".\nNext line")}));
    EXPECT_EQ(blocks[2].kind, BlockKind::Code);
    EXPECT_EQ(blocks[2].code, "x = 1\n\ny") << "exactly the code, without the fences or the last line break";
    EXPECT_EQ(blocks[2].info, "py");
    EXPECT_EQ(blocks[3].quote_depth, 1);
    EXPECT_EQ(blocks[3].spans, std::vector<Span>{span("quoted")});
    EXPECT_EQ(blocks[4].kind, BlockKind::Rule);
}

TEST(MarkdownBlocks, ListMarkersAndIndentation) {
    const std::vector<Block> blocks = layout_blocks("3. a\n4. b\n   - c\n\n     more\n");
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[0].prefix, "  3. ");
    EXPECT_EQ(blocks[1].prefix, "  4. ");
    EXPECT_EQ(blocks[2].prefix, "      \xE2\x97\xA6 ") << "a nested bullet";
    EXPECT_EQ(blocks[3].prefix, "        ") << "a later paragraph of the nested item";
    EXPECT_TRUE(blocks[3].spaced);
    EXPECT_FALSE(blocks[1].spaced) << "the outer list is tight";
}

TEST(MarkdownBlocks, TableRowsCellsAndAlignments) {
    const std::vector<Block> blocks = layout_blocks("| 名称 | n |\n|:-:|--:|\n| **x** | 1 |\n| y |\n");
    ASSERT_EQ(blocks.size(), 1u);
    const Block& t = blocks[0];
    EXPECT_EQ(t.kind, BlockKind::Table);
    EXPECT_EQ(t.alignments, (std::vector<Align>{Align::Center, Align::Right}));
    ASSERT_EQ(t.rows.size(), 3u);
    EXPECT_TRUE(t.rows[0].header);
    EXPECT_EQ(t.rows[0].cells[0], std::vector<Span>{span("名称", kStrong)});
    EXPECT_EQ(t.rows[1].cells[0], std::vector<Span>{span("x", kStrong)});
    EXPECT_EQ(t.rows[2].cells.size(), 2u) << "a short row is filled up";
    EXPECT_TRUE(t.rows[2].cells[1].empty());
}

// Security: nothing in an answer is interpreted as HTML, loaded or opened
// unless it is a web link.
TEST(MarkdownBlocks, RawHtmlIsTextImagesAreAltTextOnlyWebLinksKeepTheirTarget) {
    const std::vector<Block> blocks = layout_blocks(
        "<div onclick=x>\nblock\n</div>\n\nan <b>inline</b> ![a cat](http://127.0.0.1:1/cat.png) "
        "[web](HTTPS://example.org/a) [js](javascript:alert(1)) [file](file:///etc/passwd) <http://x.org>");
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].spans, std::vector<Span>{span("<div onclick=x>\nblock\n</div>")});
    EXPECT_EQ(blocks[1].spans,
              (std::vector<Span>{span("an <b>inline</b> a cat "), span("web", kLink, "HTTPS://example.org/a"),
                                 span(" js file "), span("http://x.org", kLink, "http://x.org")}));
}

// The complete blocks of `answer` laid out as they arrive byte by byte, then
// the rest.
std::vector<Block> layout_piece_by_piece(const std::string& answer) {
    StableSplitter splitter;
    std::vector<Block> pieces;
    std::size_t done = 0;
    for (char c : answer) {
        splitter.feed(std::string_view(&c, 1));
        if (splitter.stable_end() > done) {
            for (Block& b : layout_blocks(std::string_view(answer).substr(done, splitter.stable_end() - done))) {
                pieces.push_back(std::move(b));
            }
            done = splitter.stable_end();
        }
    }
    for (Block& b : layout_blocks(std::string_view(answer).substr(done))) pieces.push_back(std::move(b));
    return pieces;
}

// Laying out the complete blocks of an answer as they arrive gives the layout
// of the whole answer at once, loose lists included. Where a later block
// changes an earlier one (a tight list that turns loose, a later paragraph
// of a list item), the two differ: the
// view compares them when the answer ends and lays out the whole again.
TEST(MarkdownBlocks, CompleteBlocksLaidOutPieceByPieceMatchTheWhole) {
    const std::string same[] = {
        "## 步骤\n\n1. **准备**：安装依赖\n\n2. 编译\n\n   ```bash\n   make\n\n   make test\n   ```\n\n"
        "3. 运行\n\n| 列 | 值 |\n|---|---|\n| a | 1 |\n\n> 注意\n>\n> 第二段\n\n---\n\n结束 ~~旧~~ 新",
        "- a\n\n- c\n\nText\n\n```\n\n\n```\n\n* * *\n",
    };
    for (const std::string& answer : same)
        EXPECT_TRUE(layout_piece_by_piece(answer) == layout_blocks(answer)) << answer;
    const std::string turns_loose = "- a\n- b\n\n- c\n";
    EXPECT_FALSE(layout_piece_by_piece(turns_loose) == layout_blocks(turns_loose));
}

TEST(MarkdownBlocks, DisplayColumns) {
    const struct {
        const char* text;
        int columns;
    } cases[] = {
        {"abc", 3}, {"中文", 4}, {"ａ１", 4}, {"e\xCC\x81", 1}, {"\xF0\x9F\x98\x80", 2}, {"", 0}, {"\xE4\xB8", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(display_columns(c.text), c.columns) << c.text;
}

}  // namespace
}  // namespace qm::test
