/*
 * Renders streamed answers as Markdown inside the transcript box while plain output, reasoning and
 * questions go in as text. Each answer keeps its whole source in answers_; the bytes the splitter
 * reports as stable are laid out into blocks and rendered once, and the unstable tail is shown raw
 * after rendered_end_, removed and redrawn whenever more becomes stable. finish_answer renders the
 * tail and re-renders the whole answer if the piecewise blocks differ from a fresh layout, so
 * every other append calls it first. answers_ and codes_ map document positions back to Markdown
 * and code text for the context menu, and the event filter handles copy, palette changes and link
 * clicks.
 */
#include "ui/markdown_transcript.h"

#include <algorithm>
#include <cstdlib>

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>

#include "util/encoding.h"

namespace qm::ui {
namespace {

using markdown::Block;
using markdown::BlockKind;

// Block property holding the id of the code block a line belongs to.
constexpr int kCodeIdProperty = QTextFormat::UserProperty + 1;
// Indexed by heading level clamped to 1..6: level 1 is 1.6 times the box's font size, levels 5 and
// 6 keep that size.
const double kHeadingScale[] = {1.6, 1.4, 1.2, 1.1, 1.0, 1.0};

// Per-channel linear blend, rounded: amount 0 gives a, 1 gives b; a red of 0 mixed towards 255 by
// 0.4 gives 102. The result is opaque whatever the inputs' alpha.
QColor mix(const QColor& a, const QColor& b, double amount) {
    auto channel = [&](int x, int y) { return static_cast<int>(x + (y - x) * amount + 0.5); };
    return QColor(channel(a.red(), b.red()), channel(a.green(), b.green()), channel(a.blue(), b.blue()));
}

// Display width in grid columns of the text, measured on its UTF-8 form; used one character at a
// time to tell wide (2) from narrow characters.
int grid_columns(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return markdown::display_columns(std::string_view(bytes.data(), static_cast<std::size_t>(bytes.size())));
}

// Answer pieces arrive in the ANSI code page; the Markdown source is kept as UTF-8 with every CR
// dropped, so "a\r\nb" is stored as "a\nb".
std::string utf8_without_cr(std::string_view gbk) {
    std::string text = ansi_to_utf8(gbk);
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

}  // namespace

// Parented to the box, which owns and deletes it. The box is filtered for keys and palette
// changes, the viewport for mouse events; mouse tracking makes MouseMove arrive without a pressed
// button so the cursor can change over links.
MarkdownTranscript::MarkdownTranscript(QPlainTextEdit* box) : QObject(box), box_(box) {
    open_link = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    update_palette();
    box_->installEventFilter(this);
    box_->viewport()->installEventFilter(this);
    box_->viewport()->setMouseTracking(true);
}

// Only a change of mode closes the open answer; setting the same value leaves it open.
void MarkdownTranscript::set_rendering(bool on) {
    // The open answer's raw rest is replaced when it ends: plain text appended
    // after it meanwhile would be replaced with it.
    if (on != rendering_) finish_answer();
    rendering_ = on;
}

// Colours are derived from the box's palette: muted is 60% text and 40% base, code background 8%
// towards the text. Text already inserted keeps the colours it was given.
void MarkdownTranscript::update_palette() {
    const QPalette palette = box_->palette();
    text_ = palette.color(QPalette::Text);
    const QColor base = palette.color(QPalette::Base);
    muted_ = mix(text_, base, 0.4);
    code_background_ = mix(base, text_, 0.08);
    rule_ = mix(base, text_, 0.35);
    link_ = palette.color(QPalette::Link);
    // A dark theme whose link colour is still the light theme's dark blue:
    // moved towards the text colour until it stands out from the background.
    if (std::abs(link_.lightness() - base.lightness()) < 100) link_ = mix(link_, text_, 0.5);
    mono_ = box_->font();
    mono_.setFamilies(
        {QStringLiteral("WenQuanYi Micro Hei Mono"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    mono_.setStyleHint(QFont::Monospace);
    mono_.setFixedPitch(true);
}

QTextCursor MarkdownTranscript::end_cursor() const {
    QTextCursor c(box_->document());
    c.movePosition(QTextCursor::End);
    return c;
}

// "a\n\nb" becomes "a", a new block, an empty block, then "b": empty lines insert nothing but
// still break, and each new block takes the default block format.
void MarkdownTranscript::insert_plain(QTextCursor& c, const QString& text, const QTextCharFormat& format) {
    // Each line break starts a block of the default kind, so text after a
    // rendered code line or rule does not take over its background.
    qsizetype from = 0;
    while (true) {
        const qsizetype newline = text.indexOf(QLatin1Char('\n'), from);
        const QString line = text.mid(from, newline < 0 ? -1 : newline - from);
        if (!line.isEmpty()) c.insertText(line, format);
        if (newline < 0) break;
        c.insertBlock(QTextBlockFormat(), format);
        from = newline + 1;
    }
}

// Until something has been rendered every block has the default format, so a plain insert cannot
// inherit a rendered background.
void MarkdownTranscript::append_text(const QString& text) {
    finish_answer();
    QTextCursor c = end_cursor();
    if (!rendered_anything_) {
        c.insertText(text);  // the plain transcript, exactly as without rendering
    } else {
        insert_plain(c, text, QTextCharFormat());
    }
}

// Reasoning counts as rendered: later plain text must go through insert_plain so it leaves the
// muted lines' formats behind.
void MarkdownTranscript::append_reasoning(const QString& text) {
    finish_answer();
    QTextCharFormat muted;
    muted.setForeground(muted_);
    QTextCursor c = end_cursor();
    insert_plain(c, text, muted);
    rendered_anything_ = true;
}

// Three cases: the stable end moved, so the raw tail is replaced by the newly stable blocks plus a
// fresh raw tail in one edit block; nothing raw was shown yet, so the tail is drawn with its
// spacing; otherwise the piece is simply added to the raw tail at the end.
void MarkdownTranscript::append_answer(std::string_view piece) {
    const std::string text = utf8_without_cr(piece);
    QTextCursor c = end_cursor();
    // A new answer records its start; an end of -1 marks it open, and the per-answer render state
    // starts from zero.
    if (!open_) {
        // Reasoning may end without a line break; the answer starts a block.
        if (c.block().length() > 1) c.insertBlock(QTextBlockFormat(), QTextCharFormat());
        answers_.push_back(Answer{c.position(), -1, {}});
        open_ = true;
        rendered_anything_ = true;
        splitter_.reset();
        rendered_bytes_ = 0;
        rendered_end_ = c.position();
        blocks_shown_ = 0;
        shown_blocks_.clear();
    }
    std::string& source = answers_.back().markdown;
    const bool raw_rest_was_empty = source.size() == rendered_bytes_;
    source += text;
    splitter_.feed(text);
    if (splitter_.stable_end() > rendered_bytes_) {
        c.beginEditBlock();
        remove_raw_rest();
        const std::size_t stable = splitter_.stable_end();
        render_blocks(
            markdown::layout_blocks(std::string_view(source).substr(rendered_bytes_, stable - rendered_bytes_)));
        rendered_bytes_ = stable;
        rendered_end_ = end_cursor().position();
        show_raw_rest();
        c.endEditBlock();
    } else if (raw_rest_was_empty) {
        show_raw_rest();
    } else {
        c.insertText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QTextCharFormat());
    }
}

// Deletes everything from the end of the rendered part to the document end, including anything
// appended after the raw tail.
void MarkdownTranscript::remove_raw_rest() {
    QTextCursor c(box_->document());
    c.setPosition(rendered_end_);
    c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    if (c.hasSelection()) c.removeSelectedText();
}

// With nothing rendered yet the tail follows directly; otherwise it sits one blank line below the
// last rendered block.
void MarkdownTranscript::show_raw_rest() {
    const std::string& source = answers_.back().markdown;
    if (source.size() <= rendered_bytes_) return;
    QTextCursor c = end_cursor();
    // The raw rest sits where its rendering will go: below a blank line.
    if (blocks_shown_ > 0) {
        c.insertBlock(QTextBlockFormat(), QTextCharFormat());
        c.insertBlock(QTextBlockFormat(), QTextCharFormat());
    }
    const std::string_view rest = std::string_view(source).substr(rendered_bytes_);
    insert_plain(c, QString::fromUtf8(rest.data(), static_cast<qsizetype>(rest.size())), QTextCharFormat());
}

// Renders the bytes still raw, then compares shown plus remaining blocks with a layout of the
// whole source. If they differ the answer is cleared back to its start and rendered whole, so the
// final view always matches a single layout of the complete Markdown.
void MarkdownTranscript::finish_answer() {
    if (!open_) return;
    open_ = false;
    Answer& answer = answers_.back();
    QTextCursor c = end_cursor();
    c.beginEditBlock();
    remove_raw_rest();
    std::vector<Block> rest = markdown::layout_blocks(std::string_view(answer.markdown).substr(rendered_bytes_));
    std::vector<Block> whole = markdown::layout_blocks(answer.markdown);
    const bool same = shown_blocks_.size() + rest.size() == whole.size() &&
                      std::equal(shown_blocks_.begin(), shown_blocks_.end(), whole.begin()) &&
                      std::equal(rest.begin(), rest.end(), whole.begin() + static_cast<long>(shown_blocks_.size()));
    if (same) {
        render_blocks(rest);
    } else {
        // A later block changed how earlier ones read: render the answer anew.
        rendered_end_ = answer.start;
        remove_raw_rest();
        blocks_shown_ = 0;
        shown_blocks_.clear();
        render_blocks(whole);
    }
    c.endEditBlock();
    // The end position closes the range answer_at searches; the kept block list is released as
    // only an open answer needs it.
    answer.end = end_cursor().position();
    shown_blocks_.clear();
    shown_blocks_.shrink_to_fit();
}

// Forgets answers, code blocks and render state but leaves the document alone; set_output replaces
// the text before calling it.
void MarkdownTranscript::reset() {
    answers_.clear();
    codes_.clear();
    open_ = false;
    rendered_anything_ = false;
    shown_blocks_.clear();
    splitter_.reset();
}

// append_answer expects the ANSI form and converts back to UTF-8, so the UTF-8 input is converted
// first; finishing at once renders it fully.
void MarkdownTranscript::render_whole(std::string_view markdown) {
    const std::string gbk = utf8_to_ansi(markdown);
    append_answer(gbk);
    finish_answer();
}

// Consecutive blocks are separated by one block break, or by two (a blank line) when the block is
// marked spaced.
void MarkdownTranscript::render_blocks(const std::vector<Block>& blocks) {
    QTextCursor c = end_cursor();
    for (const Block& b : blocks) {
        if (blocks_shown_ > 0) {
            c.insertBlock(QTextBlockFormat(), QTextCharFormat());
            if (b.spaced) c.insertBlock(QTextBlockFormat(), QTextCharFormat());
        }
        render_block(c, b);
        ++blocks_shown_;
        shown_blocks_.push_back(b);
    }
}

// Headings fall through to text with bold weight and a scaled size. A quote of depth 2 starts with
// two "▎ " bars in the rule colour and muted text.
void MarkdownTranscript::render_block(QTextCursor& c, const Block& b) {
    QTextCharFormat base;
    if (b.quote_depth > 0) base.setForeground(muted_);
    switch (b.kind) {
    case BlockKind::Heading:
        base.setFontWeight(QFont::Bold);
        base.setFontPointSize(box_->font().pointSizeF() * kHeadingScale[std::clamp(b.level, 1, 6) - 1]);
        [[fallthrough]];
    case BlockKind::Text: {
        c.setBlockFormat(QTextBlockFormat());
        c.setBlockCharFormat(base);
        if (b.quote_depth > 0) {
            QTextCharFormat bar;
            bar.setForeground(rule_);
            c.insertText(QString(QStringLiteral("\u258E ")).repeated(b.quote_depth), bar);
        }
        if (!b.prefix.empty())
            c.insertText(QString::fromUtf8(b.prefix.data(), static_cast<qsizetype>(b.prefix.size())), base);
        insert_spans(c, b.spans, base);
        return;
    }
    // The block property stores this code's index in codes_ so code_at can find its text; each
    // code line becomes a block with the same background.
    case BlockKind::Code: {
        QTextBlockFormat block;
        block.setBackground(code_background_);
        block.setProperty(kCodeIdProperty, static_cast<int>(codes_.size()));
        QTextCharFormat code;
        code.setFont(mono_, QTextCharFormat::FontPropertiesSpecifiedOnly);
        code.setFontFamilies(mono_.families());
        code.setFontFixedPitch(true);
        const QString text = QString::fromUtf8(b.code.data(), static_cast<qsizetype>(b.code.size()));
        codes_.push_back(text);
        c.setBlockFormat(block);
        c.setBlockCharFormat(code);
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0) c.insertBlock(block, code);
            if (!lines[i].isEmpty()) c.insertText(lines[i], code);
        }
        return;
    }
    // An empty block with a background and a 2-point font shows as a thin coloured line.
    case BlockKind::Rule: {
        QTextBlockFormat block;
        block.setBackground(rule_);
        QTextCharFormat thin;
        thin.setFontPointSize(2);
        c.setBlockFormat(block);
        c.setBlockCharFormat(thin);
        return;
    }
    case BlockKind::Table:
        render_table(c, b);
        return;
    }
}

// Column widths are the widest cell in display columns, at least 1. The second pass reads
// row.cells[i] for every column, so rows are expected to hold as many cells as there are
// alignments.
void MarkdownTranscript::render_table(QTextCursor& c, const Block& b) {
    QTextCharFormat grid;
    grid.setFontFamilies(mono_.families());
    grid.setFontFixedPitch(true);
    QTextCharFormat line_format = grid;
    line_format.setForeground(rule_);
    // Box-drawing lines where the monospaced font draws them one column wide.
    const QFontMetrics metrics(mono_);
    // Box-drawing characters are used only when the vertical bar is one space wide in the
    // monospaced font; otherwise ASCII | - + keep the grid aligned.
    const bool boxes =
        metrics.horizontalAdvance(QStringLiteral("\u2502")) == metrics.horizontalAdvance(QLatin1Char(' '));
    const QString bar = boxes ? QStringLiteral("\u2502") : QStringLiteral("|");
    const QChar dash = boxes ? QChar(0x2500) : QLatin1Char('-');
    const QString cross = boxes ? QStringLiteral("\u253C") : QStringLiteral("+");

    const std::size_t columns = b.alignments.size();
    std::vector<int> widths(columns, 1);
    for (const auto& row : b.rows) {
        for (std::size_t i = 0; i < columns && i < row.cells.size(); ++i) {
            int w = 0;
            for (const auto& s : row.cells[i]) w += markdown::display_columns(s.text);
            widths[i] = std::max(widths[i], w);
        }
    }
    QTextBlockFormat block;
    c.setBlockFormat(block);
    c.setBlockCharFormat(grid);
    bool first_line = true;
    auto new_line = [&] {
        if (!first_line) c.insertBlock(block, grid);
        first_line = false;
    };
    for (const auto& row : b.rows) {
        new_line();
        for (std::size_t i = 0; i < columns; ++i) {
            c.insertText(i == 0 ? bar + QLatin1Char(' ') : QLatin1Char(' ') + bar + QLatin1Char(' '), line_format);
            int w = 0;
            for (const auto& s : row.cells[i]) w += markdown::display_columns(s.text);
            // Width 5 and a cell of 2 leave a gap of 3: right alignment pads 3 before, centre 1
            // before and 2 after, left 3 after.
            const int gap = widths[i] - w;
            int before = 0;
            if (b.alignments[i] == markdown::Align::Right) before = gap;
            if (b.alignments[i] == markdown::Align::Center) before = gap / 2;
            if (before > 0) c.insertText(QString(before, QLatin1Char(' ')), grid);
            insert_spans(c, row.cells[i], grid, true);
            if (gap - before > 0) c.insertText(QString(gap - before, QLatin1Char(' ')), grid);
        }
        c.insertText(QLatin1Char(' ') + bar, line_format);
        // The header row is followed by a rule line: a bar or cross, then width plus two dashes
        // per column, and a closing bar.
        if (row.header) {
            new_line();
            QString rule;
            for (std::size_t i = 0; i < columns; ++i) {
                rule += (i == 0 ? bar : cross) + QString(widths[i] + 2, dash);
            }
            c.insertText(rule + bar, line_format);
        }
    }
}

// Style bits combine; a link is formatted only when it has a non-empty target.
QTextCharFormat MarkdownTranscript::span_format(const QTextCharFormat& base, std::uint8_t style,
                                                const std::string& href) const {
    QTextCharFormat f = base;
    if (style & markdown::kStrong) f.setFontWeight(QFont::Bold);
    if (style & markdown::kEmphasis) f.setFontItalic(true);
    if (style & markdown::kStrike) f.setFontStrikeOut(true);
    if (style & markdown::kCode) {
        f.setFontFamilies(mono_.families());
        f.setFontFixedPitch(true);
        f.setBackground(code_background_);
    }
    if ((style & markdown::kLink) && !href.empty()) {
        f.setAnchor(true);
        f.setAnchorHref(QString::fromUtf8(href.data(), static_cast<qsizetype>(href.size())));
        f.setForeground(link_);
        f.setFontUnderline(true);
    }
    return f;
}

void MarkdownTranscript::insert_spans(QTextCursor& c, const std::vector<markdown::Span>& spans,
                                      const QTextCharFormat& base, bool in_grid) {
    // Newlines inside a span become line separators, so a span stays within one block and keeps
    // its block's format.
    for (const auto& s : spans) {
        QString text = QString::fromUtf8(s.text.data(), static_cast<qsizetype>(s.text.size()));
        text.replace(QLatin1Char('\n'), QChar::LineSeparator);
        // Bold glyphs are wider than their column: a grid keeps the weight of
        // its font and shows strong text (the header row) on a tint instead.
        std::uint8_t style = s.style;
        QTextCharFormat format = base;
        if (in_grid && (style & markdown::kStrong)) {
            style &= static_cast<std::uint8_t>(~markdown::kStrong);
            format.setBackground(code_background_);
        }
        const QTextCharFormat f = span_format(format, style, s.href);
        if (!in_grid) {
            c.insertText(text, f);
        } else {
            insert_grid_text(c, text, f);
        }
    }
}

// A run's extra spacing is the gap to two columns per character, shared out: with an 8-pixel
// column and three wide characters 42 pixels wide, each gets (48 - 42) / 3 = 2 pixels.
void MarkdownTranscript::insert_grid_text(QTextCursor& c, const QString& text, const QTextCharFormat& format) {
    // CJK glyphs of the monospaced fonts at hand are narrower than two
    // columns: each run of wide characters gets the spacing that makes it
    // exactly two columns a character, so the grid's bars line up.
    const QFontMetricsF metrics(mono_);
    const qreal column = metrics.horizontalAdvance(QLatin1Char(' '));
    qsizetype from = 0;
    while (from < text.size()) {
        const bool wide = grid_columns(text.mid(from, 1)) == 2;
        qsizetype to = from + 1;
        while (to < text.size() && (grid_columns(text.mid(to, 1)) == 2) == wide) ++to;
        const QString run = text.mid(from, to - from);
        if (!wide) {
            c.insertText(run, format);
        } else {
            QTextCharFormat spaced = format;
            const qreal extra = (2 * column * static_cast<qreal>(run.size()) - metrics.horizontalAdvance(run)) /
                                static_cast<qreal>(run.size());
            spaced.setFontLetterSpacingType(QFont::AbsoluteSpacing);
            spaced.setFontLetterSpacing(extra);
            c.insertText(run, spaced);
        }
        from = to;
    }
}

// Answers are appended at the document end, so their starts are ascending and upper_bound finds
// the last answer starting at or before the position; an open answer reaches to the document end,
// and a position past a closed answer's end gives null.
QString MarkdownTranscript::answer_at(int position) const {
    auto after = std::upper_bound(answers_.begin(), answers_.end(), position,
                                  [](int pos, const Answer& a) { return pos < a.start; });
    if (after == answers_.begin()) return {};
    const Answer& a = *(after - 1);
    const int end = a.end < 0 ? box_->document()->characterCount() : a.end;
    if (position > end) return {};
    return QString::fromUtf8(a.markdown.data(), static_cast<qsizetype>(a.markdown.size()));
}

// Only blocks written as code carry the property; an id outside codes_ gives null instead of
// indexing past it.
QString MarkdownTranscript::code_at(int position) const {
    const QVariant id = box_->document()->findBlock(position).blockFormat().property(kCodeIdProperty);
    if (!id.isValid()) return {};
    const int index = id.toInt();
    if (index < 0 || index >= static_cast<int>(codes_.size())) return {};
    return codes_[static_cast<std::size_t>(index)];
}

// Only the selection's plain text goes to the clipboard, without the rendered formatting.
void MarkdownTranscript::copy_selection() const {
    const QTextCursor c = box_->textCursor();
    if (!c.hasSelection()) return;
    QGuiApplication::clipboard()->setText(c.selection().toPlainText());
}

// On the box itself the Copy key is handled here and swallowed; a palette change re-derives the
// colours but lets the event through.
bool MarkdownTranscript::eventFilter(QObject* watched, QEvent* event) {
    if (watched == box_) {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
            copy_selection();
            return true;
        }
        if (event->type() == QEvent::PaletteChange) update_palette();
        return false;
    }
    // Outside links the viewport shows the usual text cursor.
    if (event->type() == QEvent::MouseMove) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const bool on_link = !box_->anchorAt(mouse->position().toPoint()).isEmpty();
        box_->viewport()->setCursor(on_link ? Qt::PointingHandCursor : Qt::IBeamCursor);
    } else if (event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // A click, not the end of a selection, opens a web link and nothing else.
        if (mouse->button() == Qt::LeftButton && !box_->textCursor().hasSelection()) {
            const QString href = box_->anchorAt(mouse->position().toPoint());
            const QByteArray bytes = href.toUtf8();
            if (!href.isEmpty() &&
                markdown::is_web_link(std::string_view(bytes.data(), static_cast<std::size_t>(bytes.size()))) &&
                open_link) {
                open_link(QUrl(href));
            }
        }
    }
    return false;
}

}  // namespace qm::ui
