#pragma once
// The one dialog that names, writes and deletes string groups and strings.
// Its controller reuses it for every edit: exec_edit runs it modally and
// returns what the user decided. It checks only that its fields are not
// blank and confirms deletions; the workspace change is the commit step that
// the controller hands in, whose refusal the dialog shows on the row of the
// failing field without closing, so nothing typed is lost. GUI thread only.

#include "ui/macros/macro_rows.h"
#include "ui/widgets/dialogs.h"
#include "workspace/types.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace nv {

class ChromeButton;

namespace macro_page {

// A label and a field on one line, with an error note under both.
class ValueRow : public QWidget {
    Q_OBJECT

public:
    explicit ValueRow(QWidget* parent = nullptr);

    PlainField* field;

    void set_name(const QString& text);
    const QString& name() const { return _name; }
    // Height 64 with a note, 44 without.
    void set_error(const QString& text);
    const QString& error() const { return _error; }
    int name_width() const;
    int field_left() const;
    void relayout();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString _name;
    QString _error;
};

// Delete at the left, cancel and save at the right; it draws their focus
// rings outside them.
class EditFooter : public QWidget {
    Q_OBJECT

public:
    explicit EditFooter(QWidget* parent = nullptr);

    ChromeButton* delete_btn;
    ChromeButton* cancel_btn;
    ChromeButton* ok_btn;

    // Restyles the buttons and sizes each to its label.
    void fit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace macro_page

// What the user decided: ("save", name, body) or ("delete", "", "").
struct MacroEdit {
    QString action;
    QString name;
    QString body;
    friend bool operator==(const MacroEdit&, const MacroEdit&) = default;
};

class MacroEditDialog : public FadingDialog {
    Q_OBJECT

public:
    // Applies a decision to the workspace; a refusal keeps the dialog open.
    using Commit = std::function<OpResult(const MacroEdit&)>;

    explicit MacroEditDialog(QWidget* parent = nullptr);

    macro_page::Header* header;
    macro_page::ValueRow* name_row;
    macro_page::ValueRow* body_row;
    macro_page::EditFooter* footer;

    QString _mode = QStringLiteral("add_group");
    std::optional<MacroEdit> _outcome;
    QString _lang = QStringLiteral("zh");

    // Runs one edit in "add_group", "edit_group", "add_item" or "edit_item":
    // nothing when cancelled, else the decision, once `commit` (when given)
    // accepted it.
    std::optional<MacroEdit> exec_edit(const QString& lang, const QString& mode, const QString& name,
                                       const QString& body, const Commit& commit = {});
    void apply_language(const QString& lang);
    void polish();

    bool string_mode() const;
    macro_page::Edge* edge() const { return _edge; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void _apply_mode_texts();
    void _save();
    void _delete();
    // Hands the decision to the commit step; false (with the refusal shown)
    // when the workspace refused it.
    bool _committed(const MacroEdit& edit);
    void _refit();
    void _place();
    void _order_focus();
    void _raise_edge();

    macro_page::Edge* _edge;
    Commit _commit;
};

}  // namespace nv
