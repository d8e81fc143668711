#pragma once
// Steps run inside a modal dialog's own event loop: each waits until a
// dialog of the given type is the active modal widget, then acts on it once.

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

namespace nv::test {

template <typename Dialog>
void when_modal(std::function<void(Dialog&)> step, int give_up_ms = 10000)
{
    auto* timer = new QTimer;
    timer->setInterval(5);
    auto waited = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, step, waited, give_up_ms] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) {
            if ((*waited += 5) < give_up_ms)
                return;
            ADD_FAILURE() << "no modal " << Dialog::staticMetaObject.className() << " opened";
            timer->deleteLater();
            timer->stop();
            return;
        }
        timer->stop();
        timer->deleteLater();
        // Focus needs the dialog's window to be the active one; a dialog
        // that a nested one closed over does not always get it back by itself.
        dialog->activateWindow();
        if (!QTest::qWaitForWindowActive(dialog))
            ADD_FAILURE() << Dialog::staticMetaObject.className() << " never became active";
        step(*dialog);
    });
    timer->start();
}

}  // namespace nv::test
