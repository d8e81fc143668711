// Screenshots of the form page controls in both themes and both languages,
// for people to look at (gallery/*.png).
#include "gallery.h"
#include "i18n.h"
#include "ui/appearance/fonts.h"
#include "ui/appearance/motion.h"
#include "ui/forms/session_choice.h"
#include "ui/forms/session_field.h"
#include "ui/widgets/fields.h"
#include "ui/widget_support.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace nv {
namespace {

class FormGallery : public ::testing::TestWithParam<std::pair<const char*, const char*>> {
protected:
    void SetUp() override
    {
        theme = QString::fromLatin1(GetParam().first);
        lang = QString::fromLatin1(GetParam().second);
        set_reduced(true);
        set_ui_font(choose_ui_font());
        test::apply_theme(theme);
    }
    void TearDown() override
    {
        qApp->setStyleSheet({});
        set_ui_font({});
        set_active(u"dark");
        set_reduced(false);
    }
    QString t(const char* key) const { return tr(lang, key); }
    void save(QWidget& widget, const char* name)
    {
        QCoreApplication::processEvents();
        EXPECT_FALSE(test::save_gallery(widget, QString::fromLatin1(name), theme, lang).isEmpty());
    }
    static void surface(QWidget& widget)
    {
        widget.setObjectName(QStringLiteral("central"));
        widget.setAttribute(Qt::WA_StyledBackground, true);
    }

    QString theme;
    QString lang;
};

TEST_P(FormGallery, FramedControls)
{
    QWidget panel;
    panel.resize(360, 220);
    surface(panel);
    auto* layout = new QVBoxLayout(&panel);
    auto* colour = new SessionChoice(SessionChoice::Mode::Short, true);
    colour->set_framed(true);
    colour->addItem(t("theme_dark"), QStringLiteral("#3B82F6"));
    colour->addItem(t("theme_light"), QStringLiteral("#F97316"));
    colour->set_swatch([](const QVariant& data) { return data.toString(); });
    layout->addWidget(colour);
    auto* port = new SessionChoice(SessionChoice::Mode::Wide);
    port->set_framed(true);
    const QString busy = t("port_busy");
    port->addItem(QStringLiteral("/dev/ttyUSB0 <b>USB & Serial</b> adapter with a long name  ") + busy,
                  QStringLiteral("/dev/ttyUSB0"));
    port->set_status_color(QStringLiteral("/dev/ttyUSB0"), hex(tokens().fail), busy);
    layout->addWidget(port);
    auto* interval = new SessionField(SessionField::Kind::Number);
    interval->set_framed(true);
    interval->setRange(1, 3600000);
    interval->setValue(1000);
    interval->setSuffix(t("ms_suffix"));
    layout->addWidget(new FieldShell(interval));
    auto* marks = new QHBoxLayout;
    for (const auto& [checked, enabled] : {std::pair{false, true}, {true, true}, {true, false}, {false, false}}) {
        auto* mark = new SessionMark;
        mark->setChecked(checked);
        mark->setEnabled(enabled);
        marks->addWidget(mark);
    }
    marks->addStretch(1);
    layout->addLayout(marks);
    layout->addStretch(1);
    ASSERT_TRUE(test::show_active(panel));
    colour->setFocus();
    save(panel, "form-controls");

    port->setFocus();
    QTest::keyClick(port, Qt::Key_Space);
    ASSERT_TRUE(port->menu_open());
    save(*port->menu(), "form-status-menu");
    port->menu()->close();
    QTest::keyClick(colour, Qt::Key_Space);
    ASSERT_TRUE(colour->menu_open());
    save(*colour->menu(), "form-swatch-menu");
    colour->menu()->close();
}

INSTANTIATE_TEST_SUITE_P(Shots, FormGallery,
                         ::testing::Values(std::pair{"dark", "zh"}, std::pair{"dark", "en"},
                                           std::pair{"light", "zh"}, std::pair{"light", "en"}),
                         [](const auto& info) {
                             return std::string(info.param.first) + "_" + info.param.second;
                         });

}  // namespace
}  // namespace nv
