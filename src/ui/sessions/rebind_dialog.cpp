#include "ui/sessions/rebind_dialog.h"

#include "i18n.h"
#include "ui/forms/session_choice.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/paint.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace nv {

namespace {

using namespace Qt::StringLiterals;

QLabel* wrapping_label(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Session names are the user's: never read them as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(text);
    return label;
}

}  // namespace

int RebindDialog::scroll_height(int content, int available)
{
    return std::min(content, std::max(80, int(0.85 * available) - 150));
}

RebindDialog::RebindDialog(const QString& lang, const QList<WindowEntry>& sessions,
                           const QList<WindowEntry>& targets, int available, QWidget* parent)
    : AppDialog(parent), _scroll(new QScrollArea(body_host()))
{
    setFixedWidth(WIDTH);
    title_label()->setText(nv::tr(lang, u"rebind_title"_s));
    ok_btn()->set_label(nv::tr(lang, u"ok"_s));
    cancel_btn()->set_label(nv::tr(lang, u"cancel"_s));

    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(2, 2, 2, 2);
    column->setSpacing(8);
    column->addWidget(wrapping_label(nv::tr(lang, u"rebind_body"_s), content));
    for (const WindowEntry& session : sessions) {
        column->addWidget(wrapping_label(session.name, content));
        auto* choice = new SessionChoice(SessionChoice::Mode::Wide, false, content);
        choice->set_framed(true);
        choice->addItem(nv::tr(lang, u"rebind_choose"_s), QString());
        for (const WindowEntry& target : targets)
            choice->addItem(target.name, target.id);
        connect(choice, &SessionChoice::currentIndexChanged, this, &RebindDialog::_sync_rebind_ok);
        column->addWidget(choice);
        _sids.append(session.id);
        _choices.append(choice);
    }
    _scroll->setWidget(content);
    clear_scroll_viewport(_scroll, u"rebindViewport"_s);
    content->setFixedWidth(WIDTH - 48);
    content->adjustSize();
    _scroll->setFixedHeight(scroll_height(content->sizeHint().height(), available));
    body()->addWidget(_scroll);
    _sync_rebind_ok();
}

QHash<QString, QString> RebindDialog::rebind() const
{
    QHash<QString, QString> chosen;
    for (int i = 0; i < _choices.size(); ++i)
        chosen.insert(_sids[i], _choices[i]->currentData().toString());
    return chosen;
}

void RebindDialog::_sync_rebind_ok()
{
    ok_btn()->setEnabled(std::all_of(_choices.begin(), _choices.end(), [](const SessionChoice* choice) {
        return !choice->currentData().toString().isEmpty();
    }));
}

}  // namespace nv
