// Interface and content font choice on the pinned font folder, which holds
// DejaVu Sans and DejaVu Sans Mono (see the test main).
#include "ui/appearance/fonts.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QTemporaryDir>

#include "qt_print.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

// Checks which font families are offered and picked for content and for the interface, and how the
// recorded interface family reaches the family list, the CSS string and the QFont. Two pieces of
// process-wide state run through the tests: the folder's families, which are loaded once, and the
// family recorded by set_ui_font, which both fixtures that touch it clear after each test. The two
// parameterised suites pair a request or a recorded name with the result it must give.
const QString SANS = QStringLiteral("DejaVu Sans");
const QString MONO = QStringLiteral("DejaVu Sans Mono");

class FontsTest : public testing::Test {
protected:
    // The recorded family outlives a test, so it is cleared here; with an empty name
    // chrome_families starts with its built-in names again.
    void TearDown() override { set_ui_font({}); }
};

TEST_F(FontsTest, FontFolderIsRegisteredOnceInFileNameOrder)
{
    const QStringList first = load_bundled_fonts();
    EXPECT_EQ(first, QStringList({SANS, MONO}));
    // Later calls never look at the folder again.
    QTemporaryDir empty;
    const QByteArray pinned = qgetenv("KELDRIN_FONTS");
    // The variable now names an empty folder, so a second scan would come back without the two
    // families and the comparison below would fail.
    qputenv("KELDRIN_FONTS", QFile::encodeName(empty.path()));
    EXPECT_EQ(load_bundled_fonts(), first);
    // The environment belongs to the whole process, so later tests need the pinned folder back.
    // The checks above are EXPECTs, which do not return early, so this line is reached even when
    // they fail.
    qputenv("KELDRIN_FONTS", pinned);
}

TEST_F(FontsTest, ContentChoicesPutTheFolderFirstThenPreferredThenFixedPitch)
{
    QStringList choices = font_choices();
    ASSERT_GE(choices.size(), 2);
    EXPECT_EQ(choices.mid(0, 2), QStringList({SANS, MONO}));
    // removeDuplicates edits the list in place and returns how many entries it dropped; 0 means
    // the list is still whole for the loop below.
    EXPECT_EQ(choices.removeDuplicates(), 0);
    // The folder's own two families are skipped because they are offered whatever their pitch:
    // DejaVu Sans is proportional. The later ones must be installed, and fixed pitch or named in
    // PREFERRED.
    for (const QString& f : choices.mid(2)) {
        EXPECT_TRUE(QFontDatabase::isFixedPitch(f) || PREFERRED.contains(f)) << f.toStdString();
        EXPECT_TRUE(QFontDatabase::families().contains(f)) << f.toStdString();
    }
}

