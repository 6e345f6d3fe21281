/*
 * Turns a report's content and its streamed sources into a landscape PDF on the output device.
 * write_report_document() hands lay_out() a Flow without a painter to learn the page count, then a
 * second Flow with one. The section functions measure, ask for room, draw and move down the page
 * through that Flow, whose y, page and repeated table header are shared state; Table builds its
 * rows on top of it. Long lists come through callbacks and are not held in memory, so in the
 * counting pass blank rows of the same height stand in for them. A change that makes heights
 * depend on the pass, or on streamed text, breaks the page numbers.
 */
#include "report/report_document.h"

#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

#include "report/day_proof.h"
#include "report/report_figures.h"
#include "report/report_picture.h"

namespace kalmo::report {
namespace {

// The page in 96ths of an inch, the pictures' pixels.
constexpr double kPageMargin = 40;
// The strip at the foot of the body kept for the footer line; bottom() subtracts it, so laid out
// content stops above it.
constexpr double kFooter = 22;
// Padding on each side of a cell. Widths and heights count it twice, and wrapping takes the same
// two pads off again, so measuring and drawing must agree on it.
constexpr double kCellPad = 2.5;
constexpr double kMinChart = 170;  // a chart lower than this goes to a page of its own
// Behind every second row of a table.
const QColor kShade(0xF2, 0xF2, 0xF2);
const QColor kHeaderShade(0xDD, 0xDD, 0xDD);
const QColor kGrey(0x55, 0x55, 0x55);
const QColor kWarning(0xA0, 0x00, 0x00);

// The page has no margins of its own, so the painter's origin is the corner of the sheet.
// body_of() takes the margin off instead.
QPageLayout page_layout(bool letter) {
    return QPageLayout(QPageSize(letter ? QPageSize::Letter : QPageSize::A4),
                       QPageLayout::Landscape, QMarginsF(0, 0, 0, 0));
}

// The part of the sheet that may be drawn on. US letter is 1056 by 816 at 96 per inch, which
// leaves a body 976 wide and 736 high; with the footer strip off, content ends at 754 from the top
// of the sheet.
QRectF body_of(bool letter) {
    const QRectF page = page_layout(letter).fullRectPixels(96);
    return page.adjusted(kPageMargin, kPageMargin, -kPageMargin, -kPageMargin);
}

QFont sized(double points, bool bold = false) {
    QFont f = report_font(points);
    f.setBold(bold);
    return f;
}

// The report's type sizes in one place. report_chart_columns() builds its own copy to measure the
// chart's margins, so the chart and that function must go on using the same member, table.
struct Fonts {
    QFont heading = sized(15, true);
    QFont section = sized(11, true);
    QFont text = sized(8.5);
    QFont text_bold = sized(8.5, true);
    QFont table = sized(7.5);
    QFont table_bold = sized(7.5, true);
    QFont note = sized(7);
    QFont note_bold = sized(7, true);
    QFont mono = [] {
        QFont f(QStringLiteral("DejaVu Sans Mono"));
        f.setPointSizeF(7);
        return f;
    }();
};

// Where the pages stand while the report is laid out. The same code runs
// twice: once without a painter to count the pages, then drawing them, so
// every page can say "page N of M".
class Flow {
public:
    // The body starts out as A4's and y as 0. set_body() has to be called before anything is laid
    // out, to give the real paper size and put y at the top of the body.
    Flow(QPdfWriter& pdf, QPainter* p, const QString& heading, int pages)
        : pdf_(pdf), p_(p), heading_(heading), pages_(pages), body_(body_of(false)) {}
    // Moves y to the top of the new body, so it is for the start of a layout and not for the
    // middle of a page.
    void set_body(const QRectF& body) {
        body_ = body;
        y = body.top();
    }
    bool drawing() const { return p_ != nullptr; }
    // Only to be called when drawing() is true: the counting pass has no painter to refer to.
    QPainter& painter() { return *p_; }
    const QRectF& body() const { return body_; }
    // The lowest y that content may reach on a page.
    double bottom() const { return body_.bottom() - kFooter; }
    // Measured against the PDF device and not the screen. Both passes get the same widths and
    // heights from it, and so break lines and pages at the same places.
    QFontMetricsF metrics(const QFont& f) const { return QFontMetricsF(f, &pdf_); }

    // Room for `h` on this page, or a new page (unless this one is still empty).
    void need(double h) {
        // The 0.01 absorbs rounding in the summed heights, so content that fits exactly is not
        // pushed off the page. A block taller than a page is drawn on an empty one and runs over,
        // since yet another page would not help it.
        if (y + h > bottom() + 0.01 && !fresh_) {
            new_page();
        }
    }
    void new_page() {
        // The footer belongs to the page being left, so it is drawn before the page is changed and
        // before the number goes up.
        footer();
        if (p_ != nullptr) {
            // newPage() stands first so that it is still called after an earlier failure; ok stays
            // false once it has been false.
            ok = pdf_.newPage() && ok;
        }
        ++page;
        y = body_.top();
        const QFontMetricsF fm = metrics(fonts.text);
        // Where a section runs on, the line at the top names it. A page opened by a section's own
        // title gets the heading alone, because the title follows right below.
        text(QRectF(body_.left(), y, body_.width(), fm.height()), Qt::AlignLeft,
             continuing_ ? QStringLiteral("%1: %2, continued").arg(heading_, section) : heading_,
             fonts.text, kGrey);
        y += fm.height() + 6;
        // Draws the header of a table that is being continued. It runs below the heading line and
        // moves y down past itself.
        if (repeat) {
            repeat();
        }
        // Set after the repeated header, which marks the page as used. With only a heading and a
        // table header on it the page still counts as empty, so a row too tall for it is drawn
        // here and does not ask for one more page.
        fresh_ = true;
    }
    // Placed from the bottom of the body and not from y, which it leaves alone. new_page() draws
    // it for the pages that are left and lay_out() for the last one.
    void footer() {
        const QFontMetricsF fm = metrics(fonts.text);
        const QRectF r(body_.left(), body_.bottom() - fm.height(), body_.width(), fm.height());
        text(r, Qt::AlignLeft | Qt::AlignVCenter, heading_, fonts.text, kGrey);
        text(r, Qt::AlignRight | Qt::AlignVCenter,
             QStringLiteral("page %1 of %2").arg(page).arg(pages_), fonts.text, kGrey);
    }
    // To be called after content has been placed. Without it need() takes the page for empty and
    // lets the next block run past the bottom.
    void used() { fresh_ = false; }

