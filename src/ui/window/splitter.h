#pragma once
// The divider between the session rail and the main column: a 1 px line in
// the theme's line colour with no hover or pressed look of its own.

#include <QSplitter>
#include <QSplitterHandle>

namespace nv {

class SplitHandle : public QSplitterHandle {
    Q_OBJECT

public:
    SplitHandle(Qt::Orientation orientation, QSplitter* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class Splitter : public QSplitter {
    Q_OBJECT

public:
    using QSplitter::QSplitter;

protected:
    QSplitterHandle* createHandle() override;
};

}  // namespace nv
