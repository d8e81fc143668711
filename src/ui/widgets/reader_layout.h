#pragma once
// The layout of the live reader's document: plain paragraphs in the root
// frame, one per record, wrapped at the page width. A stream appends rows at
// the end and trims them from the front many times a second while only a
// screenful is seen, so a block is laid out only when it is drawn, hit,
// measured or among the rows that fill the last screen; every other row keeps
// an estimate of its height. Rows keep their tops in a running sum, and a
// change touches only the rows it changed. GUI thread only.

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>

#include <vector>

namespace nv {

class ReaderLayout : public QAbstractTextDocumentLayout {
    Q_OBJECT

public:
    explicit ReaderLayout(QTextDocument* document);

    void draw(QPainter* painter, const PaintContext& context) override;
    int hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const override;
    int pageCount() const override { return 1; }
    QSizeF documentSize() const override;
    QRectF frameBoundingRect(QTextFrame* frame) const override;
    QRectF blockBoundingRect(const QTextBlock& block) const override;

    // The height at the end of the document that is laid out at every change,
    // so that a view kept at the bottom never shows an estimated row: the
    // height of the viewport that shows the document.
    void set_tail_height(qreal height);
    // For the tests: how many rows hold their real height.
    int exact_rows() const;

protected:
    void documentChanged(int from, int removed, int added) override;

private:
    struct Row {
        qreal top = 0;  // from the top of the document, margin included
        qreal height = 0;
        bool exact = false;
        // What the block was when it was laid out: a block that an edit only
        // moved keeps its row.
        int revision = -1;
        int format = -1;
        int length = -1;
    };

    static bool unchanged(const Row& row, const QTextBlock& block);
    qreal page_width() const;
    qreal estimate(const QTextBlock& block) const;
    // Lays the block out at the page width and makes its row exact; answers
    // whether the height changed. Also places the block's layout at its top.
    bool lay_out(const QTextBlock& block, Row& row) const;
    // Makes the row exact, moving the tops of the rows after it.
    void make_exact(int index, const QTextBlock& block) const;
    void retop_from(int index) const;
    void reset_rows();
    void lay_out_tail();
    // The row that holds the height y, clamped to the rows.
    int row_at(qreal y) const;
    qreal content_bottom() const;
    void note_size_change() const;
    void report_size();

    // Rows in block order, one per block; mutable because Qt measures
    // through const calls and every measure may lay a block out.
    mutable std::vector<Row> rows_;
    mutable qreal line_height_ = 0;  // of the last single-line row laid out
    qreal char_width_ = 0;
    qreal tail_height_ = 0;
    QSizeF reported_;
    mutable bool size_pending_ = false;
};

}  // namespace nv
