/*
 * Shows a recorded capture in its own window: a page of rows, the details of the current row,
 * search, jumps and two exports. Work on the capture goes through launch(), which cancels earlier
 * jobs, raises a shared token and starts a background job; finished() drops messages with an older
 * token and acts on the rest by result type. Opening yields the sources and leads to the first
 * page, a page replaces rows, offset and total, and a search or jump that finds something asks for
 * a page starting there. The display switches redraw from the rows already held, while a change of
 * source, direction or encoding loads them again.
 */
#include "ui/capture/capture_review.h"

#include "errors.h"
#include "i18n.h"
#include "stream/render.h"
#include "stream/timefmt.h"
#include "text_rules.h"
#include "ui/appearance/fonts.h"
#include "ui/appearance/theme.h"
#include "ui/capture/capture_help.h"
#include "ui/capture/capture_ui.h"
#include "ui/forms/session_choice.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/fields.h"
#include "ui/widgets/menus.h"
#include "ui/widgets/outside_text.h"
#include "workspace/workspace.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSplitter>
#include <QStyle>
#include <QTextCursor>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace nv {

using namespace Qt::StringLiterals;

namespace {

constexpr int COLUMNS = 6;
// One width fewer than there are columns: the last column, the preview, has no width here because
// the header stretches it over what is left.
constexpr std::array<int, 5> COLUMN_WIDTHS{70, 140, 145, 100, 70};
constexpr std::array<const char*, COLUMNS> COLUMN_KEYS{"capture_event",  "capture_observed_time",
                                                       "capture_source", "capture_direction_event",
                                                       "capture_bytes",  "capture_preview"};
// The data role that ties a list item to its place in rows. It is stored on column 0, and
// selected() reads it back from there.
constexpr int ROW_INDEX = Qt::UserRole;

// Pairs a row's kind with its translation key. Kinds without an entry, such as rx and tx, are
// shown by _kind_label() in capitals.
struct KindLabel {
    const char* kind;
    const char* key;
};
constexpr std::array<KindLabel, 10> KIND_LABELS{{
    {"source_start", "capture_capture_started"},
    {"source_end", "capture_capture_ended"},
    {"configuration", "capture_configuration"},
    {"opened", "capture_port_opened"},
    {"repeat_failed", "capture_repeat_stopped"},
    {"repeat_skipped", "capture_repeat_skipped"},
    {"series_terminal", "capture_agent_series_terminal"},
    {"send_rejected", "capture_send_rejected"},
    {"closed", "capture_port_closed"},
    {"failed", "capture_port_error"},
}};

// A status value and its translation key, in one shape for both status tables so that lookup()
// serves either.
struct Entry {
    const char* value;
    const char* key;
};
constexpr std::array<Entry, 4> TX_STATUS{{
    {"complete", "capture_write_completed"},
    {"partial", "capture_partially_written"},
    {"unknown", "capture_completion_unknown"},
    {"cancelled", "capture_cancelled"},
}};
constexpr std::array<Entry, 4> SERIES_STATUS{{
    {"completed", "capture_agent_series_completed"},
    {"failed", "capture_agent_series_failed"},
    {"cancelled", "capture_agent_series_cancelled"},
    {"unknown", "capture_agent_series_unknown"},
}};
// The order must match the items of the direction box as _build() adds them (all, rx, tx), since
// retranslate() sets their texts by index.
constexpr std::array<const char*, 3> DIRECTION_KEYS{"capture_rx_and_tx", "capture_rx_only",
                                                    "capture_tx_only"};
// Each name is kept unchanged as item data and shown in capitals. In the box they follow the
// "auto" item, so the first of them has index 1.
constexpr std::array<const char*, 5> REVIEW_CODECS{"utf-8", "ascii", "utf-16", "gbk", "gb2312"};

// Takes the table size from the argument. An unknown value gives nullptr, which callers must
// handle: a write status is then left blank, a series status is shown as recorded.
template <std::size_t N>
const char* lookup(const std::array<Entry, N>& table, const QString& value)
{
    for (const Entry& entry : table)
        if (value == QLatin1StringView(entry.value))
            return entry.key;
    return nullptr;
}

// A value of the row's details as text: strings as they are, numbers and
// booleans written; "" when missing or null.
QString info_text(const Json& info, const char* key)
{
    // Both tests come before the read below, because indexing a const object does not add a
    // missing key and has no value to return for it.
    if (!info.is_object() || !info.contains(key))
        return {};
    const Json& value = info[key];
    if (value.is_string())
        return from_utf8(value.get<std::string>());
    if (value.is_null())
        return {};
    // Writes the value as JSON text, so 115200 becomes "115200" and true becomes "true".
    return from_utf8(value.dump());
}

QString info_number(const Json& info, const char* key, std::int64_t fallback)
{
    // The fallback stands in for a missing, null or empty value. For a row of 12 bytes without
    // "requested_bytes", passing the data size gives "12".
    const QString text = info_text(info, key);
    return text.isEmpty() ? QString::number(fallback) : text;
}

// Data rows carry bytes and decoded text. The preview of any other kind comes from the "message"
// in its details.
bool is_data(const QString& kind) { return kind == u"rx" || kind == u"tx"; }

QString spans_text(const std::vector<Span>& spans)
{
    // Joins spans until the limit is reached, so a long row is not joined in full just to be cut.
    // With a limit of 10, spans of 6 and 7 characters give 13, and the final cut brings that back
    // to 10.
    QString text;
    for (const Span& span : spans) {
        text += span.text;
        if (text.size() >= PREVIEW_CHARS)
            break;
    }
    return text.left(PREVIEW_CHARS);
}

QLabel* plain_label(const QString& text = {})
{
    // File names and source names end up in labels. Without the plain format QLabel guesses, and
    // text that looks like markup would be rendered instead of shown.
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLineEdit* line_field() { return new QLineEdit; }

}  // namespace

// Sixteen bytes a line: offset, hex pairs, printable text. Twenty bytes give two lines, 00000000
// with 16 bytes and 00000010 with 4. Data beyond DETAIL_DUMP_BYTES is left out without a mark
// here, so show_detail() adds the note; empty data gives an empty string.
QString hex_dump(const QByteArray& data)
{
    QStringList lines;
    const qsizetype size = std::min(data.size(), DETAIL_DUMP_BYTES);
    for (qsizetype at = 0; at < size; at += 16) {
        const QByteArray chunk = data.mid(at, std::min<qsizetype>(16, size - at));
        QString printable;
        for (const char byte : chunk) {
            // Reads the byte as 0 to 255 whether or not char is signed. Codes 32 to 126 are
            // printable ASCII: 0x41 shows as A, while 0x0A and 0xE9 show as dots.
            const auto code = static_cast<unsigned char>(byte);
            printable += code >= 32 && code <= 126 ? QChar(code) : QChar(u'.');
        }
        // The padding to 47 is sixteen two-digit pairs plus fifteen gaps, which keeps the text
        // column aligned on a short last line. The capitals apply to the offset alone, so 160 is
        // written 000000A0.
        lines.append(QStringLiteral("%1").arg(at, 8, 16, QLatin1Char('0')).toUpper() + u"  "_s
                     + hex_pairs(chunk).leftJustified(47, u' ') + u"  "_s + printable);
    }
    return lines.join(u'\n');
}

QString shown_time(const QString& wall, const QString& pattern)
{
    // A time that can't be parsed is shown as recorded, so the cell is not left blank.
    const std::optional<WallTime> when = parse_iso(wall);
    return when ? format_time(*when, pattern) : wall;
}

// ---- CaptureReview -------------------------------------------------------------------

CaptureReview::CaptureReview(CaptureController& owner, const QString& file)
    : FramedWindow<QWidget>(owner.win.capture_window(), Qt::Window | Qt::FramelessWindowHint),
      controller(owner),
      win(owner.win),
      path(QFileInfo(file).canonicalFilePath().isEmpty() ? QFileInfo(file).absoluteFilePath()
                                                         : QFileInfo(file).canonicalFilePath())
{
    // Closing the window deletes it. Code here that waits in a modal dialog must therefore check
    // that the window still exists before touching a member.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(1120, 760);
    setMinimumSize(820, 620);
    // The order matters: retranslate() and restyle() use the widgets that _build() creates, and
    // the first job comes last because launch() writes to the status label.
    _build();
    retranslate();
    restyle();
    launch(u"open"_s);
}

CaptureReview::~CaptureReview()
{
    // Jobs still reading end on their own and deliver nothing here.
    for (const std::shared_ptr<ReviewJob>& job : jobs)
        job->cancel.set();
}

QString CaptureReview::lang() const { return win.lang(); }

// The namespace is spelled out because a plain tr inside a QObject class would find QObject::tr
// first.
QString CaptureReview::say(const QString& key) const { return nv::tr(win.lang(), key); }

// Creates the widgets mostly without text, which retranslate() fills in later. Widgets made
// without a parent get one when their layout or the splitter takes them.
void CaptureReview::_build()
{
    _title_bar = new WindowTitleBar(this, u"record"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_title_bar);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(16, 16, 16, 12);
    body->setSpacing(8);
    column->addLayout(body, 1);

    auto* heading_row = new QHBoxLayout;
    heading = plain_label(QFileInfo(path).fileName());
    heading->setFont(chrome_font(15, QFont::DemiBold));
    heading->setToolTip(plain_tooltip(path));
    heading_row->addWidget(heading, 1);
    help_button = nv::button(
        u"?"_s, [this] { show_help(); }, u"primary"_s);
    help_button->setFixedSize(32, 32);
    heading_row->addWidget(help_button);
    body->addLayout(heading_row);

    auto* summary_row = new QHBoxLayout;
    summary_row->setSpacing(12);
    summary = plain_label();
    summary->setWordWrap(true);
    summary_reason = plain_label();
    summary_reason->setWordWrap(true);
    summary_row->addWidget(summary, 1);
    summary_row->addWidget(summary_reason);
    body->addLayout(summary_row);

    header_line = new QFrame;
    header_line->setFixedHeight(1);
    body->addWidget(header_line);

    // The loop variable is a reference to the pointer, so the new labels land in the array. Their
    // shared fixed width lines up the filter, display and search rows.
    for (QLabel*& label : group_labels) {
        label = plain_label();
        label->setFixedWidth(48);
        label->setFont(chrome_font(11, QFont::DemiBold));
    }

    auto* filters_row = new QHBoxLayout;
    filters_row->setSpacing(8);
    filters_row->addWidget(group_labels[0]);
    // The first item has no data, which read_filter() turns into an empty source id. The real
    // sources are appended after it once the capture has been opened.
    source = nv::choice({{QString(), QVariant()}});
    direction = nv::choice({{QString(), u"all"_s}, {QString(), u"rx"_s}, {QString(), u"tx"_s}});
    QList<std::pair<QString, QVariant>> codecs{{QString(), u"auto"_s}};
    for (const char* name : REVIEW_CODECS)
        codecs.append({QString::fromLatin1(name).toUpper(), QString::fromLatin1(name)});
    codec = nv::choice(codecs);
    // The signals are connected after the boxes are filled, so filling them starts no load. The
    // encoding belongs here with the filters because rows arrive already decoded and must be
    // fetched again when it changes.
    for (SessionChoice* box : {source, direction, codec}) {
        box->set_framed(true);
        filters_row->addWidget(box);
        connect(box, &SessionChoice::currentIndexChanged, this, [this] { filter_changed(); });
    }
    filters_row->addStretch(1);
    body->addLayout(filters_row);

    auto* display_row = new QHBoxLayout;
    display_row->setSpacing(12);
    display_row->addWidget(group_labels[1]);
    hex = new CheckBox;
    invisible = new CheckBox;
    ansi = new CheckBox;
    // Must come before the connection below. A toggle at this point would run display_rows() while
    // the list has not yet been created.
    ansi->setChecked(true);
    for (CheckBox* box : {hex, invisible, ansi}) {
        display_row->addWidget(box);
        connect(box, &CheckBox::toggled, this, [this] { display_rows(); });
    }
    display_row->addStretch(1);
    body->addLayout(display_row);

    auto* find_row = new QHBoxLayout;
    find_row->setSpacing(8);
    find_row->addWidget(group_labels[2]);
    query = line_field();
    find_row->addWidget(new FocusFrame(query), 1);
    // Enter in the field does the same as the find button, so repeated presses step from hit to
    // hit.
    connect(query, &QLineEdit::returnPressed, this, [this] { search(); });
    find_hex = new CheckBox;
    find_row->addWidget(find_hex);
    find_button = nv::button({}, [this] { search(); });
    cancel_button = nv::button({}, [this] { cancel_jobs(); });
    find_row->addWidget(find_button);
    find_row->addWidget(cancel_button);
    body->addLayout(find_row);

    splitter = new QSplitter(Qt::Vertical);
    splitter->setHandleWidth(8);
    // Keeps either pane from being dragged down to nothing.
    splitter->setChildrenCollapsible(false);
    list = new QTreeWidget;
    list->setColumnCount(COLUMNS);
    list->setRootIsDecorated(false);
    // Lets the view measure one row and use that height for the others, which keeps a full page
    // quick to lay out.
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    for (std::size_t column = 0; column < COLUMN_WIDTHS.size(); ++column)
        list->setColumnWidth(int(column), COLUMN_WIDTHS[column]);
    list->header()->setStretchLastSection(true);
    connect(list, &QTreeWidget::customContextMenuRequested, this, [this](QPoint at) { context_menu(at); });
    // The details follow the current row, not the selection. Several rows can be selected for
    // copying while one of them is shown in detail.
    connect(list, &QTreeWidget::currentItemChanged, this, [this] { show_detail(); });
    splitter->addWidget(list);
    auto* detail_area = new QWidget;
    auto* detail_layout = new QVBoxLayout(detail_area);
    detail_layout->setContentsMargins(0, 0, 0, 0);
    detail_layout->setSpacing(0);
    detail_title = plain_label();
    detail_title->setFixedHeight(28);
    detail_title->setContentsMargins(8, 0, 0, 0);
    detail_title->setFont(chrome_font(12, QFont::DemiBold));
    detail = new QTextEdit;
    detail->setReadOnly(true);
    detail->setAcceptRichText(false);
    detail_layout->addWidget(detail_title);
    detail_layout->addWidget(detail, 1);
    splitter->addWidget(detail_area);
    splitter->setSizes({420, 180});
    body->addWidget(splitter, 1);

    auto* nav_row = new QHBoxLayout;
    nav_row->setSpacing(8);
    // Goes back by a full page but not below zero: with pages of 100, offset 30 leads to 0. The
    // next button instead continues after the rows actually shown, so offset 40 with 100 rows
    // leads to 140.
    prev = nv::button({}, [this] { load_page(std::max<std::int64_t>(0, offset - PAGE_EVENTS)); });
    next = nv::button({}, [this] { load_page(offset + std::int64_t(rows.size())); });
    // Both stay disabled until a page has arrived, as finished() needs its offset and total to
    // tell whether there is anything before or after.
    prev->setEnabled(false);
    next->setEnabled(false);
    // The item data is the answer to "by time?": false for an event id, true for a time. locate()
    // passes it on unchanged.
    goto_kind = nv::choice({{QString(), false}, {QString(), true}});
    goto_kind->set_framed(true);
    goto_field = line_field();
    goto_button = nv::button({}, [this] { locate(); });
    nav_row->addWidget(prev);
    nav_row->addWidget(next);
    nav_row->addWidget(goto_kind);
    nav_row->addWidget(new FocusFrame(goto_field), 1);
    nav_row->addWidget(goto_button);
    body->addLayout(nav_row);

    auto* actions_row = new QHBoxLayout;
    actions_row->setSpacing(12);
    status = plain_label();
    status->setWordWrap(true);
    page_note = plain_label();
    text_export_button = nv::button({}, [this] { export_text(); });
    raw_export_button = nv::button({}, [this] { export_raw(); });
    actions_row->addWidget(status);
    actions_row->addWidget(page_note);
    actions_row->addStretch(1);
    actions_row->addWidget(text_export_button);
    actions_row->addWidget(raw_export_button);
    body->addLayout(actions_row);

    // Stands until the open job reports, when it is replaced by the summary or by the message that
    // opening failed.
    summary->setText(say(u"capture_reading_capture_information"_s));
}

void CaptureReview::update_help_tips()
{
    const std::array<std::pair<QWidget*, const char*>, 16> tips{{
        {help_button, "capture_capture_review_help"},
        {source, "capture_tip_source"},
        {direction, "capture_tip_direction"},
        {codec, "capture_tip_encoding"},
        {hex, "capture_tip_hex"},
        {invisible, "capture_tip_escaped"},
        {ansi, "capture_tip_ansi"},
        {find_hex, "capture_tip_find_bytes"},
        {query, "capture_tip_search"},
        {goto_kind, "capture_tip_event_id"},
        {goto_field, "capture_tip_jump"},
        {prev, "capture_tip_previous_page"},
        {next, "capture_tip_next_page"},
        {cancel_button, "capture_tip_cancel_job"},
        {text_export_button, "capture_tip_export_text"},
        {raw_export_button, "capture_tip_export_raw"},
    }};
    for (const auto& [widget, key] : tips)
        widget->setToolTip(say(QString::fromLatin1(key)));
    // The button's visible text is a bare question mark, so assistive tools are given the tip as
    // its name. It is read back from the button, hence after the loop.
    help_button->setAccessibleName(help_button->toolTip());
    if (QTreeWidgetItem* header = list->headerItem())
        header->setToolTip(0, say(u"capture_tip_event_header"_s));
}

ReadFilter CaptureReview::read_filter() const
{
    // An item without data turns into an empty string, so "all sources" arrives as an empty id,
    // while "all directions" is the word "all".
    return ReadFilter{source->currentData().toString(), direction->currentData().toString()};
}

QString CaptureReview::codec_value() const { return codec->currentData().toString(); }

void CaptureReview::_set_status(const QString& text, bool error)
{
    status->setText(text);
    // The colour is set on each call, so the error colour does not linger on the next ordinary
    // message.
    status->setStyleSheet(u"color: %1;"_s.arg((error ? tokens().error : tokens().fg).name()));
}

void CaptureReview::cancel_jobs()
{
    // Makes the results of running jobs stale at once, even if a job has finished and its message
    // is still on the way. With the token going from 4 to 5, a message carrying 4 is dropped by
    // finished(), and no operation_done follows for it.
    ++token;
    // Asks the jobs to stop but leaves them in the list; release_job() removes them later.
    for (const std::shared_ptr<ReviewJob>& job : jobs)
        job->cancel.set();
    _set_status(say(u"capture_task_cancelled"_s));
}

void CaptureReview::launch(const QString& operation, ReviewOptions options)
{
    // Comes before the job is made, so that the job takes the raised token and is not cancelled
    // along with the others. The "cancelled" status set here is replaced by "working" a few lines
    // on.
    cancel_jobs();
    auto job = std::make_shared<ReviewJob>(path, operation, std::move(options), token);
    // The list holds a share of the job before it starts, so the job outlives this function and
    // can be reached by cancel_jobs() and the destructor.
    jobs.push_back(job);
    _set_status(say(u"capture_working"_s));
    // Used in the callback just to recognise the job in the list. Capturing the shared pointer
    // there would make the callback itself an owner of the job.
    const ReviewJob* raw = job.get();
    job->start(
        this, [this](const ReviewMessage& message) { finished(message); }, [this, raw] { release_job(raw); });
}

void CaptureReview::release_job(const ReviewJob* job)
{
    // Compares addresses without looking into the job. A job that is not listed leaves the list as
    // it is.
    std::erase_if(jobs, [job](const std::shared_ptr<ReviewJob>& listed) { return listed.get() == job; });
}

void CaptureReview::finished(const ReviewMessage& message)
{
    // A newer launch or a cancel has replaced this job. Letting its result through could overwrite
    // a newer page with older rows.
    if (message.token != token)
        return;
    // On failure rows, offset and total stay untouched, so the page on screen remains usable.
    if (!message.error.isEmpty()) {
        _set_status(say(u"capture_operation_failed"_s) + message.error, true);
        if (message.operation == u"open")
            summary->setText(say(u"capture_unable_to_open_capture_file"_s));
        Q_EMIT operation_done(message.operation, message.error);
        return;
    }
    // The result's type picks the branch, not the operation's name. Search and locate share one
    // type, an optional offset, and the last branch is left for the exports.
    if (const auto* summary_data = std::get_if<CaptureSummary>(&message.result)) {
        sources = summary_data->sources;
        // Each source is listed as name and port, with the id in place of a missing name. The id
        // is kept as item data, since that is what the filters work with.
        for (const auto& [sid, meta] : sources.items()) {
            const QString id = from_utf8(sid);
            const QString name = info_text(meta, "name");
            source->addItem((name.isEmpty() ? id : name) + u" · "_s + info_text(meta, "port"), id);
        }
        // Kept so that retranslate() can write the summary again in another language without
        // reading the capture.
        _summary_data = *summary_data;
        show_summary(*summary_data);
        // From here on filter_changed() acts on the filter boxes. The first page is then requested
        // as a job of its own.
        _loading = false;
        load_page(0);
    } else if (const auto* page = std::get_if<CapturePage>(&message.result)) {
        // All three values are replaced before the redraw, because search() and the page buttons
        // combine the current row and row count with offset.
        rows = page->rows;
        total = page->total;
        offset = page->offset;
        display_rows();
        const auto shown = std::int64_t(rows.size());
        prev->setEnabled(offset > 0);
        next->setEnabled(offset + shown < total);
        // Counts from one for the reader. Offset 200 with 50 rows of 250 reads 201–250, and next
        // is disabled because 250 is not below 250. An empty page at offset 0 reads 0–0.
        _set_status(QString::number(shown ? offset + 1 : 0) + u"–"_s + QString::number(offset + shown)
                    + u" / "_s + grouped(total));
    } else if (const auto* found = std::get_if<std::optional<std::int64_t>>(&message.result)) {
        // Loads a page that starts at the hit. display_rows() makes its first row current, so the
        // next search goes on from the row after it.
        if (*found)
            load_page(**found);
        else
            _set_status(say(u"capture_no_matching_data_found"_s));
    } else {
        _set_status(say(u"capture_export_completed"_s));
    }
    // After an open or a successful search this reports that step alone; the page load it started
    // reports separately when it ends.
    Q_EMIT operation_done(message.operation, {});
}

void CaptureReview::show_summary(const CaptureSummary& data)
{
    const QString state = info_text(data.meta, "state");
    // A state that is neither completed nor interrupted, a missing one included, is shown as an
    // unclean end or a recording still running.
    const char* state_key = state == u"completed"     ? "capture_finished"
                            : state == u"interrupted" ? "capture_interrupted"
                                                      : "capture_unclean_end_or_still_recording";
    summary->setText(say(QString::fromLatin1(state_key)) + u" · "_s + QString::number(data.sources.size())
                     + u' ' + say(u"capture_sources"_s) + u" · "_s + grouped(data.bytes) + u" B · "_s
                     + grouped(data.count) + u' ' + say(u"capture_events"_s) + u" · "_s
                     + say(u"capture_fault_events"_s) + u' ' + QString::number(data.faults));
    const QString error = info_text(data.meta, "error");
    // A recorded error takes precedence over the reason. With neither, the label is emptied so
    // that no earlier text stays.
    const QString reason = error.isEmpty() ? info_text(data.meta, "reason") : error;
    summary_reason->setText(reason.isEmpty() ? QString() : capture_reason(win.lang(), reason));
}

void CaptureReview::filter_changed()
{
    // Returns to the first page, as an offset taken under the old choice need not point at the
    // same rows under the new one. While the capture is still loading, changes are ignored.
    if (!_loading)
        load_page(0);
}

void CaptureReview::load_page(std::int64_t from)
{
    // Reads the filters and the encoding at the moment of the call, so paging and jumps use what
    // the boxes show now. The held rows stay on screen until the new page arrives.
    ReviewOptions options;
    options.offset = from;
    options.filter = read_filter();
    options.codec = codec_value();
    launch(u"page"_s, std::move(options));
}

QString CaptureReview::_kind_label(const QString& kind) const
{
    for (const KindLabel& entry : KIND_LABELS)
        if (kind == QLatin1StringView(entry.kind))
            return say(QString::fromLatin1(entry.key));
    return kind.toUpper();
}

QString CaptureReview::_preview(const DecodedRow& row) const
{
    QString text;
    // Rows without data show their message whatever the display switches say. For data rows hex
    // wins over escaped display, and escaped display over plain decoded text.
    if (!is_data(row.kind))
        text = info_text(row.info, "message");
    else if (hex->isChecked())
        text = hex_pairs(row.data.left(HEX_PREVIEW_BYTES));
    else if (invisible->isChecked())
        text = show_invisible_text(row.text);
    else
        text = spans_text(row.spans);
    // Line breaks become visible escapes so that a cell stays on one line: "ok" followed by CR and
    // LF shows as six characters.
    text.replace(u'\r', u"\\r"_s);
    text.replace(u'\n', u"\\n"_s);
    return text;
}

void CaptureReview::display_rows()
{
    const QString theme = win.workspace().prefs.theme;
    const QString pattern = win.workspace().prefs.time_format;
    // Styles are tied to the decoded text, so they are dropped when hex or escaped display takes
    // its place.
    const bool styled = ansi->isChecked() && !hex->isChecked() && !invisible->isChecked();
    // Clearing the list and setting the current item would each trigger show_detail() through the
    // list's signal. With signals held back, the one call at the end does it once, after the list
    // is complete.
    const QSignalBlocker quiet(list);
    list->clear();
    detail->clear();
    QList<QTreeWidgetItem*> items;
    for (std::size_t at = 0; at < rows.size(); ++at) {
        const DecodedRow& row = rows[at];
        auto* item = new QTreeWidgetItem(QStringList{
            QString::number(row.id), shown_time(row.wall, pattern), row.name, _kind_label(row.kind),
            QString::number(row.data.size()), _preview(row).left(LIST_PREVIEW_CHARS)});
        item->setToolTip(1, plain_tooltip(row.wall));
        // The index holds as long as rows is unchanged. finished() therefore calls this method
        // right after it replaces rows.
        item->setData(0, ROW_INDEX, int(at));
        if (row.kind == u"rx")
            item->setForeground(3, tokens().direction_rx);
        else if (row.kind == u"tx")
            item->setForeground(3, tokens().direction_tx);
        // A cell has one text colour, so the first span decides for the whole preview. A format
        // that sets no foreground is skipped, leaving the default colour in place.
        if (styled && is_data(row.kind) && !row.spans.empty()) {
            const QTextCharFormat format = span_format(row.spans.front(), QTextCharFormat(), theme);
            if (format.hasProperty(QTextFormat::ForegroundBrush))
                item->setForeground(5, format.foreground());
        }
        items.append(item);
    }
    list->addTopLevelItems(items);
    // Makes the first row current, so that the detail pane has something to show after each page
    // load.
    if (!items.isEmpty())
        list->setCurrentItem(items.front());
    show_detail();
}

std::optional<int> CaptureReview::selected() const
{
    const QTreeWidgetItem* item = list->currentItem();
    if (!item)
        return std::nullopt;
    const int index = item->data(0, ROW_INDEX).toInt();
    // The stored index is checked against rows before use, so callers may index rows directly with
    // what they get.
    return index >= 0 && std::size_t(index) < rows.size() ? std::optional<int>(index) : std::nullopt;
}

QString CaptureReview::_detail_line(const DecodedRow& row) const
{
    const QString bytes = QString::number(row.data.size());
    // For a write, the row's data holds the confirmed bytes and the details hold the requested
    // count. A request for 20 bytes with 12 in the row reads 20 B requested and 12 B confirmed.
    // Without a recorded request both figures are 12.
    if (row.kind == u"tx") {
        const char* status_key = lookup(TX_STATUS, info_text(row.info, "status"));
        QString line = (status_key ? say(QString::fromLatin1(status_key)) : QString()) + u" · "_s
                       + say(u"capture_requested"_s) + u' '
                       + info_number(row.info, "requested_bytes", row.data.size()) + u" B · "_s
                       + say(u"capture_confirmed"_s) + u' ' + bytes + u" B"_s;
        if (row.info.is_object() && row.info.contains("crosses_start") && truthy(row.info["crosses_start"]))
            line += u'\n' + say(u"capture_tx_crosses_start"_s);
        return line;
    }
    if (row.kind == u"rx")
        return say(u"capture_rx_detail"_s);
    if (row.kind == u"configuration" || row.kind == u"source_start")
        return info_text(row.info, "port") + u" · "_s + info_text(row.info, "baud") + u" · "_s
               + info_text(row.info, "codec").toUpper();
    if (row.kind == u"source_end")
        return say(u"capture_source_end_detail"_s);
    if (row.kind == u"series_terminal") {
        const QString state = info_text(row.info, "status");
        // An unknown state is passed through as recorded. Missing counts read as 0, so the
        // sentence stays complete.
        const char* state_key = lookup(SERIES_STATUS, state);
        return nv::tr(win.lang(), u"capture_agent_series_detail"_s,
                      {{u"state"_s, state_key ? say(QString::fromLatin1(state_key)) : state},
                       {u"task_id"_s, info_text(row.info, "task_id")},
                       {u"confirmed"_s, info_number(row.info, "confirmed", 0)},
                       {u"count"_s, info_number(row.info, "count", 0)},
                       {u"skipped"_s, info_number(row.info, "skipped", 0)}});
    }
    return info_text(row.info, "message");
}

void CaptureReview::show_detail()
{
    // Cleared before the selection is checked, so that without a current row the pane is empty
    // rather than showing old details.
    detail->clear();
    const std::optional<int> index = selected();
    if (!index)
        return;
    const DecodedRow& row = rows[std::size_t(*index)];
    QTextCursor cursor(detail->document());
    // Passed with each unstyled insert. Without an explicit format, text would continue in the
    // style of the span before it.
    const QTextCharFormat plain;
    cursor.insertText(u"#"_s + QString::number(row.id) + u" · "_s + row.wall + u" · "_s + row.name + u" · "_s
                          + row.kind.toUpper() + u" · "_s + QString::number(row.data.size()) + u" B\n"_s
                          + _detail_line(row) + u'\n',
                      plain);
    // Hex display leaves out the decoded text; the dump below it is shown in every mode.
    if (!hex->isChecked()) {
        if (invisible->isChecked()) {
            cursor.insertText(show_invisible_text(row.text), plain);
        } else {
            const QString theme = win.workspace().prefs.theme;
            for (const Span& span : row.spans)
                cursor.insertText(span.text.left(PREVIEW_CHARS),
                                  ansi->isChecked() ? span_format(span, plain, theme) : plain);
        }
        cursor.insertText(u"\n\n"_s, plain);
    }
    QString dump = hex_dump(row.data);
    // hex_dump() cuts silently, so the reader is told here that the row holds more bytes than are
    // listed.
    if (row.data.size() > DETAIL_DUMP_BYTES)
        dump += u'\n' + say(u"capture_detail_limit"_s);
    cursor.insertText(dump, plain);
    // Puts the cursor back at the top, so a long dump opens at its heading.
    detail->moveCursor(QTextCursor::Start);
}

void CaptureReview::context_menu(QPoint at)
{
    auto* menu = new RoundedMenu(this);
    // popup() returns at once, so the menu can't be deleted here and has to delete itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(say(u"capture_copy_selected_rows"_s), [this] { copy_selected_rows(); });
    menu->addAction(say(u"capture_copy_current_block_as_raw_hex"_s), [this] { copy_current_block(); })
        ->setEnabled(selected().has_value());
    // For a scrolling view Qt gives the position relative to the viewport. Mapping from the list
    // itself would shift the menu by the header's height.
    menu->popup(list->viewport()->mapToGlobal(at));
    Q_EMIT menu_opened(menu);
}

void CaptureReview::copy_selected_rows()
{
    QStringList lines;
    // Walks the list from top to bottom, so the copied lines keep the order on screen whatever
    // order they were selected in. The cells are copied as displayed, shortened previews included,
    // with tabs between them.
    for (int at = 0; at < list->topLevelItemCount(); ++at) {
        const QTreeWidgetItem* item = list->topLevelItem(at);
        if (!item->isSelected())
            continue;
        QStringList cells;
        for (int column = 0; column < COLUMNS; ++column)
            cells.append(item->text(column));
        lines.append(cells.join(u'\t'));
    }
    QApplication::clipboard()->setText(lines.join(u'\n'));
}

void CaptureReview::copy_current_block()
{
    // Copies all bytes of the current row, not the shortened preview, and does so in any display
    // mode.
    if (const std::optional<int> index = selected())
        QApplication::clipboard()->setText(hex_pairs(rows[std::size_t(*index)].data));
}

void CaptureReview::search()
{
    const std::optional<int> index = selected();
    // Starts one past the current row, or the search would find the same row again. With offset
    // 200 and the fifth row current (index 4), it starts at 205.
    std::int64_t start = index ? offset + *index + 1 : offset;
    const QString text = query->text();
    if (text.isEmpty())
        return;
    const ReadFilter filter = read_filter();
    const SearchKey key{text, find_hex->isChecked(), filter.source, filter.direction, codec_value()};
    // A changed text, byte mode, filter or encoding is a new search and starts from the beginning.
    // Repeating the same search keeps the start worked out above.
    if (_search_key != key) {
        start = 0;
        _search_key = key;
    }
    ReviewOptions options;
    options.query = text;
    options.hex_query = find_hex->isChecked();
    options.invisible = invisible->isChecked();
    options.start = start;
    options.filter = filter;
    options.codec = codec_value();
    launch(u"search"_s, std::move(options));
}

void CaptureReview::locate()
{
    ReviewOptions options;
    // The text is handed over as typed, with by_time telling the job how to read it. No encoding
    // is set, unlike for a page or a search.
    options.value = goto_field->text();
    options.by_time = goto_kind->currentData().toBool();
    options.filter = read_filter();
    launch(u"locate"_s, std::move(options));
}

void CaptureReview::export_text()
{
    // The window can be closed and deleted while the file chooser is open. The guarded pointer is
    // then null, and the method returns without touching a member.
    const QPointer<CaptureReview> self(this);
    const QString target = controller.file_chooser.choose(
        this, {say(u"capture_export_text"_s), {}, u"Text (*.txt)"_s, true, true});
    if (!self || target.isEmpty())
        return;
    // Takes the filter, encoding and escaped display from the window. The hex and style switches
    // are not passed on.
    ReviewOptions options;
    options.target = target;
    options.invisible = invisible->isChecked();
    options.filter = read_filter();
    options.codec = codec_value();
    launch(u"export_text"_s, std::move(options));
}

namespace {

// A bound of the raw export: blank is none; else a whole number of at least 1.
bool read_bound(const QString& text, std::optional<std::int64_t>& bound)
{
    // A blank field succeeds and leaves the bound unset. " 12 " gives 12, while 0 and negative
    // numbers are refused and leave the bound as it was.
    const QString stripped = strip(text);
    if (stripped.isEmpty())
        return true;
    const std::optional<std::int64_t> value = parse_whole_number(stripped);
    if (!value || *value < 1)
        return false;
    bound = value;
    return true;
}

}  // namespace

void CaptureReview::export_raw()
{
    const QPointer<CaptureReview> self(this);
    // The dialog is a child of this window and goes with it. Both are guarded, because exec() runs
    // an event loop in which the window can be closed.
    const QPointer<AppDialog> dialog(new AppDialog(this));
    dialog->title_label()->setText(say(u"capture_export_raw_bytes"_s));
    dialog->ok_btn()->set_label(say(u"capture_continue"_s));
    dialog->cancel_btn()->set_label(say(u"capture_cancel"_s));
    QList<std::pair<QString, QVariant>> source_items;
    for (const auto& [sid, meta] : sources.items()) {
        const QString name = info_text(meta, "name");
        source_items.append({name.isEmpty() ? from_utf8(sid) : name, from_utf8(sid)});
    }
    SessionChoice* raw_source = nv::choice(source_items);
    SessionChoice* raw_direction = nv::choice({{u"RX"_s, u"rx"_s}, {u"TX"_s, u"tx"_s}});
    const ReadFilter filter = read_filter();
    // Starts from the window's filter. This dialog offers no "all" entry, so findData() returns -1
    // for it, and the maximum turns that into the first item: the first source, or RX.
    raw_source->setCurrentIndex(std::max(0, raw_source->findData(filter.source)));
    raw_direction->setCurrentIndex(std::max(0, raw_direction->findData(filter.direction)));
    QLineEdit* first = line_field();
    QLineEdit* last = line_field();
    first->setPlaceholderText(say(u"capture_first_event_id_blank_for_all"_s));
    last->setPlaceholderText(say(u"capture_last_event_id_blank_for_all"_s));
    // Measures both hints in both languages, so the fields have room for the longest in either.
    // With a widest text of 180, no margins and a frame of 1, the width is 180 + 2 + 4 + 4 = 190.
    int widest = 0;
    for (const char* language : {"zh", "en"})
        for (const char* key :
             {"capture_first_event_id_blank_for_all", "capture_last_event_id_blank_for_all"})
            widest = std::max(widest, first->fontMetrics().horizontalAdvance(
                                          nv::tr(QString::fromLatin1(language), QString::fromLatin1(key))));
    const QMargins margins = first->textMargins() + first->contentsMargins();
    const int frame = first->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, first);
    // QLineEdit keeps a further 2 px on each side of its text.
    const int field_width = widest + margins.left() + margins.right() + 2 * frame + 2 * 2 + 4;
    for (SessionChoice* box : {raw_source, raw_direction}) {
        box->set_framed(true);
        dialog->body()->addWidget(box);
    }
    for (QLineEdit* field : {first, last}) {
        auto* frame_box = new FocusFrame(field);
        field->setMinimumWidth(field_width);
        dialog->body()->addWidget(frame_box);
    }
    dialog->polish();
    // Sent before exec(), which blocks until the dialog closes; a listener that wants the open
    // dialog has to get it here.
    Q_EMIT raw_dialog_opened(dialog);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    if (!self || !dialog)
        return;
    // The fields are read while the dialog still exists. Its deletion is requested below, ahead of
    // the early returns, so cancelled and refused input clean up too.
    ReviewOptions options;
    options.filter = ReadFilter{raw_source->currentData().toString(),
                                raw_direction->currentData().toString()};
    const bool bounds_ok = read_bound(first->text(), options.range.first)
                           && read_bound(last->text(), options.range.last);
    dialog->deleteLater();
    // Checked before the bounds, so cancelling with a bad number typed in shows no error.
    if (!accepted)
        return;
    // A single bound is accepted, and so are equal ones; 20 to 10 is refused. Nothing is launched
    // on refusal, so a running job carries on.
    if (!bounds_ok
        || (options.range.first && options.range.last && *options.range.first > *options.range.last)) {
        _set_status(say(u"capture_invalid_event_range"_s), true);
        return;
    }
    // Asked after the range has been checked, so no file is chosen for an export that can't start.
    // An empty result means there is no target to write to.
    options.target = controller.file_chooser.choose(
        this, {say(u"capture_export_raw_bytes"_s), {}, u"Binary (*.bin)"_s, true, true});
    if (!self || options.target.isEmpty())
        return;
    launch(u"export_raw"_s, std::move(options));
}

