// The shared Markdown reading: HTML rendering (CommonMark as cmark renders it,
// plus tables and strikethrough, safe by default) and the splitter that finds
// the complete blocks of a growing text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "markdown/markdown.h"

namespace qm::test {
namespace {

using markdown::render_html;
using markdown::StableSplitter;

std::string html_of(std::string_view text) {
    std::string html;
    EXPECT_TRUE(render_html(text, html));
    return html;
}

// Plain CommonMark comes out as cmark 0.30 renders it (the expected texts are
// cmark's own output), so pages made before and after read the same.
TEST(MarkdownHtml, PlainCommonMarkAsCmarkRendersIt) {
    const struct {
        const char* markdown;
        const char* html;
    } cases[] = {
        {"# T\n\n**b** *i* `c`\n", "<h1>T</h1>\n<p><strong>b</strong> <em>i</em> <code>c</code></p>\n"},
        {"- a\n- b\n\n1. x\n2. y\n", "<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n<ol>\n<li>x</li>\n<li>y</li>\n</ol>\n"},
        {"```cpp\nint a;\n```\n", "<pre><code class=\"language-cpp\">int a;\n</code></pre>\n"},
        {"> q\n\n---\n", "<blockquote>\n<p>q</p>\n</blockquote>\n<hr />\n"},
        {"[a](http://x.org \"t\") &amp; &#x4E2D;", "<p><a href=\"http://x.org\" title=\"t\">a</a> &amp; 中</p>\n"},
        {"a  \nb\nc", "<p>a<br />\nb\nc</p>\n"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(html_of(c.markdown), c.html) << c.markdown;
}

TEST(MarkdownHtml, TablesAndStrikethrough) {
    EXPECT_EQ(html_of("| a | b |\n|:--|--:|\n| 1 | 2 |\n"),
              "<table>\n<thead>\n<tr>\n<th align=\"left\">a</th>\n<th align=\"right\">b</th>\n</tr>\n</thead>\n"
              "<tbody>\n<tr>\n<td align=\"left\">1</td>\n<td align=\"right\">2</td>\n</tr>\n</tbody>\n</table>\n");
    EXPECT_EQ(html_of("~~gone~~"), "<p><del>gone</del></p>\n");
}

// Security: raw HTML never reaches the page and unsafe links are emptied.
TEST(MarkdownHtml, RawHtmlAndUnsafeLinksAreDropped) {
    const std::string html = html_of(
        "<script>alert(1)</script>\n\ntext <img src=x onerror=y> [j](javascript:alert(1)) "
        "[v](VBScript:x) [d](data:text/html;base64,AA) ![i](http://127.0.0.1:9/i.png)");
    EXPECT_EQ(html.find("<script"), std::string::npos) << html;
    EXPECT_EQ(html.find("<img src=x"), std::string::npos) << html;
    EXPECT_EQ(html.find("javascript:"), std::string::npos) << html;
    EXPECT_EQ(html.find("VBScript:"), std::string::npos) << html;
    EXPECT_EQ(html.find("data:text/html"), std::string::npos) << html;
    EXPECT_NE(html.find("raw HTML omitted"), std::string::npos) << html;
}

std::size_t stable_end_of(const std::vector<std::string>& pieces) {
    StableSplitter splitter;
    for (const std::string& p : pieces) splitter.feed(p);
    return splitter.stable_end();
}

TEST(StableSplitter, EndsAfterTheLastBlankLineOutsideAFence) {
    const struct {
        const char* name;
        std::string text;
        std::size_t expected;
    } cases[] = {
        {"nothing complete", "# T\npara", 0},
        {"blank line", "# T\n\npara", 5},
        {"blank line with spaces and CR", "a\r\n \t\r\nb", 7},
        {"last blank line wins", "a\n\nb\n\nc", 6},
        {"unfinished blank line is not one", "a\n  ", 0},
        {"blank inside a fence", "x\n\n```\na\n\nb", 3},
        {"fence closed", "```\na\n\nb\n```\n\nc", 14},
        {"tilde fence needs tildes", "~~~~\n```\n\n~~~\n\n~~~~\n\nz", 21},
        {"shorter closing run keeps it open", "````\n\n```\n\nq", 0},
        {"backtick in info string is no fence", "``` a`b\n\nc", 9},
        {"indented fence in a list", "- a\n\n   ```\n   x\n\n   ```\n\nz", 26},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stable_end_of({c.text}), c.expected);
        // Any split gives the same answer: here byte by byte.
        std::vector<std::string> bytes;
        for (char ch : c.text) bytes.emplace_back(1, ch);
        EXPECT_EQ(stable_end_of(bytes), c.expected);
    }
}

}  // namespace
}  // namespace qm::test
