#pragma once
// The About dialog: the product's facts with its two links, licence and
// description on one page, its release notes on another, a tab rail to
// switch between them and a draggable header with a close button. The main
// window builds one per opening and runs it modally; it dims its scrim host
// and fades in and out. Its only outward action is opening web addresses.
// GUI thread only.

#include "ui/frame/window_drag.h"
#include "ui/widgets/dialogs.h"

#include <QAbstractButton>
#include <QHash>
#include <QLabel>
#include <QPixmap>
#include <QPoint>
#include <QPropertyAnimation>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <optional>

class QButtonGroup;
class QStackedWidget;

namespace nv {

class ChromeButton;

inline constexpr int DIALOG_W = 800;
inline constexpr int DIALOG_H = 580;
inline constexpr int HEADER_H = 48;
inline constexpr int CLOSE = 32;
inline constexpr int ABOUT_RAIL_MIN = 168;
inline constexpr int ABOUT_RAIL_MAX = 220;
inline constexpr int CONTENT_PAD = 24;
// The room a dialog leaves to its screen's available edges, in px.
inline constexpr int SCREEN_GAP = 32;

inline constexpr std::array<const char*, 8> ABOUT_KEYS{
    "about_name",   "about_version", "about_dependencies", "about_author",
    "about_github", "about_website", "about_license",      "about_description"};
inline constexpr std::array<const char*, 2> LINK_KEYS{"about_github", "about_website"};
inline constexpr std::array<const char*, 1> NOTE_KEYS{"about_note_1"};
extern const QString PRODUCT_SITE_URL;

// The product's facts by key: "name", "version", "dependencies", "author",
// "github", "website" and "license"; empty for any other key.
QString product_fact(const QString& key);

// The dialog's size at construction: the largest size within the screen's
// available area less SCREEN_GAP, at most DIALOG_W x DIALOG_H; without a screen
// the largest size.
QSize about_size(const std::optional<QRect>& available);
// The fitted height: at least DIALOG_H when the details need less, at most
// the available height less SCREEN_GAP.
int fitted_height(int available_height, int required);
// The rail's width for the widest tab text: the text plus its insets and the
// rail's margins, within ABOUT_RAIL_MIN and ABOUT_RAIL_MAX.
int rail_width(int widest_text);

// Where the lockup draws its wordmark halves at a width: their height (0
// when too narrow to draw), widths and left edges, and the top of both.
struct WordmarkLayout {
    int height = 0;
    int first_width = 0;
    int second_width = 0;
    int first_x = 0;
    int second_x = 0;
    int y = 0;
};
WordmarkLayout wordmark_layout(int width);

// A word-wrapping value whose height follows its text at its width. A text
// of the em dash alone is drawn as a 2 px bar instead of the glyph.
class WrapLabel : public QLabel {
    Q_OBJECT
public:
    WrapLabel(int pixel_size, QFont::Weight weight, QWidget* parent);

    void set_text(const QString& text);
    void fit_height();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

// The description: paragraphs at blank lines, selectable with the mouse.
class DescriptionLabel : public QLabel {
    Q_OBJECT
public:
    explicit DescriptionLabel(QWidget* parent);

    // Shows the text as escaped paragraphs; `plain_text` keeps it as given.
    void set_plain(const QString& text);
    const QString& plain_text() const { return plain_text_; }

private:
    QString plain_text_;
};

// The portrait and the wordmark, a link to the product's web site.
class BrandLockup : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int WIDTH = 240;
    static constexpr int HEIGHT = 44;

    explicit BrandLockup(QWidget* parent);

    const QString& url() const { return url_; }
    bool hovered() const { return hovered_; }
    QSize sizeHint() const override { return {WIDTH, HEIGHT}; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The two wordmark halves, scaled once per theme, ratio and height.
    const std::array<QPixmap, 2>& wordmark_parts(const WordmarkLayout& layout, qreal dpr);
    const QPixmap& portrait(qreal dpr);

    QString url_;
    bool hovered_ = false;
    QHash<QString, std::array<QPixmap, 2>> parts_;
    QHash<qreal, QPixmap> portraits_;
};

// An icon and an underlined-on-hover text that opens a web address.
class ExternalLink : public QAbstractButton {
    Q_OBJECT
public:
    ExternalLink(const QString& icon_name, const QString& url, QWidget* parent);

