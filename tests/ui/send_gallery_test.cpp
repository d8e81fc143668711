// Screenshots of the send dock in both themes and both languages, for people
// to look at (gallery/send-*.png).
#include "gallery.h"
#include "ui/send_rig.h"
#include "ui/widgets/buttons.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

class SendGallery : public test::GalleryTest {};

TEST_P(SendGallery, Dock)
{
    test::SendRig rig;
    rig.host.language = lang;
    Session& a = rig.add(QStringLiteral("a"));
    a.name = QStringLiteral("<b>x</b> & 主板 COM3");
    a.repeat = true;
    a.draft = QStringLiteral("AT+GMR\\r\\n");
    Session& b = rig.add(QStringLiteral("b"), QStringLiteral("failed"));
    b.escape = true;
    b.codec = QStringLiteral("ascii");
    b.draft = QStringLiteral("café");
    rig.host.parts.macro->set_label(t("macro_title"));
    rig.dock->retranslate();
    rig.dock->restyle();

    rig.select(QStringLiteral("a"));
    rig.panel.resize(760, 200);
    rig.panel.show();
    save(rig.panel, "send-dock");

    // Escapes on, a failed link, and a refused mode switch in the error label.
    rig.select(QStringLiteral("b"));
    rig.host.parts.hex_input->click();
    rig.panel.resize(520, 230);
    save(rig.panel, "send-dock-narrow");
}

NV_GALLERY_LOOKS(Shots, SendGallery);

}  // namespace
}  // namespace nv