void CaptureReview::show_help()
{
    const QPointer<CaptureHelpDialog> dialog(
        new CaptureHelpDialog(this, [this](const QString& key) { return say(key); }));
    // If the window is deleted while the guide is open, the dialog goes with it as its child. The
    // guarded pointer shows this, and nothing else is touched afterwards.
    dialog->exec();
    if (dialog)
        dialog->deleteLater();
}

void CaptureReview::restyle()
{
    const Tokens& colors = tokens();
    QPalette palette = this->palette();
    // The style sheet below gives plain widgets a text colour but no background, so the window's
    // own background comes from the palette and the automatic fill.
    palette.setColor(QPalette::Window, colors.canvas);
    setPalette(palette);
    setAutoFillBackground(true);
    setStyleSheet(uR"(QWidget { color: %1; }
QTreeWidget, QTextEdit { background: %2; color: %1; border: 1px solid %3; }
QTreeWidget::item { height: 22px; }
QHeaderView::section { background: %4; color: %5; padding: 6px; border: none; border-bottom: 1px solid %3; }
QSplitter::handle { background: %4; })"_s.arg(colors.fg.name(), colors.reader.name(), colors.line.name(),
                                              colors.canvas.name(), colors.muted.name()));
    header_line->setStyleSheet(u"background: %1; border: none;"_s.arg(colors.line.name()));
    // These labels need sheets of their own, because the window-wide rule would otherwise give
    // them the normal text colour.
    const QString muted = u"color: %1;"_s.arg(colors.muted.name());
    for (QLabel* label : {summary, summary_reason, page_note})
        label->setStyleSheet(muted);
    for (QLabel* label : group_labels)
        label->setStyleSheet(muted);
    detail_title->setStyleSheet(u"background: %1; color: %2; border: none; border-top: 1px solid %3;"_s.arg(
        colors.canvas.name(), colors.fg.name(), colors.line.name()));
    const Prefs& prefs = win.workspace().prefs;
    detail->setFont(mono_font(win.font_family(), prefs.reader_font_size));
    for (ChromeButton* chrome : findChildren<ChromeButton*>())
        chrome->restyle();
    for (FocusFrame* frame : findChildren<FocusFrame*>())
        frame->restyle();
    _title_bar->restyle();
    // Row and span colours are fixed when the items are built, so the page must be rebuilt to take
    // on a new theme.
    if (!rows.empty())
        display_rows();
}