    const QString& icon_name() const { return icon_name_; }
    const QString& url() const { return url_; }
    void set_url(const QString& url);
    bool hovered() const { return hovered_; }
    // The link colour: primary_hover raised for contrast against the canvas.
    static QColor color();

    QSize sizeHint() const override;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString icon_name_;
    QString url_;
    bool hovered_ = false;
};

// A dot and a wrapping text whose later lines align with its first line.
class BulletLine : public QWidget {
    Q_OBJECT
public:
    explicit BulletLine(QWidget* parent);

    QLabel* mark() const { return mark_; }
    WrapLabel* body() const { return body_; }
    QString text() const { return body_->text(); }
    void setText(const QString& text) { body_->set_text(text); }

private:
    QLabel* mark_;
    WrapLabel* body_;
};

// A checkable tab of the rail.
class AboutTab : public QAbstractButton {
    Q_OBJECT
public:
    explicit AboutTab(QWidget* parent);

    bool hovered() const { return hovered_; }
    QSize sizeHint() const override;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool hovered_ = false;
};

// The dialog's title and close button; a left-button drag moves the dialog.
class AboutHeader : public WindowDrag<QWidget> {
    Q_OBJECT
public:
    explicit AboutHeader(QWidget* parent);

    ChromeButton* close_btn() const { return close_btn_; }
    void set_title(const QString& title);
    const QString& title() const { return title_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    ChromeButton* close_btn_;
    QString title_;
};

// The 1 px border drawn over everything at the dialog's rounded edge.
class EdgeOverlay : public QWidget {
    Q_OBJECT
public:
    explicit EdgeOverlay(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class AboutDialog : public FadingDialog {
    Q_OBJECT

public:
    // Takes the language of a parent that is a TitleBarHost ("zh" otherwise).
    explicit AboutDialog(QWidget* parent = nullptr);

    const QString& lang() const { return lang_; }
    void retranslate(const QString& lang);
    // "about" or "notes"; any other key is ignored.
    void select(const QString& key);
    void polish();
    // One body line: the larger of the line spacing and the height of the
    // 14 px interface font.
    static int body_line_box();

    // The dialog's height for its details at the present width.
    void fit_details_height();
    void fit_rail();

    // For outside inspection.
    QString page_key() const { return page_; }
    QString tab_label(const QString& key) const;
    QString visible_text() const;

    AboutHeader* header() const { return header_; }
    QWidget* rail() const { return rail_; }
    QStackedWidget* stack() const { return stack_; }
    QWidget* about_page() const { return about_page_; }
    QWidget* notes_page() const { return notes_page_; }
    AboutTab* about_tab() const { return about_tab_; }
    AboutTab* notes_tab() const { return notes_tab_; }
    BrandLockup* brand_lockup() const { return brand_lockup_; }
    EdgeOverlay* edge() const { return edge_; }
    // The caption and value of a detail key (the caption is null for links),
    // and the links by key.
    QLabel* caption(const QString& key) const { return captions_.value(key); }
    WrapLabel* value(const QString& key) const { return values_.value(key); }
    ExternalLink* link(const QString& key) const { return links_.value(key); }
    DescriptionLabel* description() const { return description_; }
    QLabel* notes_title() const { return notes_title_; }
    const QList<BulletLine*>& note_lines() const { return note_lines_; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* build_about_page();
    QWidget* build_notes_page();
    QWidget* detail_block(const char* key, QWidget* value);
    void raise_edge();

    QString lang_ = QStringLiteral("zh");
    QString page_ = QStringLiteral("about");
    AboutHeader* header_;
    QWidget* rail_;
    QStackedWidget* stack_;
    QWidget* about_page_ = nullptr;
    QWidget* notes_page_ = nullptr;
    AboutTab* about_tab_;
    AboutTab* notes_tab_;
    QButtonGroup* tabs_;
    BrandLockup* brand_lockup_ = nullptr;
    EdgeOverlay* edge_;
    QHash<QString, QLabel*> captions_;
    QHash<QString, WrapLabel*> values_;
    QHash<QString, ExternalLink*> links_;
    DescriptionLabel* description_ = nullptr;
    QLabel* notes_title_ = nullptr;
    QList<BulletLine*> note_lines_;
};

// Whether both tab texts, at 14 px demi-bold, fit their tabs less 24 px.
bool rail_text_fits(const AboutDialog& dialog);
// The top-left corner of the page stack in the dialog's coordinates.
QPoint content_origin(const AboutDialog& dialog);

}  // namespace nv