    // Draws at a given place, or does nothing while pages are counted. It neither moves y nor
    // marks the page used, so both are left to the caller.
    void text(const QRectF& r, int flags, const QString& s, const QFont& f,
              const QColor& c = Qt::black) {
        if (p_ != nullptr) {
            p_->setFont(f);
            p_->setPen(c);
            p_->drawText(r, flags, s);
        }
    }
    void fill(const QRectF& r, const QColor& c) {
        if (p_ != nullptr) {
            p_->fillRect(r, c);
        }
    }
    void rule(double x1, double x2, double at, double width = 0.6) {
        if (p_ != nullptr) {
            QPen pen(Qt::black);
            pen.setWidthF(width);
            p_->setPen(pen);
            p_->drawLine(QPointF(x1, at), QPointF(x2, at));
        }
    }

    // A paragraph wrapped across the body; `indent` for the lines after a label.
    void paragraph(const QString& s, const QFont& f, const QColor& c = Qt::black) {
        const QFontMetricsF fm = metrics(f);
        // Room is asked for line by line, so a long paragraph may be split between two pages.
        for (const QString& line : wrap_lines(s, fm, body_.width())) {
            need(fm.height());
            text(QRectF(body_.left(), y, body_.width(), fm.height()),
                 Qt::AlignLeft | Qt::AlignVCenter, line, f, c);
            y += fm.height();
            used();
        }
    }
    void section_title(const QString& title) {
        const QFontMetricsF fm = metrics(fonts.section);
        // Drops the header of an earlier table first, or a page opened for this title would begin
        // with that header.
        repeat = nullptr;
        section = title;
        // Off only while room is sought, so that a page opened here is not headed as a
        // continuation of the section that is just beginning.
        continuing_ = false;
        need(fm.height() + 4 + 3 * 16);  // never a title alone at a page's foot
        continuing_ = true;
        // The gap sets the section off from what stands above it. need() may just have opened a
        // page, where nothing does.
        y += fresh_ ? 0 : 10;
        text(QRectF(body_.left(), y, body_.width(), fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
             title, fonts.section);
        y += fm.height() + 4;
        used();
    }

    Fonts fonts;
    // The top of the free space, in page coordinates. Callers move it by the height they used, in
    // the same way in both passes.
    double y = 0;
    int page = 1;
    QString section;
    std::function<void()> repeat;  // the header of the table under way
    // False once a new page could not be started. Sources are then told to stop, and lay_out()
    // reports it at the end.
    bool ok = true;

private:
    QPdfWriter& pdf_;
    QPainter* p_;
    QString heading_;
    // The M of "page N of M": 0 while counting, when the footer is not drawn anyway.
    int pages_;
    QRectF body_;
    // True while the page holds nothing but its heading line and perhaps a repeated table header.
    bool fresh_ = true;
    bool continuing_ = true;  // a new page continues the section under way
};

// The alignment also decides what happens when space is short: left aligned columns are taken for
// text and may be narrowed and wrapped first, the others are taken for figures.
struct Column {
    QString title;  // "\n" between its lines
    Qt::Alignment align = Qt::AlignRight;
};

// A table: a shaded header, repeated on every page the table runs over, and
// rows that are never split. Its columns are as wide as their header and
// the cells it is fitted to; a table `across` the page gets the rest of the
// width too, and one wider than the page has its text columns wrapped.
// Cells hold lines ("\n"), each wrapped to its column.
class Table {
public:
    // The order of calls is fit(), shrink_to_fit() if the rows are of one line, header(), then the
    // rows, then end(). header() settles the widths, and a later fit() would measure them afresh
    // and lose that.
    Table(Flow& f, std::vector<Column> columns, const QFont& font, const QFont& bold,
          bool across = true)
        : f_(f),
          cols_(std::move(columns)),
          font_(font),
          bold_(bold),
          fm_(f.metrics(font)),
          across_(across) {
        measure();
    }
    // Widens the columns to hold these cells, in bold too.
    void fit(const std::vector<QStringList>& rows) {
        // Kept and not just measured once, because shrink_to_fit() has to measure the same cells
        // again in the smaller type.
        fitted_.insert(fitted_.end(), rows.begin(), rows.end());
        measure();
    }
    // A table of one-line rows wider than the page gets smaller type
    // rather than cells that run into each other.
    void shrink_to_fit() {
        const double room = f_.body().width();
        // Type does not scale exactly with its size, so the result is measured again, for eight
        // rounds at the most. What is still too wide after that is left to spread().
        for (int i = 0; i < 8; ++i) {
            const double total = std::accumulate(widths_.begin(), widths_.end(), 0.0);
            if (total <= room) {
                return;
            }
            // One round takes off a fifth at most. With room for 1000 and a total of 1200 the
            // factor is 0.829, a little under the exact 0.833, so that rounding does not leave the
            // table just too wide; with a total of 1500 it stops at 0.8 and another round follows.
            const double factor = std::max(0.8, room / total * 0.995);
            font_.setPointSizeF(font_.pointSizeF() * factor);
            bold_.setPointSizeF(bold_.pointSizeF() * factor);
            fm_ = f_.metrics(font_);
            measure();
        }
    }
    void header() {
        // Done once per table. The headers on later pages go through draw_header() alone, since a
        // second spread would add air to the columns of a narrow table again.
        spread();
        draw_header();
        // Set after the first header is drawn: if that one opens a new page, it would otherwise
        // appear there twice. The callback keeps a pointer to this table, so end() must run before
        // the table goes out of scope.
        f_.repeat = [this] { draw_header(); };
    }
    // A row of cells of one line each, at the table's font: the long lists.
    void line(const QStringList& cells, bool bold = false) {
        // The height does not depend on the cells. The counting pass relies on this when it puts
        // empty rows in place of streamed ones.
        const double h = fm_.height() + 2 * kCellPad;
        // Before draw(), because a new page draws the header again, which moves y and starts the
        // shading over.
        f_.need(h);
        draw(cells, h, bold, false);
    }
    // A row whose cells may wrap.
    void wrapped(const QStringList& cells, bool bold = false) {
        // The row is as high as its cell with the most lines: 3 lines in one cell and 1 in the
        // others make 3 line heights and two pads.
        int most = 1;
        QStringList joined;
        for (std::size_t i = 0; i < cols_.size(); ++i) {
            QStringList lines;
            // The breaks already in the cell are kept and each part is wrapped on its own. A row
            // with fewer cells than columns gives empty text for the rest.
            for (const QString& part : cells.value(static_cast<qsizetype>(i)).split(u'\n')) {
                lines += wrap_lines(part, fm_, widths_[i] - 2 * kCellPad);
            }
            most = std::max(most, static_cast<int>(lines.size()));
            joined << lines.join(u'\n');
        }
        const double h = most * fm_.height() + 2 * kCellPad;
        f_.need(h);
        draw(joined, h, bold, true);
    }
    void end() {
        // Releases the callback that points to this table, so that pages opened later do not draw
        // its header. It has to run when a source has failed, too.
        f_.repeat = nullptr;
        f_.y += 6;
    }

private:
    // Starts again from zero with the present fonts, which throws away what spread() made of the
    // widths.
    void measure() {
        widths_.assign(cols_.size(), 0);
        const QFontMetricsF bfm = f_.metrics(bold_);
        const auto widen = [&](std::size_t i, const QString& text) {
            for (const QString& line : text.split(u'\n')) {
                // The widest line counts, not the whole cell. The bold font is measured so that a
                // row may be set in bold, and 1 is left over against rounding.
                widths_[i] = std::max(widths_[i], bfm.horizontalAdvance(line) + 2 * kCellPad + 1);
            }
        };
        for (std::size_t i = 0; i < cols_.size(); ++i) {
            widen(i, cols_[i].title);
            for (const QStringList& r : fitted_) {
                widen(i, r.value(static_cast<qsizetype>(i)));
            }
        }
    }
    // Fits the measured widths to the page. Afterwards width_ is what the shading behind the rows
    // covers.
    void spread() {
        const double room = f_.body().width();
        double total = std::accumulate(widths_.begin(), widths_.end(), 0.0);
        if (total > room) {
            // Too wide: the text columns give way and wrap.
            double text = 0;
            for (std::size_t i = 0; i < cols_.size(); ++i) {
                text += cols_[i].align & Qt::AlignLeft ? widths_[i] : 0;
            }
            // The share of their width that the text columns keep. With room for 1000, a total of
            // 1200 and 500 of it text, they must give up 200 and keep 0.6, which makes 300. The
            // least share is 0.3, so that narrow text columns beside wide figures do not vanish.
            const double keep = std::max(0.3, (text - (total - room)) / std::max(text, 1.0));
            for (std::size_t i = 0; i < cols_.size(); ++i) {
                if (cols_[i].align & Qt::AlignLeft) {
                    // No text column is squeezed under 40 here. Because of this floor, and the
                    // least share above, the total may still be too wide, which the scaling below
                    // settles.
                    widths_[i] = std::max(40.0, widths_[i] * keep);
                }
            }
            total = std::accumulate(widths_.begin(), widths_.end(), 0.0);
        }
        // Only if the extra 10 for each column fits as well; otherwise the columns keep their
        // measured widths.
        if (!across_ && total + 10.0 * static_cast<double>(widths_.size()) <= room) {
            // A narrow table gets air between its columns.
            for (double& w : widths_) {
                w += 10;
            }
            total += 10.0 * static_cast<double>(widths_.size());
        }
        // A table across the page is stretched to fill it: 800 in a room of 1000 gives a scale of
        // 1.25. One still too wide is pressed together, figures included. A narrow table that fits
        // is left as it is.
        const double scale = total > room || across_ ? room / total : 1;
        for (double& w : widths_) {
            w *= scale;
        }
        width_ = std::accumulate(widths_.begin(), widths_.end(), 0.0);
    }
    void draw_header() {
        // Titles are wrapped and measured in the bold font they are drawn in, as their columns may
        // have become narrower than they were measured.
        const QFontMetricsF bfm = f_.metrics(bold_);
        int most = 1;
        QStringList titles;
        for (std::size_t i = 0; i < cols_.size(); ++i) {
            QStringList lines;
            for (const QString& part : cols_[i].title.split(u'\n')) {
                lines += wrap_lines(part, bfm, widths_[i] - 2 * kCellPad);
            }
            most = std::max(most, static_cast<int>(lines.size()));
            titles << lines.join(u'\n');
        }
        const double h = most * bfm.height() + 2 * kCellPad;
        // May open a new page, so nothing is drawn before it. The room for a row is that of a row
        // with one line.
        f_.need(h + fm_.height() + 2 * kCellPad);  // never a header without a row under it
        f_.fill(QRectF(f_.body().left(), f_.y, width_, h), kHeaderShade);
        double x = f_.body().left();
        for (std::size_t i = 0; i < cols_.size(); ++i) {
            // Titles sit at the foot of their cells, so that a title of one line stands next to
            // the last line of a longer one.
            f_.text(
                QRectF(x + kCellPad, f_.y + kCellPad, widths_[i] - 2 * kCellPad, h - 2 * kCellPad),
                static_cast<int>(cols_[i].align | Qt::AlignBottom),
                titles[static_cast<qsizetype>(i)], bold_);
            x += widths_[i];
        }
        f_.y += h;
        f_.used();
        // The first row under a header is plain on every page, whatever the row before the page
        // break was.
        shaded_ = false;
    }
    // Places a row whose height is known and whose room has been asked for. Wrapped rows are
    // aligned at the top so that their first lines read across; rows of one line are centred.
    void draw(const QStringList& cells, double h, bool bold, bool top) {
        if (shaded_) {
            f_.fill(QRectF(f_.body().left(), f_.y, width_, h), kShade);
        }
        shaded_ = !shaded_;
        double x = f_.body().left();
        for (std::size_t i = 0; i < cols_.size(); ++i) {
            // An empty cell is shown as a dash, so callers pass empty text for a figure that does
            // not apply.
            const QString cell = cells.value(static_cast<qsizetype>(i)).isEmpty()
                                     ? QStringLiteral("-")
                                     : cells.value(static_cast<qsizetype>(i));
            f_.text(
                QRectF(x + kCellPad, f_.y + kCellPad, widths_[i] - 2 * kCellPad, h - 2 * kCellPad),
                static_cast<int>(cols_[i].align | (top ? Qt::AlignTop : Qt::AlignVCenter)), cell,
                bold ? bold_ : font_);
            x += widths_[i];
        }
        f_.y += h;
        f_.used();
    }
    Flow& f_;
    std::vector<Column> cols_;
    QFont font_;
    QFont bold_;
    // Metrics of font_; to be renewed whenever its size changes.
    QFontMetricsF fm_;
    bool across_;
    std::vector<QStringList> fitted_;
    std::vector<double> widths_;
    double width_ = 0;
    bool shaded_ = false;
};

QString degrees(std::int32_t milli) {
    return milli_text(milli);
}

// Draws a streamed list: the source's first `shown` items in the real run,
// as many empty rows in the dry run. A source that gives a different number
// than it did in pass one means the day logs changed meanwhile.
template <class T, class Row>
bool stream_rows(Flow& f, Table& t, qint64 expected, qint64 shown,
                 const std::function<bool(const std::function<bool(const T&)>&)>& source, Row&& row,
                 QString& error) {
    // The pass that counts has no sources. Each empty row is as high as a real one, so the pages
    // break where they will when drawing.
    if (!f.drawing()) {
        for (qint64 i = 0; i < shown; ++i) {
            t.line({});
        }
        return true;
    }
    qint64 given = 0;
    // The source is asked for its items one by one and stops when the callback returns false: when
    // enough rows are shown, or when a page could not be started.
    const bool ok = source([&](const T& item) {
        if (given == shown) {
            return false;
        }
        ++given;
        row(item);
        return f.ok;
    });
    // A list that is cut short is complete with its shown rows, whatever the source returns after
    // being stopped. A full list also needs the source to succeed. With 250 expected and 200
    // shown, 200 given is enough; with 50 expected, 49 is not.
    const bool complete = shown < expected ? given == shown : ok && given == expected;
    if (!complete || !f.ok) {
        // A message that is already there is kept, as it was set closer to the cause.
        if (error.isEmpty()) {
            error = ok && given != expected
                        ? QStringLiteral("the day logs changed while the report was made")
                        : QStringLiteral("the day logs could not be read again");
        }
        return false;
    }
    return true;
}

// A list longer than this shows its first rows and says how many more
// there are: a logger that drops a reading every few minutes would
// otherwise fill hundreds of pages.
constexpr qint64 kListed = 200;

// The first of a channel's `n` excursions or gaps (`list` names which) as the
// rows of table `t`, its heading above them.
template <class T, class Row>
bool channel_rows(
    Flow& f, Table& t, qint64 n, const ReportSources* s,
    std::function<bool(int, const std::function<bool(const T&)>&)> ReportSources::*list,
    int channel, Row&& row, QString& error) {
    // The header comes first, so that pages opened while the rows stream in repeat it.
    t.header();
    // Without sources an empty function is passed on. It is never called, because stream_rows()
    // returns before that when it is not drawing. The wrapper binds the channel, so the list looks
    // like any other source.
    const bool ok = stream_rows<T>(f, t, n, std::min(n, kListed),
                                   s ? Source<T>([&](const std::function<bool(const T&)>& sink) {
                                       return (s->*list)(channel, sink);
                                   })
                                     : Source<T>{},
                                   std::forward<Row>(row), error);
    t.end();
    return ok;
}

// A channel's line above its list, set off from the list before it. Like a
// section's title it is never left alone at a page's foot: with a list under
// it, it goes on the next page unless the list's header and first rows fit.
void channel_heading(Flow& f, const QString& text, bool list_follows) {
    f.y += 4;
    if (list_follows) {
        const QFontMetricsF fm = f.metrics(f.fonts.text_bold);
        // The heading may itself take several lines, so its wrapped height is counted, and 48 more
        // for what follows. Without a list under it, the paragraph asks for its own room.
        f.need(static_cast<double>(wrap_lines(text, fm, f.body().width()).size()) * fm.height() +
               3 * 16);
    }
    f.paragraph(text, f.fonts.text_bold);
}

// ---- page 1 ---------------------------------------------------------------

// Label and text pairs in a column from `left`, `width` wide; returns the
// height they took.
double detail_column(Flow& f, const std::vector<std::pair<QString, QString>>& details, double left,
                     double width) {
    // Works with a y of its own and leaves that of the Flow alone, so that two columns can start
    // at the same height. It does not ask for room either; the caller is at the top of the first
    // page.
    const QFontMetricsF fm = f.metrics(f.fonts.text);
    double label_w = 0;
    for (const auto& [label, text] : details) {
        label_w = std::max(label_w, f.metrics(f.fonts.text_bold).horizontalAdvance(label));
    }
    // The texts start 10 to the right of the widest label, so they line up under each other.
    label_w += 10;
    double y = f.y;
    for (const auto& [label, text] : details) {
        // Wrapped, never cut: the folder's path names the report's source.
        f.text(QRectF(left, y, label_w, fm.height()), Qt::AlignLeft | Qt::AlignVCenter, label,
               f.fonts.text_bold);
        for (const QString& line : wrap_lines(text, fm, width - label_w)) {
            f.text(QRectF(left + label_w, y, width - label_w, fm.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, line, f.fonts.text);
            y += fm.height();
        }
    }
    return y - f.y;
}

// The heading, then what was measured (left) and how (right), then any
// warning.
void title_block(Flow& f, const ReportContent& c) {
    const QFontMetricsF hfm = f.metrics(f.fonts.heading);
    f.text(QRectF(f.body().left(), f.y, f.body().width(), hfm.height()), Qt::AlignLeft, c.heading,
           f.fonts.heading);
    f.y += hfm.height() + 6;
    f.used();
    // With an odd number of details the left column gets the one more: 7 become 4 and 3.
    const std::size_t half = (c.details.size() + 1) / 2;
    const std::vector<std::pair<QString, QString>> left(
        c.details.begin(), c.details.begin() + static_cast<std::ptrdiff_t>(half));
    const std::vector<std::pair<QString, QString>> right(
        c.details.begin() + static_cast<std::ptrdiff_t>(half), c.details.end());
    const double gap = 24;
    const double w = (f.body().width() - gap) / 2;
    // Both columns are drawn here, as arguments of max(), and the higher one decides where the
    // page goes on.
    const double h = std::max(detail_column(f, left, f.body().left(), w),
                              detail_column(f, right, f.body().left() + w + gap, w));
    f.y += h + 4;
    for (const QString& warning : c.warnings) {
        f.paragraph(warning, f.fonts.text_bold, kWarning);
    }
}

// Two lines: the limits, then how long an excursion may last. Zero allowed minutes means that no
// excursion is allowed.
QString limits_cell(const Limits& l) {
    if (!l.any()) {
        return QStringLiteral("none");
    }
    return limits_text(l) + u'\n' +
           (l.allowed_minutes > 0 ? QStringLiteral("up to %1 min allowed").arg(l.allowed_minutes)
                                  : QStringLiteral("none allowed"));
}

void summary_table(Flow& f, const ReportContent& c) {
    f.section_title(QStringLiteral("Summary"));
    Table t(f,
            {{"Channel", Qt::AlignLeft},
             {"Limits", Qt::AlignLeft},
             {"Readings"},
             {"Without\nreading (min)"},
             {"Lowest °C\nand when"},
             {"Highest °C\nand when"},
             {"Mean\n°C"},
             {"MKT\n°C"},
             {"Below\n(min)"},
             {"Above\n(min)"},
             {"Excursions"},
             {"Status", Qt::AlignLeft}},
            f.fonts.note, f.fonts.note_bold);
    // These rows are in memory in both passes, so their cells may wrap to different heights
    // without upsetting the page count.
    std::vector<QStringList> rows;
    std::vector<bool> bold;
    for (int k = 0; k < 9; ++k) {
        const auto ki = static_cast<std::size_t>(k);
        if (!c.channels[ki]) {
            continue;
        }
        const ChannelStats& s = c.stats[ki];
        const ChannelInfo& info = c.site.channel[ki];
        const bool any = s.sums.readings > 0;
        const bool limits = info.limits.any();
        QString channel = channel_title(k, info);
        if (!info.location.isEmpty()) {
            channel += u'\n' + info.location;
        }
        const Status status = status_of(s, info.limits);
        // Figures that do not exist are left empty and come out as a dash: the extremes of a
        // channel without readings, and the minutes and excursions of one without limits. A
        // channel without limits thus does not look like one with 0 excursions.
        rows.push_back(
            {channel, limits_cell(info.limits), QString::number(s.sums.readings),
             QString::number(s.without),
             any ? degrees(s.sums.min_milli) + u'\n' + moment_text(s.min_at) : QString(),
             any ? degrees(s.sums.max_milli) + u'\n' + moment_text(s.max_at) : QString(),
             mean_text(s.sums), mkt_text(s), limits ? QString::number(s.below) : QString(),
             limits ? QString::number(s.above) : QString(),
             limits ? QString::number(s.excursions) +
                          (s.over > 0 ? QStringLiteral("\n%1 too long").arg(s.over) : QString())
                    : QString(),
             status_text(status)});
        bold.push_back(status == Status::Excursion);
    }
    // Fitted to the real cells. If that is wider than the page, header() narrows the text columns
    // and wrapped() breaks their lines.
    t.fit(rows);
    t.header();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        t.wrapped(rows[i], bold[i]);
    }
    t.end();
}

QString extremes_text(const ReportContent& c) {
    int hot = -1;
    int cold = -1;
    for (int k = 0; k < 9; ++k) {
        const auto ki = static_cast<std::size_t>(k);
        const ChannelSums& s = c.stats[ki].sums;
        // A channel without readings has no extremes to compare, so it must not take part.
        if (!c.channels[ki] || s.readings == 0) {
            continue;
        }
        // Only a strictly higher reading takes over, so at equal readings the channel with the
        // lower number is named. The coldest is found by the same rule.
        if (hot < 0 || s.max_milli > c.stats[static_cast<std::size_t>(hot)].sums.max_milli) {
            hot = k;
        }
        if (cold < 0 || s.min_milli < c.stats[static_cast<std::size_t>(cold)].sums.min_milli) {
            cold = k;
        }
    }
    // The first channel with a reading sets both hot and cold, so testing one of them is enough.
    if (hot < 0) {
        return QStringLiteral("No channel shown has a reading.");
    }
    const ChannelStats& h = c.stats[static_cast<std::size_t>(hot)];
    const ChannelStats& l = c.stats[static_cast<std::size_t>(cold)];
    return QStringLiteral(
               "Hottest channel: %1, highest reading %2 °C at %3.   Coldest channel: %4, "
               "lowest reading %5 °C at %6.")
        .arg(channel_title(hot, c.site.channel[static_cast<std::size_t>(hot)]),
             degrees(h.sums.max_milli), moment_text(h.max_at),
             channel_title(cold, c.site.channel[static_cast<std::size_t>(cold)]),
             degrees(l.sums.min_milli), moment_text(l.min_at));
}

QString conclusion_text(const ReportContent& c) {
    QStringList failing;
    QStringList allowed;
    QStringList silent;
    // Tells "nothing exceeded" from "nothing to exceed": it turns true with the first shown
    // channel that has limits.
    bool judged = false;
    for (int k = 0; k < 9; ++k) {
        const auto ki = static_cast<std::size_t>(k);
        if (!c.channels[ki]) {
            continue;
        }
        const ChannelStats& s = c.stats[ki];
        const ChannelInfo& info = c.site.channel[ki];
        judged = judged || info.limits.any();
        // Only the statuses the sentence has to name are collected; the others need no mention.
        switch (status_of(s, info.limits)) {
            case Status::Excursion:
                failing << QStringLiteral("%1 (%2 excursion%3, %4 minutes below, %5 above)")
                               .arg(channel_title(k, info))
                               .arg(s.excursions)
                               .arg(s.excursions == 1 ? "" : "s")
                               .arg(s.below)
                               .arg(s.above);
                break;
            case Status::AllowedExcursion:
                allowed << channel_title(k, info);
                break;
            case Status::NoReadings:
                silent << channel_title(k, info);
                break;
            default:
                break;
        }
    }
    QString out;
    if (!judged) {
        // The verdict is taken in this order: no limits at all, no failing channel, then the
        // failing ones with their figures. Channels with allowed excursions only are named in
        // either of the last two cases, so they do not pass in silence.
        out = QStringLiteral("No limits were set, so no channel is judged against limits.");
    } else if (failing.isEmpty()) {
        out = QStringLiteral("All channels with limits stayed within them");
        out += allowed.isEmpty() ? QStringLiteral(".")
                                 : QStringLiteral(", with allowed excursions on %1.")
                                       .arg(allowed.join(QStringLiteral(", ")));
    } else {
        out = QStringLiteral("Not within limits: %1.").arg(failing.join(QStringLiteral("; ")));
        if (!allowed.isEmpty()) {
            out += QStringLiteral(" Allowed excursions only: %1.")
                       .arg(allowed.join(QStringLiteral(", ")));
        }
    }
    // Added to any of the verdicts, since a channel that gave nothing should be known whatever the
    // others did.
    if (!silent.isEmpty()) {
        out +=
            QStringLiteral(" No readings at all from %1.").arg(silent.join(QStringLiteral(", ")));
    }
    return QStringLiteral("Conclusion: ") + out;
}

// The area inside the axes: what is left when the margins for labels are taken off.
// report_chart_columns() works out the same width, so the two must be changed together.
QRectF chart_plot(const ReportContent& c, const QRectF& area, const QFont& font) {
    const ChartMargins m = chart_margins(c.chart, font);
    return QRectF(area.left() + m.left, area.top() + m.top, area.width() - m.left - m.right,
                  area.height() - m.top - m.bottom);
}

void chart(Flow& f, const ReportContent& c) {
    const QFont font = f.fonts.table;
    double legend_h = 0;
    // A first call just for the height of the legend, which has to be known before the chart can
    // be given the rest of the page.
    legend_items(c.chart, QPointF(0, 0), f.body().width(), font, legend_h);
    // The 8 covers the gap of 4 above the chart and 2 above the legend, with 2 to spare. With the
    // bottom at 754, y at 560 and a legend of 20, only 166 is left, so the chart moves to the next
    // page.
    if (f.bottom() - f.y - legend_h - 8 < kMinChart) {
        f.section = QStringLiteral("Chart");
        f.new_page();
    }
    // The chart takes all the height that is left, be it under the conclusion or on a page of its
    // own.
    const double h = std::max(kMinChart, f.bottom() - f.y - legend_h - 8);
    const QRectF area(f.body().left(), f.y + 4, f.body().width(), h);
    const QRectF plot = chart_plot(c, area, font);
    if (f.drawing()) {
        paint_chart(f.painter(), chart_items(c.chart, plot, font), font, plot);
        paint_chart(f.painter(),
                    legend_items(c.chart, QPointF(f.body().left(), area.bottom() + 2),
                                 f.body().width(), font, legend_h),
                    font, plot);
    }
    // Moved in both passes, drawn or not. When the chart has filled the page this lies past the
    // bottom, so the next section starts a new one.
    f.y = area.bottom() + 2 + legend_h;
    f.used();
}

// ---- the pages after -------------------------------------------------------

void measuring_points(Flow& f, const ReportContent& c) {
    f.section_title(QStringLiteral("Measuring points and calibration"));
    // This section is also printed for limits given without a site file; the empty columns of the
    // table are then explained.
    if (c.site.path.isEmpty()) {
        f.paragraph(QStringLiteral("No site file: the channels are not named and have no probe or "
                                   "calibration on record."),
                    f.fonts.text);
    }
    Table t(f,
            {{"Channel", Qt::AlignLeft},
             {"Name", Qt::AlignLeft},
             {"Location", Qt::AlignLeft},
             {"Probe", Qt::AlignLeft},
             {"Certificate", Qt::AlignLeft},
             {"Calibrated", Qt::AlignLeft},
             {"Due", Qt::AlignLeft},
             {"Calibration over the period", Qt::AlignLeft},
             {"Limits", Qt::AlignLeft}},
            f.fonts.table, f.fonts.table_bold);
    const QDate first = c.chart.first;
    // Both ends of the period count, so 7 days from the 1st end on the 7th. Without a valid first
    // day the last is left invalid too.
    const QDate last = first.isValid() ? first.addDays(c.chart.days - 1) : QDate();
    std::vector<QStringList> rows;
    for (int k = 0; k < 9; ++k) {
        const auto ki = static_cast<std::size_t>(k);
        if (!c.channels[ki]) {
            continue;
        }
        const ChannelInfo& i = c.site.channel[ki];
        // A date that is not on record gives empty text, which the table shows as a dash.
        rows.push_back({QStringLiteral("T%1").arg(k + 1), i.name, i.location, i.probe,
                        i.certificate, i.calibrated.toString(u"yyyy-MM-dd"),
                        i.due.toString(u"yyyy-MM-dd"), calibration_text(i, first, last),
                        limits_cell(i.limits)});
    }
    t.fit(rows);
    t.header();
    for (const QStringList& r : rows) {
        t.wrapped(r);
    }
    t.end();
}

// A time of a row of figures: the minute alone on a day's row, month and day
// too on the period's.
QString row_time(const QStringList& r, int column) {
    const QString t = r.value(column);
    // Only a full time of 16 characters is cut. "2026-03-05T14:07" becomes "14:07" on a day's row
    // and "03-05 14:07" on the period's; anything else, such as an empty cell, is passed through.
    if (t.size() != 16) {
        return t;
    }
    return r.value(kDate).isEmpty() ? t.mid(5).replace(u'T', u' ') : t.mid(11);
}

bool daily_figures(Flow& f, const ReportContent& c, const ReportSources* s, QString& error) {
    f.section_title(QStringLiteral("Daily figures"));
    Table t(f,
            {{"Date", Qt::AlignLeft},
             {"Channel", Qt::AlignLeft},
             {"Name", Qt::AlignLeft},
             {"Readings"},
             {"Without\nreading"},
             {"Lowest\n°C"},
             {"at", Qt::AlignLeft},
             {"Highest\n°C"},
             {"at", Qt::AlignLeft},
             {"Mean\n°C"},
             {"MKT\n°C"},
             {"Below\n(min)"},
             {"Above\n(min)"},
             {"Excur-\nsions"},
             {"Status", Qt::AlignLeft},
             {"No record\n(min)"},
             {"Seal", Qt::AlignLeft}},
            f.fonts.table, f.fonts.table_bold);
    // The widest each column's cells get.
    std::vector<QStringList> samples;
    // The rows are streamed and not known when the widths are set, so made-up cells of the
    // greatest width stand in for them. There is one for each shown channel because the names
    // differ in length.
    for (std::size_t k = 0; k < 9; ++k) {
        if (c.channels[k]) {
            samples.push_back({"whole period", "T9", c.site.channel[k].name, "1440000", "1440000",
                               "-100.00", "12-31 23:59", "-100.00", "12-31 23:59", "-100.00",
                               "-100.00", "1440000", "1440000", "1440", "allowed excursion", "1440",
                               "not sealed"});
        }
    }
    t.fit(samples);
    // Rows of one line do not wrap, so the type has to give way before the header fixes the
    // widths.
    t.shrink_to_fit();
    t.header();
    // If there are not several days the label stays empty, and the cell shows a dash.
    const QString whole = c.several_days ? QStringLiteral("whole period") : QString();
    const bool ok = stream_rows<QStringList>(
        f, t, c.daily_rows, c.daily_rows, s ? s->daily : Source<QStringList>{},
        [&](const QStringList& r) {
            // A row without a date holds the figures of the period. It is set in bold and its
            // times include the day.
            const bool period = r.value(kDate).isEmpty();
            t.line({period ? whole : r.value(kDate), r.value(kChannel), r.value(kName),
                    r.value(kReadings), r.value(kWithout), r.value(kMin), row_time(r, kMinTime),
                    r.value(kMax), row_time(r, kMaxTime), r.value(kMean), r.value(kMkt),
                    r.value(kBelow), r.value(kAbove), r.value(kExcursions), r.value(kStatus),
                    r.value(kMissing), r.value(kSeal)},
                   period);
        },
        error);
    t.end();
    return ok;
}

bool excursions(Flow& f, const ReportContent& c, const ReportSources* s, QString& error) {
    f.section_title(QStringLiteral("Excursions"));
    f.paragraph(
        QStringLiteral("An excursion runs from the first reading outside a channel's limits to "
                       "the last one before a reading back inside; a minute without a reading "
                       "does not end it, nor does midnight. Its minutes count from its start to "
                       "its end, both included."),
        f.fonts.text);
    // An early but successful end: nothing was judged, so the sources are not asked.
    if (!c.site.has_limits()) {
        f.paragraph(QStringLiteral("No limits were set: no excursion is judged."), f.fonts.text);
        return true;
    }
    for (int k = 0; k < 9; ++k) {
        const auto ki = static_cast<std::size_t>(k);
        const ChannelInfo& info = c.site.channel[ki];
        if (!c.channels[ki] || !info.limits.any()) {
            continue;
        }
        // Known from the statistics before the list is read, so the heading and the page count do
        // not depend on the stream.
        const qint64 n = c.stats[ki].excursions;
        channel_heading(f,
                        QStringLiteral("%1, limits %2, %3: %4")
                            .arg(channel_title(k, info), limits_text(info.limits),
                                 info.limits.allowed_minutes > 0
                                     ? QStringLiteral("excursions of up to %1 minutes allowed")
                                           .arg(info.limits.allowed_minutes)
                                     : QStringLiteral("no excursion allowed"),
                                 n == 0 ? QStringLiteral("no excursion")
                                        : QStringLiteral("%1 excursion%2, %3 longer than allowed")
                                              .arg(n)
                                              .arg(n == 1 ? "" : "s")
                                              .arg(c.stats[ki].over)),
                        n > 0);
        if (n == 0) {
            continue;
        }
        Table t(f,
                {{"Start", Qt::AlignLeft},
                 {"End", Qt::AlignLeft},
                 {"Minutes"},
                 {"Peak °C"},
                 {"Peak at", Qt::AlignLeft},
                 {"Within the allowed minutes", Qt::AlignLeft}},
                f.fonts.table, f.fonts.table_bold, false);
        // Sample cells again, the last one being the longest text the row below can produce.
        t.fit({{"2026-12-31T23:59", "2026-12-31T23:59", "5256000", "-100.00", "2026-12-31T23:59",
                "no (still outside when the days read end)"}});
        const bool ok = channel_rows<Excursion>(
            f, t, n, s, &ReportSources::excursions, k,
            [&](const Excursion& e) {
                // An excursion still open when the reading ends says so beside its verdict. Those
                // longer than allowed are in bold.
                t.line({moment_text(e.start), moment_text(e.end), QString::number(e.minutes),
                        degrees(e.peak), moment_text(e.peak_at),
                        (e.allowed ? QStringLiteral("yes") : QStringLiteral("no")) +
                            (e.open ? QStringLiteral(" (still outside when the days read end)")
                                    : QString())},
                       !e.allowed);
            },
            error);
        if (!ok) {
            return false;
        }
        // With 250 excursions the table holds 200 and this line speaks of 50 more. It depends on
        // the count alone, so both passes lay it out alike.
        if (n > kListed) {
            f.paragraph(
                QStringLiteral("and %1 more excursions of %2; --excursions FILE lists them all.")
                    .arg(n - kListed)
                    .arg(channel_title(k, info)),
                f.fonts.text);
        }
    }
    return true;
}

// Serves two kinds of gap: channel -1 asks the source for minutes without any record, 0 to 8 for
// the minutes in which that channel gave no reading.
bool gap_list(Flow& f, int channel, qint64 n, const ReportSources* s, QString& error) {
    Table t(f, {{"From", Qt::AlignLeft}, {"To", Qt::AlignLeft}, {"Minutes"}}, f.fonts.table,
            f.fonts.table_bold, false);
    t.fit({{"2026-12-31T23:59", "2026-12-31T23:59", "52560000"}});
    const bool ok = channel_rows<Gap>(
        f, t, n, s, &ReportSources::gaps, channel,
        [&](const Gap& g) {
            t.line({moment_text(g.first), moment_text(g.last), QString::number(g.minutes)});
        },
        error);
    if (ok && n > kListed) {
        f.paragraph(QStringLiteral("and %1 more stretches; the text figures list them all.")
                        .arg(n - kListed),
                    f.fonts.text);
    }
    return ok;
}

bool gaps(Flow& f, const ReportContent& c, const ReportSources* s, QString& error) {
    f.section_title(QStringLiteral("Minutes without a record"));
    if (c.record_gaps == 0) {
        // The list is drawn inside the condition: the branch is entered only when drawing it
        // failed.
        f.paragraph(QStringLiteral("Every minute of the period has a record."), f.fonts.text);
    } else if (!gap_list(f, -1, c.record_gaps, s, error)) {
        return false;
    }
    f.section_title(QStringLiteral("Minutes without a reading, per channel"));
    for (int k = 0; k < 9; ++k) {
        const auto ki = static_cast<std::size_t>(k);
        if (!c.channels[ki]) {
            continue;
        }
        const qint64 n = c.channel_gaps[ki];
        channel_heading(
            f,
            QStringLiteral("%1: %2").arg(channel_title(k, c.site.channel[ki]),
                                         n == 0 ? QStringLiteral("a reading every minute")
                                                : QStringLiteral("%1 stretch%2, %3 minutes")
                                                      .arg(n)
                                                      .arg(n == 1 ? "" : "es")
                                                      .arg(c.stats[ki].without)),
            n > 0);
        // With no gaps the heading has already said so, and neither a table nor the source is
        // needed.
        if (n > 0 && !gap_list(f, k, n, s, error)) {
            return false;
        }
    }
    return true;
}

bool appendix(Flow& f, const ReportContent& c, const ReportSources* s, QString& error) {
    f.section_title(QStringLiteral("Appendix: the day logs read"));
    f.paragraph(
        QStringLiteral("Each day log as this report read it, with the SHA-256 of the whole "
                       "file (sha256sum gives the same). A seal, YYYYMMDD.log.sha256 beside "
                       "the day log, is written when its day closes; a day log that no longer "
                       "matches its seal was changed after its day."),
        f.fonts.text);
    Table t(f,
            {{"Day log", Qt::AlignLeft},
             {"Bytes"},
             {"Lines"},
             {"SHA-256", Qt::AlignLeft},
             {"Seal", Qt::AlignLeft}},
            f.fonts.table, f.fonts.table_bold, false);
    // A digest as wide as 64 of its widest digit, so none is cut.
    const QFontMetricsF bfm = f.metrics(f.fonts.table_bold);
    // Digits need not be equally wide in this font, so the widest is looked for, in bold because a
    // row may be bold. A digest has 64 of them.
    QChar widest = u'0';
    for (const QChar c : QStringLiteral("0123456789abcdef")) {
        widest = bfm.horizontalAdvance(c) > bfm.horizontalAdvance(widest) ? c : widest;
    }
    t.fit({{"20261231.log", "384000000", "1500", QString(64, widest),
            "changed after it was sealed"}});
    t.header();
    const bool ok = stream_rows<ProofRow>(
        f, t, c.day_logs, c.day_logs, s ? s->proofs : Source<ProofRow>{},
        [&](const ProofRow& p) {
            // A day log that no longer matches its seal is set in bold, so it stands out in a long
            // list.
            t.line({p.name, QString::number(p.size), QString::number(p.lines),
                    QString::fromLatin1(p.sha256), seal_text(p.seal)},
                   p.seal == daylog::SealState::changed);
        },
        error);
    t.end();
    return ok;
}

void signatures(Flow& f) {
    const QFontMetricsF fm = f.metrics(f.fonts.text);
    // Reserves more than a role uses. With a line height h, a role takes 3h + 40: its name with 4,
    // two lines with 14 each, and 8 after them. This allows 4h + 68.
    const double block = 4 * (fm.height() + 14) + 12;
    // Asked for in one piece before the title, so that the three roles stay on one page with it.
    // The 20 are the gaps around the title: 10 above, 4 below, and 6 after the paragraph.
    f.need(f.metrics(f.fonts.section).height() + 20 + fm.height() * 2 + 3 * block);
    f.section_title(QStringLiteral("Review and approval"));
    f.paragraph(
        QStringLiteral("To be signed on paper. This report carries no electronic signature."),
        f.fonts.text);
    f.y += 6;
    const double left = f.body().left();
    const double w = f.body().width();
    for (const QString& role : {QStringLiteral("Prepared by"), QStringLiteral("Reviewed by"),
                                QStringLiteral("Approved by")}) {
        f.text(QRectF(left, f.y, w, fm.height()), Qt::AlignLeft | Qt::AlignVCenter, role,
               f.fonts.text_bold);
        f.y += fm.height() + 4;
        const double half = w / 2;
        for (const auto& [a, b] :
             {std::pair{QStringLiteral("Printed name"), QStringLiteral("Signature")},
              std::pair{QStringLiteral("Date"), QStringLiteral("Meaning of the signature")}}) {
            f.text(QRectF(left, f.y, 150, fm.height()), Qt::AlignLeft | Qt::AlignBottom, a,
                   f.fonts.text);
            // Each label has 150, and the line to write on starts there. On US letter half the
            // width is 488, so the left line runs from 150 to 468 and leaves 20 before the right
            // label.
            f.rule(left + 150, left + half - 20, f.y + fm.height());
            f.text(QRectF(left + half, f.y, 150, fm.height()), Qt::AlignLeft | Qt::AlignBottom, b,
                   f.fonts.text);
            f.rule(left + half + 150, left + w, f.y + fm.height());
            f.y += fm.height() + 14;
        }
        f.y += 8;
    }
    // Text and lines were placed directly, which does not mark the page.
    f.used();
}

// The whole report, in the order it reads; false when a source failed.
bool lay_out(Flow& f, const ReportContent& c, const ReportSources* s, QString& error) {
    // Set before the first section title, so that a page opened by the title block already has a
    // section to name.
    f.section = QStringLiteral("Summary");
    title_block(f, c);
    summary_table(f, c);
    f.paragraph(extremes_text(c), f.fonts.text);
    f.paragraph(conclusion_text(c), f.fonts.text_bold);
    f.paragraph(
        QStringLiteral("MKT: mean kinetic temperature from every reading of the period in "
                       "kelvin, with ΔH/R = 10,000 K (ΔH = 83.144 kJ/mol). Below and above: "
                       "minutes with a reading outside the limits."),
        f.fonts.note);
    chart(f, c);
    if (!c.site.path.isEmpty() || c.site.has_limits()) {
        measuring_points(f, c);
    }
    // Stops at the first section whose source failed, as the document will be given up anyway.
    if (!daily_figures(f, c, s, error) || !excursions(f, c, s, error) || !gaps(f, c, s, error) ||
        !appendix(f, c, s, error)) {
        return false;
    }
    signatures(f);
    // The last page is not left through new_page(), so its footer is drawn here.
    f.footer();
    return f.ok;
}

}  // namespace

int report_chart_columns(const ReportContent& content) {
    const QRectF body = body_of(content.letter);
    const ChartMargins m = chart_margins(content.chart, Fonts{}.table);
    // The width between the chart's margins in whole pixels, cut down and not rounded so it does
    // not exceed the plot. It is at least 1, even if the margins take up the page.
    return std::max(1, static_cast<int>(body.width() - m.left - m.right));
}

bool write_report_document(QIODevice& out, const ReportContent& content,
                           const ReportSources& sources, int& pages, QString& error) {
    QPdfWriter pdf(&out);
    // Makes one unit 1/96 of an inch, which the layout's sizes and body_of() assume. It has to be
    // set before fonts are measured.
    pdf.setResolution(96);
    pdf.setCreator(QStringLiteral("kalmo-plot"));
    pdf.setTitle(content.heading);
    pdf.setPageLayout(page_layout(content.letter));

    // Counted first, then drawn.
    Flow dry(pdf, nullptr, content.heading, 0);
    dry.set_body(body_of(content.letter));
    QString unused;
    // The result does not matter here: without sources nothing is read and nothing can fail to be
    // drawn.
    lay_out(dry, content, nullptr, unused);
    // Given to the caller before the drawing starts, so it is set even if the report fails later.
    pages = dry.page;

    QPainter p;
    // Begun after the count, since the counting pass needs the writer only for its font metrics.
    if (!p.begin(&pdf)) {
        error = QStringLiteral("the PDF could not be started");
        return false;
    }
    Flow f(pdf, &p, content.heading, pages);
    f.set_body(body_of(content.letter));
    const bool laid_out = lay_out(f, content, &sources, error);
    // Ended before the result is judged, because the end of the PDF is only written then and can
    // fail as well.
    const bool ended = p.end();
    // The footers already carry the counted total, so a different number of pages would make them
    // wrong. This catches content whose height differed between the passes.
    if (laid_out && f.page != pages && error.isEmpty()) {
        error = QStringLiteral("the report's pages came out other than counted");
    }
    if (!laid_out || !ended || !error.isEmpty()) {
        if (error.isEmpty()) {
            // "Unknown error" is the text a QIODevice has when no error was set, so it is replaced
            // with one that says what failed.
            error = out.errorString().isEmpty() || out.errorString() == u"Unknown error"
                        ? QStringLiteral("the report could not be written")
                        : out.errorString();
        }
        // Part of the PDF may already be in the device by now, so the caller must not take what it
        // holds for a report.
        return false;
    }
    return true;
}

}  // namespace kalmo::report