void CaptureReview::retranslate()
{
    setWindowTitle(say(u"capture_capture_review"_s) + u" · "_s + QFileInfo(path).fileName());
    _title_bar->restyle();
    const std::array<const char*, 3> group_keys{"capture_filters_label", "capture_display_label",
                                                "capture_search_label"};
    for (std::size_t at = 0; at < group_labels.size(); ++at)
        group_labels[at]->setText(say(QString::fromLatin1(group_keys[at])));
    detail_title->setText(say(u"capture_detail_label"_s));
    page_note->setText(say(u"capture_blocks_not_packets"_s));
    // Item 0 is the one entry translated in the source and encoding boxes; the others are names
    // from the capture and encoding names.
    source->setItemText(0, say(u"capture_all_sources"_s));
    codec->setItemText(0, say(u"capture_recorded_encoding"_s));
    for (std::size_t at = 0; at < DIRECTION_KEYS.size(); ++at)
        direction->setItemText(int(at), say(QString::fromLatin1(DIRECTION_KEYS[at])));
    goto_kind->setItemText(0, say(u"capture_event_id"_s));
    goto_kind->setItemText(1, say(u"capture_time"_s));
    hex->set_label(say(u"capture_hexadecimal"_s));
    invisible->set_label(say(u"capture_escaped_display"_s));
    ansi->set_label(say(u"capture_ansi_styles"_s));
    find_hex->set_label(say(u"capture_find_bytes"_s));
    query->setPlaceholderText(say(u"capture_search_placeholder"_s));
    goto_field->setPlaceholderText(say(u"capture_id_or_iso_date_time"_s));
    find_button->set_label(say(u"capture_find_next_block"_s));
    cancel_button->set_label(say(u"capture_cancel_task"_s));
    prev->set_label(say(u"capture_previous_page"_s));
    next->set_label(say(u"capture_next_page"_s));
    goto_button->set_label(say(u"capture_go"_s));
    text_export_button->set_label(say(u"capture_export_text"_s));
    raw_export_button->set_label(say(u"capture_export_raw_bytes"_s));
    QStringList headers;
    for (const char* key : COLUMN_KEYS)
        headers.append(say(QString::fromLatin1(key)));
    list->setHeaderLabels(headers);
    // Runs after the item texts above have been replaced, so that the boxes are synced with the
    // new texts.
    for (SessionChoice* box : {source, direction, codec, goto_kind})
        box->_sync_width();
    update_help_tips();
    // There is no summary until the capture has been opened. Before that, the text set by _build()
    // stays.
    if (_summary_data)
        show_summary(*_summary_data);
    // Kind labels in the list and phrases in the details are translated as they are built, so both
    // are built again. With no rows this leaves them empty.
    display_rows();
}

void CaptureReview::closeEvent(QCloseEvent* event)
{
    // Raises the token as well as the cancel flags, so a message arriving between closing and
    // deletion is ignored.
    cancel_jobs();
    event->accept();
}

}  // namespace nv
