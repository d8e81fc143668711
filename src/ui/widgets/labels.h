#pragma once
// Small display widgets: an eliding label, a state dot and an empty-state block.

#include <QLabel>
#include <QWidget>

namespace nv {

class ChromeButton;

// Shows its text cut at the right with an ellipsis; the whole text is the
// tooltip. The text is shown literally, never as markup.
class ElideLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElideLabel(QWidget* parent = nullptr);

    void set_full(const QString& text);
    const QString& full_text() const { return full_; }

    // Any width will do: the text is elided to whatever the layout gives.
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString full_;
};

// An 8 px filled circle, `faint` until a colour is set.
class Dot : public QWidget {
    Q_OBJECT
public:
    explicit Dot(QWidget* parent = nullptr);

    // A colour written as the tokens are: "#RRGGBB".
    void set_color(const QString& color);
    QColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
};

// A title, a hint and an optional button where a list or the reader is empty.
class EmptyState : public QWidget {
    Q_OBJECT
public:
    // The icon name is accepted for the callers' sake and not drawn.
    explicit EmptyState(const QString& icon_name = {}, bool with_button = false, bool centered = false,
                        QWidget* parent = nullptr);

    QLabel* title() const { return title_; }
    QLabel* hint() const { return hint_; }
    // Null when the block was made without a button.
    ChromeButton* button() const { return button_; }

    void restyle();

private:
    QLabel* title_;
    QLabel* hint_;
    ChromeButton* button_ = nullptr;
};

}  // namespace nv
