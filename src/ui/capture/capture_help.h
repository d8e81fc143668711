#pragma once
// The guide to raw capture and review: a modal, scrollable dialog of eight
// sections, opened from a review window. It moves itself when its header is
// dragged, never handing the move to the window system, so it follows the
// pointer the same way everywhere.

#include "ui/frame/window_drag.h"
#include "ui/widgets/dialogs.h"

#include <array>
#include <functional>
#include <utility>

class QLabel;

namespace nv {

class OverlayScrollArea;

// The sections in their order: title key and body key, one paragraph per
// line of the body.
extern const std::array<std::pair<const char*, const char*>, 8> SECTIONS;

// The dialog's size on a screen whose available area is `available`:
// 700 by 720, each kept 40 inside the area, never narrower than 480.
QSize help_size(QSize available);

class _HelpHeader : public WindowDrag<QWidget> {
    Q_OBJECT

public:
    explicit _HelpHeader(QWidget* parent = nullptr);

    // Starts a drag of the header's window from a global pointer position.
    void start_drag(QPoint global);
    bool dragging() const { return _drag_at.has_value(); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

class CaptureHelpDialog : public AppDialog {
    Q_OBJECT

public:
    using Say = std::function<QString(const QString& key)>;

    CaptureHelpDialog(QWidget* parent, Say say);

    _HelpHeader* header = nullptr;
    OverlayScrollArea* scroll = nullptr;
    QLabel* subtitle = nullptr;
    QWidget* content = nullptr;

    void polish();

protected:
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    Say _say;
};

}  // namespace nv