struct ChooseCase {
    const char* requested;
    const char* chosen;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ChooseCase. The quotes keep the empty request visible in a failure message.
void PrintTo(const ChooseCase& c, std::ostream* out) { *out << '"' << c.requested << '"'; }

class ChooseFont : public testing::TestWithParam<ChooseCase> {};

TEST_P(ChooseFont, FallsBackToTheFirstPreferredFamily)
{
    EXPECT_EQ(choose_font(QString::fromUtf8(GetParam().requested)), QLatin1String(GetParam().chosen));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ChooseFont,
    testing::Values(ChooseCase{"", "DejaVu Sans Mono"},  // PREFERRED beats folder order
                    ChooseCase{"No Such Family", "DejaVu Sans Mono"},
                    ChooseCase{"DejaVu Sans", "DejaVu Sans"},  // registered, though proportional
                    ChooseCase{"Noto Sans Mono CJK SC", "DejaVu Sans Mono"},  // double width: not fixed pitch
                    ChooseCase{"DejaVu Serif", "DejaVu Sans Mono"},           // installed but proportional
                    ChooseCase{"dejavu sans mono", "DejaVu Sans Mono"}));     // names are exact

TEST_F(FontsTest, InterfaceChoicesStartWithTheSystemFontThenSortByFoldedName)
{
    const QStringList choices = ui_font_choices();
    // QFontInfo gives the family the font system really matched, which can differ from the name
    // the QFont asks for.
    const QString general = QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family();
    ASSERT_FALSE(choices.isEmpty());
    EXPECT_EQ(choices.front(), general);
    // The system font is moved to the front, not repeated there, so the count equals that of the
    // installed families.
    EXPECT_EQ(choices.size(), QFontDatabase::families().size());
    QStringList rest = choices.mid(1);
    // Compares neighbours from index 1; the system font was cut off above because its place at the
    // front breaks the sort order. Names that fold to the same text may stand in either order.
    for (qsizetype i = 1; i < rest.size(); ++i)
        EXPECT_LE(rest[i - 1].toCaseFolded(), rest[i].toCaseFolded()) << rest[i].toStdString();
}

TEST_F(FontsTest, InterfaceFamilyDefaultsToTheSystemFontNotTheFirstInTheAlphabet)
{
    const QString general = QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family();
    EXPECT_EQ(choose_ui_font(), general);
    EXPECT_NE(choose_ui_font(), QStringLiteral("DejaVu Math TeX Gyre"));
    EXPECT_EQ(choose_ui_font(QStringLiteral("No Such Family")), general);
    // A proportional family is accepted here, while choose_font turns the same name down.
    EXPECT_EQ(choose_ui_font(QStringLiteral("DejaVu Serif")), QStringLiteral("DejaVu Serif"));
}

struct FamiliesCase {
    const char* recorded;
    QStringList families;
    const char* css;
};

void PrintTo(const FamiliesCase& c, std::ostream* out) { *out << '"' << c.recorded << '"'; }

// This fixture does not derive from FontsTest, so it needs its own TearDown to clear the recorded
// family.
class ChromeFamilies : public testing::TestWithParam<FamiliesCase> {
    void TearDown() override { set_ui_font({}); }
};

TEST_P(ChromeFamilies, PutTheRecordedFamilyFirstOnce)
{
    set_ui_font(QString::fromUtf8(GetParam().recorded));
    EXPECT_EQ(chrome_families(), GetParam().families);
    EXPECT_EQ(chrome_css_family(), QString::fromUtf8(GetParam().css));
    // The QFont carries the raw family list, not the cleaned CSS names; the size 13 plays no part
    // in the check.
    EXPECT_EQ(chrome_font(13).families(), GetParam().families);
}

// "Segoe UI" is one of the three built-in names, so it moves to the front and the list stays at
// three; "DejaVu Sans" is new and makes four. The list keeps a recorded name as it is, but the CSS
// drops quotes, backslashes and outer spaces: the fourth case becomes BadName. The last has
// nothing left after that, and the CSS puts monospace in its place.
INSTANTIATE_TEST_SUITE_P(
    Recorded, ChromeFamilies,
    testing::Values(FamiliesCase{"",
                                 {"Microsoft YaHei UI", "Microsoft YaHei", "Segoe UI"},
                                 R"("Microsoft YaHei UI", "Microsoft YaHei", "Segoe UI")"},
                    FamiliesCase{"Segoe UI",
                                 {"Segoe UI", "Microsoft YaHei UI", "Microsoft YaHei"},
                                 R"("Segoe UI", "Microsoft YaHei UI", "Microsoft YaHei")"},
                    FamiliesCase{"DejaVu Sans",
                                 {"DejaVu Sans", "Microsoft YaHei UI", "Microsoft YaHei", "Segoe UI"},
                                 R"("DejaVu Sans", "Microsoft YaHei UI", "Microsoft YaHei", "Segoe UI")"},
                    FamiliesCase{R"( Bad"Na\me )",
                                 {R"( Bad"Na\me )", "Microsoft YaHei UI", "Microsoft YaHei", "Segoe UI"},
                                 R"("BadName", "Microsoft YaHei UI", "Microsoft YaHei", "Segoe UI")"},
                    FamiliesCase{R"(" ")",
                                 {R"(" ")", "Microsoft YaHei UI", "Microsoft YaHei", "Segoe UI"},
                                 R"("monospace", "Microsoft YaHei UI", "Microsoft YaHei", "Segoe UI")"}));

TEST_F(FontsTest, ChromeFontIsSizedInPixelsAndMonoFontInPoints)
{
    const QFont chrome = chrome_font(15, QFont::DemiBold);
    // A QFont holds either a pixel size or a point size, and pixelSize() is -1 when points were
    // set, so this check also tells the two kinds apart.
    EXPECT_EQ(chrome.pixelSize(), 15);
    EXPECT_EQ(chrome.weight(), QFont::DemiBold);
    EXPECT_EQ(chrome_font(12).weight(), QFont::Normal);

    const QFont mono = mono_font(MONO);
    EXPECT_EQ(mono.family(), MONO);
    EXPECT_EQ(mono.pointSize(), 11);
    EXPECT_TRUE(mono.fixedPitch());
    EXPECT_EQ(mono.styleHint(), QFont::Monospace);
    EXPECT_EQ(mono_font(MONO, 20).pointSize(), 20);
}

}  // namespace
}  // namespace nv
