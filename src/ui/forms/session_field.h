#pragma once
// The text and number fields and the check mark of form pages. Inside a page
// they draw no frame, fill or focus ring (their row paints those); framed, a
// field stands alone in a field frame. GUI thread only.

#include <QAbstractButton>
#include <QLineEdit>
#include <QString>

#include <optional>

class QLabel;
class QRegularExpressionValidator;

namespace nv {

// A line edit for text, or a 72 px number field. A number field takes ASCII
// digits only: other scripts' digits are refused, so that what is shown is
// what is read. With a range, a value outside it is reverted when the field
// is left, and Up and Down step through it.
class SessionField : public QLineEdit {
    Q_OBJECT

public:
    enum class Kind { Text, Number };

    explicit SessionField(Kind kind = Kind::Text, QWidget* parent = nullptr);

    Kind kind() const { return _kind; }
    void set_framed(bool framed);
    bool framed() const { return _framed; }
    // Inclusive bounds; the field then takes as many digits as high has.
    void setRange(int low, int high);
    void setSuffix(const QString& text);
    const QString& suffixText() const { return _suffix; }
    void setValue(int number);
    // The number shown, or -1 when the text is not ASCII digits that fit an
    // int.
    int value() const;
    // QLineEdit::setText, and a text field without focus shows the start of
    // a long text.
    void setText(const QString& text);
    // Takes the active theme's colours.
    void _restyle();

    // The label of the unit text, null until one is set.
    const QLabel* suffix_label() const { return _suffix_label; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void valueChanged(int value);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::optional<qint64> _number() const;
    bool _in_range(qint64 number) const;
    void _on_text(const QString& text);
    void _place_suffix();
    void _step(int delta);
    void _set_digits(int digits);

    Kind _kind;
    bool _framed = false;
    std::optional<int> _low;
    std::optional<int> _high;
    std::optional<int> _last;
    QString _suffix;
    QLabel* _suffix_label = nullptr;
    QRegularExpressionValidator* _validator = nullptr;
};

// A 16 x 16 check mark. The sentence it answers is its row's to draw.
class SessionMark : public QAbstractButton {
    Q_OBJECT

public:
    explicit SessionMark(QWidget* parent = nullptr);

    // Stored as the button's text, without the mnemonic that an "&" in it
    // would make.
    void set_label(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

}  // namespace nv
