#pragma once
// A frameless top-level window carrying the title bar, as the program's
// windows do, for the frame tests on offscreen and under Xvfb.

#include "ui/frame/window_frame.h"
#include "workspace/workspace.h"

#include <QVBoxLayout>
#include <QWidget>

namespace nv::test {

class FrameHost : public FramedWindow<QWidget>, public TitleBarHost {
public:
    explicit FrameHost(const QString& icon = QStringLiteral("norvane"))
    {
        setWindowFlag(Qt::FramelessWindowHint);
        setMinimumSize(320, 200);
        bar = new WindowTitleBar(this, icon);
        body = new QWidget(this);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(bar);
        column->addWidget(body, 1);
    }

    WindowTitleBar* title_bar() const override { return bar; }
    QString lang() const override { return language; }
    const TitleBarHost* win() const override { return owner; }
    const Workspace* ws() const override { return workspace; }

    WindowTitleBar* bar;
    QWidget* body;
    QString language;
    const TitleBarHost* owner = nullptr;
    const Workspace* workspace = nullptr;
};

}  // namespace nv::test
