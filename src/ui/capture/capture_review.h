#pragma once
// A read-only review of one capture file: its summary, filters by source,
// direction and character set, display toggles, a paged event list with a
// detail pane and hex dump, search across blocks, location by id or time,
// copying, and text or raw-byte export. Every reading runs as a ReviewJob on
// a thread of its own; only the newest operation's result is shown. It never
// touches a port or the live workspace's records.

#include "capture/capture_read.h"
#include "ui/capture/review_job.h"
#include "ui/frame/window_frame.h"

#include <QWidget>

#include <array>
#include <memory>
#include <optional>
#include <vector>

class QFrame;
class QLabel;
class QLineEdit;
class QSplitter;
class QTextEdit;
class QTreeWidget;

namespace nv {

class CaptureController;
class CaptureHost;
class CheckBox;
class ChromeButton;
class SessionChoice;

// The hex dump of the detail pane shows this much of an event's data.
inline constexpr qsizetype DETAIL_DUMP_BYTES = 65536;
inline constexpr qsizetype LIST_PREVIEW_CHARS = 512;
inline constexpr qsizetype HEX_PREVIEW_BYTES = 1024;

// Sixteen bytes a line: offset, hex pairs padded to 47, the printable bytes.
QString hex_dump(const QByteArray& data);

// What a review window shows for the stored observed time of a row: the
// wall time written through the pattern, read with its own offset.
QString shown_time(const QString& wall, const QString& pattern);

class CaptureReview : public FramedWindow<QWidget>, public TitleBarHost {
    Q_OBJECT

public:
    CaptureReview(CaptureController& controller, const QString& path);
    ~CaptureReview() override;

    CaptureController& controller;
    CaptureHost& win;
    const QString path;                            // absolute, links resolved
    std::vector<std::shared_ptr<ReviewJob>> jobs;  // not yet finished, in launch order
    int token = 0;
    std::int64_t offset = 0;
    std::int64_t total = 0;
    std::vector<DecodedRow> rows;
    Json sources = Json::object();

    // TitleBarHost.
    WindowTitleBar* title_bar() const override { return _title_bar; }
    QString lang() const override;

    // Widgets.
    QLabel* heading = nullptr;
    ChromeButton* help_button = nullptr;
    QLabel* summary = nullptr;
    QLabel* summary_reason = nullptr;
    QFrame* header_line = nullptr;
    std::array<QLabel*, 3> group_labels{};
    SessionChoice* source = nullptr;
    SessionChoice* direction = nullptr;
    SessionChoice* codec = nullptr;
    CheckBox* hex = nullptr;
    CheckBox* invisible = nullptr;
    CheckBox* ansi = nullptr;
    CheckBox* find_hex = nullptr;
    QLineEdit* query = nullptr;
    QLineEdit* goto_field = nullptr;  // "goto"
    ChromeButton* find_button = nullptr;
    ChromeButton* cancel_button = nullptr;
    ChromeButton* prev = nullptr;
    ChromeButton* next = nullptr;
    ChromeButton* goto_button = nullptr;
    ChromeButton* text_export_button = nullptr;
    ChromeButton* raw_export_button = nullptr;
    SessionChoice* goto_kind = nullptr;
    QTreeWidget* list = nullptr;
    QLabel* detail_title = nullptr;
    QTextEdit* detail = nullptr;
    QLabel* status = nullptr;
    QLabel* page_note = nullptr;
    QSplitter* splitter = nullptr;

    bool loading() const { return _loading; }

    void show_help();
    void update_help_tips();
    ReadFilter read_filter() const;
    QString codec_value() const;
    void launch(const QString& operation, ReviewOptions options = {});
    void cancel_jobs();
    void release_job(const ReviewJob* job);
    void finished(const ReviewMessage& message);
    void show_summary(const CaptureSummary& summary);
    void filter_changed();
    void load_page(std::int64_t from);
    void display_rows();
    // The page index of the current list item, or nullopt.
    std::optional<int> selected() const;
    void show_detail();
    void context_menu(QPoint at);
    void copy_selected_rows();
    void copy_current_block();
    void search();
    void locate();
    void export_text();
    void export_raw();
    void restyle();
    void retranslate();
    QString say(const QString& key) const;

Q_SIGNALS:
    // Each result handled, after the window has shown it (tests wait on it).
    void operation_done(const QString& operation, const QString& error);
    void menu_opened(QMenu* menu);
    void raw_dialog_opened(QDialog* dialog);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _build();
    void _set_status(const QString& text, bool error = false);
    void _fill_direction_entries();
    QString _kind_label(const QString& kind) const;
    QString _preview(const DecodedRow& row) const;
    QString _detail_line(const DecodedRow& row) const;

    WindowTitleBar* _title_bar = nullptr;
    bool _loading = true;
    std::optional<CaptureSummary> _summary_data;
    struct SearchKey {
        QString query;
        bool hex = false;
        QString source;
        QString direction;
        QString codec;
        friend bool operator==(const SearchKey&, const SearchKey&) = default;
    };
    std::optional<SearchKey> _search_key;
};

}  // namespace nv
