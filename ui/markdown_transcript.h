#pragma once
// Answers in the transcript box shown as rendered Markdown while they stream.
//
// The box stays a QPlainTextEdit: its layout works block by block, so an
// append costs the same at any transcript length, and the rendering is built
// from what that layout draws: character formats (weight, size, italics,
// strike-out, monospaced code with a tint, links) and block backgrounds (code
// blocks, rules). Lists are indented with their markers, tables are drawn as
// a monospaced grid and block quotes carry a bar, since this layout has no
// margins, frames or tables of its own.
//
// Streaming: the part of an answer up to its last blank line outside a code
// fence can no longer change; it is rendered as soon as it is there and never
// touched again. The rest stays raw text until it completes. When the answer
// ends the rest is rendered, and if the pieces laid out one by one differ from
// the whole answer laid out at once (a list that turned loose later), the
// answer is rendered again as a whole, so the end result never depends on how
// the answer was cut. Every change is made at the end of the document in one
// edit block, so positions before it, the reader's selection and the view
// stay where they are.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>
#include <QTextCharFormat>
#include <QUrl>

#include "markdown/markdown.h"
#include "markdown/markdown_blocks.h"

class QPlainTextEdit;
class QTextCursor;

namespace qm::ui {

// Also watches the box: copying puts plain text on the clipboard, and a click
// on a web link (and only a click, only http or https) opens it.
class MarkdownTranscript : public QObject {
public:
    explicit MarkdownTranscript(QPlainTextEdit* box);

    // Opens a clicked link; the desktop's browser by default. Tests replace it.
    std::function<void(const QUrl&)> open_link;
    // Puts the selection on the clipboard as plain text.
    void copy_selection() const;

    // Rendering on or off; off keeps the plain transcript. What is shown stays;
    // an answer streaming now is rendered up to here and continues plain.
    void set_rendering(bool on);
    bool rendering() const { return rendering_; }

    // Text outside answers (headers, the closing blank lines, notices), with
    // line feeds as line breaks. Ends an open answer first.
    void append_text(const QString& text);
    // A piece of the model's reasoning, shown raw in a muted colour.
    void append_reasoning(const QString& text);
    // A piece of the answer: GBK with CR LF line breaks, as the transcript
    // receives it. Only while rendering.
    void append_answer(std::string_view piece);
    // Renders the rest of the open answer, if any.
    void finish_answer();
    // The box was emptied or refilled as plain text.
    void reset();

    // The raw Markdown of the answer at a document position, or a null string.
    QString answer_at(int position) const;
    // The code of the fenced or indented code block at a document position,
    // exactly, without fence lines; a null string when there is none.
    QString code_at(int position) const;

    // Colours taken from the box's palette.
    void update_palette();

    // Renders `markdown` (UTF-8) into an empty document the way a whole answer
    // is rendered: for tests and benchmarks.
    void render_whole(std::string_view markdown);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Answer {
        int start = 0;         // document position of its first character
        int end = -1;          // one past its last character; -1 while open
        std::string markdown;  // UTF-8, line feeds only
    };

    QTextCursor end_cursor() const;
    // Removes the raw rest of the open answer from the document.
    void remove_raw_rest();
    void show_raw_rest();
    void render_blocks(const std::vector<markdown::Block>& blocks);
    void render_block(QTextCursor& c, const markdown::Block& b);
    void render_table(QTextCursor& c, const markdown::Block& b);
    void insert_spans(QTextCursor& c, const std::vector<markdown::Span>& spans, const QTextCharFormat& base,
                      bool in_grid = false);
    void insert_grid_text(QTextCursor& c, const QString& text, const QTextCharFormat& format);
    void insert_plain(QTextCursor& c, const QString& text, const QTextCharFormat& format);
    QTextCharFormat span_format(const QTextCharFormat& base, std::uint8_t style, const std::string& href) const;

    QPlainTextEdit* box_;
    bool rendering_ = true;
    bool open_ = false;               // an answer is streaming
    bool rendered_anything_ = false;  // the document holds formatted text
    std::vector<Answer> answers_;
    std::vector<QString> codes_;  // code of each rendered code block, by id
    markdown::StableSplitter splitter_;
    std::size_t rendered_bytes_ = 0;             // of the open answer's markdown
    int rendered_end_ = 0;                       // document position where the raw rest starts
    int blocks_shown_ = 0;                       // blocks of the open answer rendered so far
    std::vector<markdown::Block> shown_blocks_;  // those blocks, for the final check
    bool pending_cr_ = false;

    QColor text_, muted_, code_background_, rule_, link_;
    QFont mono_;
};

}  // namespace qm::ui
