#pragma once
// Helpers the widget tests share: motion and theme set for one test, pointer
// hover without a real pointer, pixel samples and literal-text checks.

#include "ui/appearance/motion.h"
#include "ui/appearance/theme.h"

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QEvent>
#include <QImage>
#include <QTest>
#include <QTextDocument>
#include <QWidget>

#include <gtest/gtest.h>

namespace nv::test {

// Outside text that must show literally: markup, an ampersand, an image tag.
inline const QString MARKUP_NAME = QStringLiteral("<b>x</b> & <img src=\"/etc/passwd\">");

// The icons the interface names, each delivered as assets/icons/<name>.svg.
inline constexpr const char* INTERFACE_ICONS[] = {
    "chevron-down",
    "chevron-left",
    "chevron-right",
    "chevron-up",
    "copy",
    "cut",
    "download",
    "eraser",
    "github",
    "globe",
    "more-horizontal",
    "panel-left-close",
    "panel-left-open",
    "paste",
    "pencil",
    "pin",
    "pin-off",
    "plus",
    "record",
    "redo",
    "refresh-cw",
    "search",
    "select-all",
    "send",
    "settings",
    "square-check",
    "terminal",
    "trash-2",
    "undo",
    "x",
};

// Sets reduced motion and the active theme for one test, and restores the
// defaults (motion on, dark) afterwards.
class MotionAndTheme {
public:
    explicit MotionAndTheme(bool reduce, const QString& theme = QStringLiteral("dark"))
    {
        set_reduced(reduce);
        set_active(theme);
    }
    ~MotionAndTheme()
    {
        set_reduced(false);
        set_active(u"dark");
    }
    MotionAndTheme(const MotionAndTheme&) = delete;
    MotionAndTheme& operator=(const MotionAndTheme&) = delete;
};

inline void hover(QWidget& widget, bool inside)
{
    if (inside) {
        const QPointF centre = QRectF(widget.rect()).center();
        QEnterEvent event(centre, widget.mapToGlobal(centre), widget.mapToGlobal(centre));
        QCoreApplication::sendEvent(&widget, &event);
    } else {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(&widget, &event);
    }
}

inline QImage snapshot(QWidget& widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// The colour at a logical point of a grab.
inline QColor sample(QWidget& widget, QPoint at)
{
    const QImage image = snapshot(widget);
    const qreal ratio = image.devicePixelRatio();
    return image.pixelColor(QPoint(int(at.x() * ratio), int(at.y() * ratio)));
}

// Whether two colours agree within `slack` per channel (anti-aliasing,
// blending through an opacity).
inline ::testing::AssertionResult near_color(const QColor& actual, const QColor& expected, int slack = 2)
{
    const bool ok = std::abs(actual.red() - expected.red()) <= slack
                    && std::abs(actual.green() - expected.green()) <= slack
                    && std::abs(actual.blue() - expected.blue()) <= slack;
    if (ok)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << actual.name().toStdString() << " is not " << expected.name().toStdString();
}

// What a tooltip shows when Qt displays it: rich text when it looks like
// markup, else the plain text.
inline QString shown_tooltip(const QString& tooltip)
{
    QTextDocument doc;
    if (Qt::mightBeRichText(tooltip))
        doc.setHtml(tooltip);
    else
        doc.setPlainText(tooltip);
    return doc.toPlainText();
}

// Shows a top-level widget and waits until it is exposed and active, so that
// focus works.
inline bool show_active(QWidget& window)
{
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

}  // namespace nv::test
