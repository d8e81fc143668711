#include "ui/sessions/session_form.h"

#include "i18n.h"
#include "text_rules.h"
#include "ui/appearance/theme.h"
#include "ui/forms/form_style.h"
#include "ui/forms/session_choice.h"
#include "ui/forms/session_dialog.h"
#include "ui/forms/session_field.h"
#include "ui/forms/session_rows.h"
#include "ui/widgets/buttons.h"
#include "workspace/types.h"
#include "workspace/values.h"
#include "workspace/workspace.h"

#include <QFileDialog>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace nv {

namespace {

using namespace Qt::StringLiterals;

const auto WINDOW_LOG_PATTERN = u"window_%Y%m%d_%h%M%s.txt"_s;
const auto WINDOW_LOG_MODE = u"append"_s;
const auto WINDOW_LOG_CODEC = u"utf-8"_s;

constexpr std::array<QLatin1StringView, 3> NAME_DISPLAYS{"name"_L1, "port"_L1, "hide"_L1};
constexpr std::array<QLatin1StringView, 2> LOG_MODES{"append"_L1, "overwrite"_L1};

// The word and dot colour of each shown port state.
struct PortLook {
    QLatin1StringView state;
    const char* key;
    QColor Tokens::*dot;
};
constexpr std::array<PortLook, 4> PORT_LOOKS{{
    {"free"_L1, "port_free", &Tokens::connected},
    {"busy"_L1, "port_busy", &Tokens::fail},
    {"ours"_L1, "port_ours", &Tokens::primary},
    {"unknown"_L1, "port_unknown", &Tokens::faint},
}};

const PortLook* port_look(const QString& state)
{
    const auto it = std::find_if(PORT_LOOKS.begin(), PORT_LOOKS.end(),
                                 [&](const PortLook& look) { return look.state == state; });
    return it == PORT_LOOKS.end() ? nullptr : &*it;
}

QString text(const QString& lang, const char* key) { return tr(lang, QString::fromLatin1(key)); }

QString text(const QString& lang, QLatin1StringView prefix, QLatin1StringView value)
{
    return tr(lang, prefix + value);
}

QString data_text(const SessionChoice* choice) { return choice->currentData().toString(); }

void add_static(SessionChoice* choice, const auto& values)
{
    for (const auto& value : values)
        choice->addItem({}, QVariant(QString(value)));
}

void fill_codecs(SessionChoice* choice)
{
    for (QLatin1StringView codec : CODECS)
        choice->addItem(QString(codec).toUpper(), QString(codec));
}

void set_row_note(FormLine* row, const QString& note, bool error)
{
    if (auto* value_row = qobject_cast<ValueRow*>(row))
        value_row->set_note(note, error);
    else if (auto* check_row = qobject_cast<CheckRow*>(row))
        check_row->set_note(note, error);
}

void set_row_name(FormLine* row, const QString& name)
{
    if (auto* value_row = qobject_cast<ValueRow*>(row))
        value_row->set_name(name);
    else if (auto* check_row = qobject_cast<CheckRow*>(row))
        check_row->set_name(name);
}

bool row_shows_error(const FormLine* row)
{
    if (auto* value_row = qobject_cast<const ValueRow*>(row))
        return value_row->_error && !value_row->note().isEmpty();
    if (auto* check_row = qobject_cast<const CheckRow*>(row))
        return check_row->error() && !check_row->note().isEmpty();
    return false;
}

QVBoxLayout* plain_column(QWidget* form)
{
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    return column;
}

// The height of the layout's shown widgets, each at least 1 px, but no less
// than the layout asks for.
int shown_height(const QVBoxLayout* column)
{
    if (!column)
        return 0;
    int total = 0;
    for (int i = 0; i < column->count(); ++i)
        if (QWidget* widget = column->itemAt(i)->widget(); widget && !widget->isHidden())
            total += std::max(1, widget->height());
    return std::max(total, column->sizeHint().height());
}

// Lays out the headings, then the rows, unless a pass is running: laying out
// a row can resize the page, which resizes the form again.
void relayout_all(bool& syncing, const QList<SessionHeading*>& headings, const QList<FormLine*>& rows)
{
    if (syncing)
        return;
    syncing = true;
    for (SessionHeading* heading : headings)
        heading->relayout();
    for (FormLine* row : rows)
        row->relayout();
    syncing = false;
}

void prepare_body(QWidget* form)
{
    form->setObjectName(u"sessionBody"_s);
    form->setFocusPolicy(Qt::NoFocus);
    form->setAutoFillBackground(false);
}

ChromeButton* text_button(const char* role = "normal")
{
    auto* button = new ChromeButton(QString::fromLatin1(role));
    button->setAutoDefault(false);
    return button;
}

// The row each refusal of a session's fields belongs to.
struct ErrorRow {
    QLatin1StringView code;
    QLatin1StringView key;
};
constexpr std::array<ErrorRow, 15> ERROR_ROWS{{
    {"dup_name"_L1, "name"_L1},
    {"bad_port"_L1, "port"_L1},
    {"bad_window"_L1, "window"_L1},
    {"bad_baud"_L1, "baud"_L1},
    {"bad_data_bits"_L1, "data_bits"_L1},
    {"bad_parity"_L1, "parity"_L1},
    {"bad_stop"_L1, "stop_bits"_L1},
    {"bad_flow"_L1, "flow"_L1},
    {"bad_codec"_L1, "codec"_L1},
    {"bad_line"_L1, "line_mode"_L1},
    {"bad_color"_L1, "color"_L1},
    {"bad_idle"_L1, "idle_ms"_L1},
    {"bad_log_mode"_L1, "log_mode"_L1},
    {"electrical_locked"_L1, "port"_L1},
    {"connected_delete"_L1, "name"_L1},
}};

}  // namespace

QString error_row_key(const QString& code, const QString& extra)
{
    if (code == "missing"_L1) {
        const QString first = extra.section(u',', 0, 0).trimmed();
        return first.isEmpty() ? u"name"_s : first;
    }
    const auto it = std::find_if(ERROR_ROWS.begin(), ERROR_ROWS.end(),
                                 [&](const ErrorRow& row) { return row.code == code; });
    return it == ERROR_ROWS.end() ? u"name"_s : QString(it->key);
}

FolderPicker system_folder_picker()
{
    return [](QWidget* parent, const QString& title, const QString& start) {
        return QFileDialog::getExistingDirectory(parent, title, start);
    };
}

// ---- SessionForm ---------------------------------------------------------------

SessionForm::SessionForm(const QString& language, QWidget* parent) : QWidget(parent), lang(language)
{
    prepare_body(this);
    _column = plain_column(this);
    _build();
    _connect();
    retranslate(lang);
}

SessionForm::~SessionForm() = default;

SessionHeading* SessionForm::_heading(const char* key, bool gap)
{
    if (gap)
        _column->addWidget(new SessionGap);
    auto* heading = new SessionHeading;
    _headings.append(heading);
    _heading_keys.append(key);
    _column->addWidget(heading);
    return heading;
}

ValueRow* SessionForm::_value_row(QWidget* control, const char* key, bool wide)
{
    auto* row = new ValueRow(control, wide);
    _rows.append(row);
    _labelled.append({row, key});
    _column->addWidget(row);
    return row;
}

FormLine* SessionForm::_check_row(SessionMark* mark, const char* key)
{
    auto* row = new CheckRow(mark);
    _rows.append(row);
    _labelled.append({row, key});
    _column->addWidget(row);
    return row;
}

void SessionForm::_bind(FormLine* row, std::initializer_list<const char*> keys)
{
    auto& holder = _holders.emplace_back(std::make_unique<ErrorHolder>());
    for (const char* key : keys)
        _errors.insert(QString::fromLatin1(key), holder.get());
    _error_rows.insert(holder.get(), row);
}

void SessionForm::_build()
{
    using Mode = SessionChoice::Mode;
    const auto short_choice = [] { return new SessionChoice(Mode::Short); };
    const auto number_field = [] { return new SessionField(SessionField::Kind::Number); };

    _heading("group_basic", false);
    name = new SessionField;
    _bind(_value_row(name, "field_name", true), {"field_name", "name"});
    color = new SessionChoice(Mode::Short, true);
    color->set_swatch([this](const QVariant& data) { return color_for(data.toString()); });
    _bind(_value_row(color, "field_color"), {"field_color", "color"});
    name_display = short_choice();
    _value_row(name_display, "field_name_display");

    _electrical_heading = _heading("group_electrical", true);
    port = new SessionChoice(Mode::Wide);
    ValueRow* port_row = _value_row(port, "field_port", true);
    refresh_btn = new ChromeButton;
    refresh_btn->setAutoDefault(false);
    refresh_btn->set_icon_name(u"refresh-cw"_s);
    refresh_btn->set_icon_mode(true);
    port_row->set_side(refresh_btn);
    _bind(port_row, {"field_port", "port"});
    baud = short_choice();
    _bind(_value_row(baud, "field_baud"), {"field_baud", "baud"});
    data_bits = short_choice();
    _bind(_value_row(data_bits, "field_data_bits"), {"field_data_bits", "data_bits"});
    parity = short_choice();
    _bind(_value_row(parity, "field_parity"), {"field_parity", "parity"});
    stop_bits = short_choice();
    _bind(_value_row(stop_bits, "field_stop"), {"field_stop", "stop_bits", "stop"});
    flow = short_choice();
    _bind(_value_row(flow, "field_flow"), {"field_flow", "flow"});
    rts = new SessionMark;
    _bind(_check_row(rts, "field_rts"), {"field_rts", "rts"});
    dtr = new SessionMark;
    _bind(_check_row(dtr, "field_dtr"), {"field_dtr", "dtr"});

    _heading("group_charset", true);
    codec = short_choice();
    _bind(_value_row(codec, "field_codec"), {"field_codec", "codec"});
    line_mode = short_choice();
    _line_row = _value_row(line_mode, "field_line");
    _bind(_line_row, {"field_line", "line", "line_mode"});
    frame_blank = new SessionMark;
    _check_row(frame_blank, "field_frame_blank");
    idle = new SessionMark;
    _bind(_check_row(idle, "field_idle"), {"field_idle", "idle"});
    idle_ms = number_field();
    _bind(_value_row(idle_ms, "field_idle_ms"), {"field_idle_ms", "idle_ms"});
    escape = new SessionMark;
    _bind(_check_row(escape, "field_escape"), {"field_escape", "escape"});
    append = short_choice();
    _bind(_value_row(append, "field_append"), {"field_append", "append"});

    _heading("group_display", true);
    window_choice = short_choice();
    _bind(_value_row(window_choice, "field_window"), {"field_window", "window"});
    send_enabled = new SessionMark;
    _bind(_check_row(send_enabled, "field_send"), {"field_send", "send"});
    invisible = new SessionMark;
    _bind(_check_row(invisible, "field_invisible"), {"field_invisible", "invisible"});
    ansi = new SessionMark;
    _bind(_check_row(ansi, "field_ansi"), {"field_ansi", "ansi"});
    mark_rx = new SessionField;
    _value_row(mark_rx, "field_mark_rx", true);
    mark_tx = new SessionField;
    _value_row(mark_tx, "field_mark_tx", true);

    _heading("group_log", true);
    log_start = text_button("primary");
    log_stop = text_button();
    auto* actions = new ActionRow(log_start, log_stop);
    _rows.append(actions);
    _column->addWidget(actions);
    log_dir = new SessionField;
    ValueRow* dir_row = _value_row(log_dir, "field_log_dir", true);
    browse = text_button();
    dir_row->set_side(browse);
    _bind(dir_row, {"field_log_dir", "log_dir"});
    log_pattern = new SessionField;
    _pattern_row = _value_row(log_pattern, "field_log_pattern", true);
    _bind(_pattern_row, {"field_log_pattern", "log_pattern"});
    log_mode = short_choice();
    _bind(_value_row(log_mode, "field_log_mode"), {"field_log_mode", "log_mode"});
    log_auto = new SessionMark;
    _bind(_check_row(log_auto, "field_log_auto"), {"field_log_auto", "log_auto"});
    log_prompt = new SessionMark;
    _bind(_check_row(log_prompt, "field_log_prompt"), {"field_log_prompt", "log_prompt"});
    log_codec = short_choice();
    _log_codec_row = _value_row(log_codec, "field_log_codec");
    _bind(_log_codec_row, {"field_log_codec", "log_codec"});
    log_time = new SessionMark;
    _bind(_check_row(log_time, "field_log_time"), {"field_log_time", "log_time"});
    log_ansi = new SessionMark;
    _bind(_check_row(log_ansi, "field_log_ansi"), {"field_log_ansi", "log_ansi"});

    electrical = {port, baud, data_bits, parity, stop_bits, flow, rts, dtr};
    for (QWidget* control : electrical)
        _electrical_rows.append(row_of(control));
    _focus_list = {name,      color,         name_display, port,      refresh_btn, baud,
                   data_bits, parity,        stop_bits,    flow,      rts,         dtr,
                   codec,     line_mode,     frame_blank,  idle,      idle_ms,     escape,
                   append,    window_choice, send_enabled, invisible, ansi,        mark_rx,
                   mark_tx,   log_start,     log_stop,     log_dir,   browse,      log_pattern,
                   log_mode,  log_auto,      log_prompt,   log_codec, log_time,    log_ansi};

    // The static items; their texts come with the language.
    for (QLatin1StringView colour : PALETTE)
        color->addItem({}, QString(colour));
    add_static(name_display, NAME_DISPLAYS);
    for (std::int64_t rate : BAUD_RATES)
        baud->addItem(QString::number(rate), QVariant::fromValue<qint64>(rate));
    for (std::int64_t bits : DATA_BITS)
        data_bits->addItem(QString::number(bits), QVariant::fromValue<qint64>(bits));
    add_static(parity, PARITY);
    for (double bits : STOP_BITS)
        stop_bits->addItem(QString::number(bits), bits);
    add_static(flow, FLOW);
    fill_codecs(codec);
    add_static(line_mode, LINE_MODES);
    add_static(append, APPEND_MODES);
    add_static(log_mode, LOG_MODES);
    fill_codecs(log_codec);
}

void SessionForm::_connect()
{
    const auto sync = [this] { _sync_visibility(); };
    for (SessionChoice* choice : {line_mode, flow, codec, log_codec})
        connect(choice, &SessionChoice::currentIndexChanged, this, sync);
    for (SessionMark* mark : {send_enabled, escape, invisible})
        connect(mark, &QAbstractButton::toggled, this, sync);
    connect(refresh_btn, &QAbstractButton::clicked, this, &SessionForm::refresh_requested);
    connect(log_start, &QAbstractButton::clicked, this, &SessionForm::log_start_requested);
    connect(log_stop, &QAbstractButton::clicked, this, &SessionForm::log_stop_requested);
    connect(browse, &QAbstractButton::clicked, this, &SessionForm::_on_browse);
}

FormLine* SessionForm::row_of(const QWidget* control) const
{
    for (QWidget* up = control ? control->parentWidget() : nullptr; up && up != this; up = up->parentWidget())
        if (auto* row = qobject_cast<FormLine*>(up))
            return row;
    return nullptr;
}

SessionDialog* SessionForm::_page() const { return dynamic_cast<SessionDialog*>(_page_of(this)); }

void SessionForm::retranslate(const QString& language)
{
    lang = language;
    name->setPlaceholderText(text(lang, "session_name_placeholder"));
    log_dir->setPlaceholderText(text(lang, "log_dir_placeholder"));
    for (int i = 0; i < _headings.size(); ++i)
        _headings[i]->set_text(text(lang, _heading_keys[i]));
    for (const Labelled& labelled : _labelled)
        set_row_name(labelled.row, text(lang, labelled.key));
    _set_info_notes();
    browse->set_label(text(lang, "browse"));
    log_start->set_label(text(lang, "start_log"));
    log_stop->set_label(text(lang, "stop_log"));
    refresh_btn->set_label(text(lang, "refresh_ports"));
    _electrical_heading->set_note(_connected ? text(lang, "locked_hint") : QString());

    // The static items were added in the order of their tables.
    const auto keyed = [this](SessionChoice* choice, QLatin1StringView prefix, const auto& values) {
        for (int i = 0; i < int(values.size()); ++i)
            choice->setItemText(i, nv::tr(lang, prefix + values[i]));
    };
    keyed(parity, "parity_"_L1, PARITY);
    keyed(flow, "flow_"_L1, FLOW);
    keyed(line_mode, "line_"_L1, LINE_MODES);
    keyed(append, "append_"_L1, APPEND_MODES);
    keyed(name_display, "name_display_"_L1, NAME_DISPLAYS);
    keyed(log_mode, "log_"_L1, LOG_MODES);
    set_ports(_ports);
    for (int i = 0; i < color->count(); ++i)
        color->setItemText(i, nv::tr(lang, u"color_"_s + QString::number(i)));
    color->update();
    _sync_visibility();
    sync_columns(width());
}

void SessionForm::_set_info_notes()
{
    set_row_note(row_of(ansi), text(lang, "field_ansi_note"), false);
    set_row_note(row_of(invisible), text(lang, "field_invisible_note"), false);
    set_row_note(row_of(escape), text(lang, "field_escape_note"), false);
    set_row_note(row_of(frame_blank), text(lang, "field_frame_blank_note"), false);
    set_row_note(_pattern_row, text(lang, "time_format_hint"), false);
}

void SessionForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    sync_columns(width());
}

void SessionForm::sync_columns(int) { relayout_all(_syncing, _headings, _rows); }

std::optional<QList<QWidget*>> SessionForm::focus_widgets() const
{
    QList<QWidget*> shown;
    for (QWidget* control : _focus_list) {
        const FormLine* row = row_of(control);
        if (!control->isHidden() && !(row && row->isHidden()))
            shown.append(control);
    }
    return shown;
}

int SessionForm::content_height() const { return shown_height(_column); }

QSize SessionForm::sizeHint() const
{
    return {form_style::PAGE_WIDTH, std::max(content_height(), form_style::ROW_PLAIN)};
}

QSize SessionForm::minimumSizeHint() const { return {0, 0}; }

void SessionForm::_select(SessionChoice* choice, const QVariant& value)
{
    const int index = choice->findData(value);
    if (index >= 0)
        choice->setCurrentIndex(index);
    else if (choice->count() > 0)
        choice->setCurrentIndex(0);
}

void SessionForm::load(const Json& given, const QList<PortEntry>& ports, const QList<WindowEntry>& windows,
                       bool connected)
{
    Json fields = default_fields(json_text(json_member(given, "window_id")));
    if (given.is_object())
        for (const auto& [key, value] : given.items())
            fields[key] = value;
    const auto field = [&](std::string_view key) -> const Json& { return json_member(fields, key); };
    const auto field_text = [&](std::string_view key) { return json_text(field(key)); };
    const auto whole = [&](std::string_view key) {
        return QVariant::fromValue<qint64>(json_whole(field(key)).value_or(-1));
    };

    clear_errors();
    set_ports(ports, field_text("port"));
    set_windows(windows, field_text("window_id"));

    name->setText(field_text("name"));
    mark_rx->setText(field_text("mark_rx"));
    mark_tx->setText(field_text("mark_tx"));
    log_dir->setText(field_text("log_dir"));
    log_pattern->setText(field_text("log_pattern"));
    const std::optional<std::int64_t> idle_value = json_whole(field("idle_ms"));
    idle_ms->setText(idle_value ? QString::number(*idle_value) : QString());

    const std::pair<SessionChoice*, std::string_view> texts[] = {
        {color, "color"},         {name_display, "name_display"}, {parity, "parity"}, {flow, "flow"},
        {codec, "codec"},         {line_mode, "line_mode"},       {append, "append"}, {log_mode, "log_mode"},
        {log_codec, "log_codec"},
    };
    for (const auto& [choice, key] : texts)
        _select(choice, field_text(key));
    _select(baud, whole("baud"));
    _select(data_bits, whole("data_bits"));
    _select(stop_bits, json_number(field("stop_bits")).value_or(-1));

    const std::pair<SessionMark*, std::string_view> marks[] = {
        {rts, "rts"},
        {dtr, "dtr"},
        {frame_blank, "frame_blank"},
        {idle, "idle"},
        {escape, "escape"},
        {send_enabled, "send_enabled"},
        {invisible, "show_invisible"},
        {ansi, "show_ansi"},
        {log_auto, "log_auto"},
        {log_prompt, "log_prompt"},
        {log_time, "log_time"},
        {log_ansi, "log_ansi"},
    };
    for (const auto& [mark, key] : marks)
        mark->setChecked(truthy(field(key)));
    set_connected(connected);
}

void SessionForm::set_ports(const QList<PortEntry>& ports, const std::optional<QString>& keep)
{
    const QString kept = keep.value_or(data_text(port));
    _ports = ports;
    const QSignalBlocker blocker(port);
    port->clear();
    const bool listed = std::any_of(ports.begin(), ports.end(),
                                    [&](const PortEntry& entry) { return entry.device == kept; });
    if (!kept.isEmpty() && !listed)
        port->addItem(kept + u"  "_s + text(lang, "port_absent"), kept);
    for (const PortEntry& entry : ports) {
        QString label = entry.device + u"  "_s + entry.description;
        if (const PortLook* look = port_look(entry.state)) {
            const QString word = text(lang, look->key);
            label += u"  "_s + word;
            port->addItem(label, entry.device);
            port->set_status_color(entry.device, hex(tokens().*look->dot), word);
        } else {
            port->addItem(label, entry.device);
        }
    }
    if (port->count() == 0)
        port->addItem(text(lang, "no_ports"), QString());
    _select(port, kept);
    port->refill_menu();
    if (FormLine* row = row_of(port))
        row->relayout();
}

void SessionForm::set_windows(const QList<WindowEntry>& windows, const std::optional<QString>& keep)
{
    const QString kept = keep.value_or(data_text(window_choice));
    const QSignalBlocker blocker(window_choice);
    window_choice->clear();
    for (const WindowEntry& entry : windows)
        window_choice->addItem(entry.name, entry.id);
    _select(window_choice, kept);
}

void SessionForm::set_logging(bool logging)
{
    _logging = logging;
    _sync_log_buttons();
}

void SessionForm::set_draft(bool draft)
{
    _draft = draft;
    _sync_log_buttons();
}

void SessionForm::_sync_log_buttons()
{
    log_start->setEnabled(!_draft && !_logging);
    log_stop->setEnabled(!_draft && _logging);
}

void SessionForm::set_connected(bool connected)
{
    _connected = connected;
    for (QWidget* control : electrical)
        control->setEnabled(!connected);
    for (FormLine* row : _electrical_rows)
        row->set_locked(connected);
    _electrical_heading->set_note(connected ? text(lang, "locked_hint") : QString());
    _sync_visibility();
}

Json SessionForm::values() const
{
    const auto choice_whole = [](const SessionChoice* choice) { return choice->currentData().toLongLong(); };
    const QString shown_as = data_text(name_display);
    Json fields = Json::object();
    fields["name"] = utf8(name->text());
    fields["color"] = utf8(data_text(color));
    fields["name_display"] = utf8(shown_as.isEmpty() ? u"name"_s : shown_as);
    fields["window_id"] = utf8(data_text(window_choice));
    fields["send_enabled"] = send_enabled->isChecked();
    fields["port"] = utf8(data_text(port));
    fields["baud"] = choice_whole(baud);
    fields["data_bits"] = choice_whole(data_bits);
    fields["parity"] = utf8(data_text(parity));
    fields["stop_bits"] = stop_bits->currentData().toDouble();
    fields["flow"] = utf8(data_text(flow));
    fields["rts"] = rts->isChecked();
    fields["dtr"] = dtr->isChecked();
    fields["codec"] = utf8(data_text(codec));
    fields["line_mode"] = utf8(data_text(line_mode));
    fields["frame_blank"] = frame_blank->isChecked();
    fields["idle"] = idle->isChecked();
    fields["idle_ms"] = idle_ms->value();
    fields["show_invisible"] = invisible->isChecked();
    fields["show_ansi"] = ansi->isChecked();
    fields["mark_rx"] = utf8(mark_rx->text());
    fields["mark_tx"] = utf8(mark_tx->text());
    fields["escape"] = escape->isChecked();
    fields["append"] = utf8(data_text(append));
    fields["log_dir"] = utf8(log_dir->text().trimmed());
    fields["log_pattern"] = utf8(log_pattern->text().trimmed());
    fields["log_mode"] = utf8(data_text(log_mode));
    fields["log_auto"] = log_auto->isChecked();
    fields["log_prompt"] = log_prompt->isChecked();
    fields["log_codec"] = utf8(data_text(log_codec));
    fields["log_time"] = log_time->isChecked();
    fields["log_ansi"] = log_ansi->isChecked();
    return fields;
}

void SessionForm::set_error(const QString& key, const QString& message)
{
    ErrorHolder* holder = _errors.value(key,
                                        _errors.value(u"field_"_s + key, _errors.value(u"field_name"_s)));
    holder->message = message;
    holder->shown = !message.isEmpty();
    set_row_note(_error_rows.value(holder), message, holder->shown);
}

void SessionForm::clear_errors()
{
    for (const auto& holder : _holders) {
        holder->message.clear();
        holder->shown = false;
        set_row_note(_error_rows.value(holder.get()), {}, false);
    }
    _set_info_notes();
    _sync_visibility();
}

void SessionForm::restyle()
{
    for (ChromeButton* button : {refresh_btn, browse, log_start, log_stop})
        button->restyle();
    for (SessionField* field : findChildren<SessionField*>())
        field->_restyle();
    color->update();
    if (SessionDialog* page = _page())
        page->polish();
    update();
}

void SessionForm::_sync_visibility()
{
    const bool hardware = data_text(flow) == "hardware"_L1;
    for (SessionMark* mark : {rts, dtr})
        row_of(mark)->setHidden(!hardware);

    if (!row_shows_error(_line_row))
        _line_row->set_note(data_text(line_mode) == "none"_L1 ? text(lang, "line_none_note") : QString());
    const QString line = data_text(line_mode);
    row_of(frame_blank)->setHidden(line != "crlf"_L1 && line != "lf"_L1 && line != "cr"_L1);

    const bool sending = send_enabled->isChecked();
    row_of(escape)->setHidden(!sending);
    row_of(append)->setHidden(!sending || escape->isChecked());

    const ErrorHolder* own = _errors.value(u"field_log_codec"_s);
    const QString link_set = data_text(codec);
    const QString file_set = data_text(log_codec);
    if (own->shown && !own->message.isEmpty())
        _log_codec_row->set_note(own->message, true);
    else if (!link_set.isEmpty() && !file_set.isEmpty() && link_set != file_set)
        _log_codec_row->set_note(text(lang, "log_charset_rule"), false);
    else
        _log_codec_row->set_note({}, false);

    if (SessionDialog* page = _page()) {
        page->order_focus();
        page->refit();
    }
}

void SessionForm::_on_browse()
{
    const QString chosen = pick_folder(this, text(lang, "field_log_dir"), log_dir->text());
    if (!chosen.isEmpty())
        log_dir->setText(chosen);
    browse->setFocus(Qt::OtherFocusReason);
}

// ---- WindowLogForm -------------------------------------------------------------

WindowLogForm::WindowLogForm(const QString& language, QWidget* parent) : QWidget(parent), lang(language)
{
    prepare_body(this);
    _column = plain_column(this);
    _heading = new SessionHeading;
    _headings.append(_heading);
    _column->addWidget(_heading);

    log_start = text_button("primary");
    log_stop = text_button();
    auto* actions = new ActionRow(log_start, log_stop);
    log_dir = new SessionField;
    _dir_row = new ValueRow(log_dir, true);
    browse = text_button();
    _dir_row->set_side(browse);
    log_pattern = new SessionField;
    _pattern_row = new ValueRow(log_pattern, true);
    log_mode = new SessionChoice;
    _mode_row = new ValueRow(log_mode);
    log_codec = new SessionChoice;
    _codec_row = new ValueRow(log_codec);
    _rows = {actions, _dir_row, _pattern_row, _mode_row, _codec_row};
    for (FormLine* row : _rows)
        _column->addWidget(row);

    connect(log_start, &QAbstractButton::clicked, this, &WindowLogForm::start_requested);
    connect(log_stop, &QAbstractButton::clicked, this, &WindowLogForm::stop_requested);
    connect(browse, &QAbstractButton::clicked, this, &WindowLogForm::_on_browse);
    retranslate(lang);
}

FormLine* WindowLogForm::row_of(const QWidget* control) const
{
    for (FormLine* row : _rows)
        if (control && control->parentWidget() == row)
            return row;
    return nullptr;
}

void WindowLogForm::retranslate(const QString& language)
{
    lang = language;
    _heading->set_text(text(lang, "group_window_log"));
    _heading->set_note(text(lang, "window_log_note"));
    log_start->set_label(text(lang, "start_log"));
    log_stop->set_label(text(lang, "stop_log"));
    browse->set_label(text(lang, "browse"));
    _dir_row->set_name(text(lang, "field_log_dir"));
    log_dir->setPlaceholderText(text(lang, "log_dir_placeholder"));
    _pattern_row->set_name(text(lang, "field_log_pattern"));
    _pattern_row->set_note(text(lang, "time_format_hint"));
    _mode_row->set_name(text(lang, "field_log_mode"));
    _codec_row->set_name(text(lang, "field_log_codec"));

    const QString mode = log_mode->count() ? data_text(log_mode) : WINDOW_LOG_MODE;
    log_mode->clear();
    for (QLatin1StringView value : LOG_MODES)
        log_mode->addItem(text(lang, "log_"_L1, value), QString(value));
    SessionForm::_select(log_mode, mode);
    const QString charset = log_codec->count() ? data_text(log_codec) : WINDOW_LOG_CODEC;
    log_codec->clear();
    fill_codecs(log_codec);
    SessionForm::_select(log_codec, charset);

    for (ChromeButton* button : {log_start, log_stop, browse})
        button->restyle();
    sync_columns(width());
}

void WindowLogForm::load(const ViewWindow& window)
{
    log_dir->setText(window.wlog_dir);
    log_pattern->setText(window.wlog_pattern);
    SessionForm::_select(log_mode, window.wlog_mode);
    SessionForm::_select(log_codec, window.wlog_codec);
    _pattern_row->set_note(text(lang, "time_format_hint"));
}

WindowLogValues WindowLogForm::values() const
{
    const QString pattern = log_pattern->text().trimmed();
    const QString mode = data_text(log_mode);
    const QString charset = data_text(log_codec);
    return {log_dir->text().trimmed(), pattern.isEmpty() ? WINDOW_LOG_PATTERN : pattern,
            mode.isEmpty() ? WINDOW_LOG_MODE : mode, charset.isEmpty() ? WINDOW_LOG_CODEC : charset};
}

void WindowLogForm::set_logging(bool logging)
{
    log_start->setEnabled(!logging);
    log_stop->setEnabled(logging);
}

void WindowLogForm::sync_columns(int) { relayout_all(_syncing, _headings, _rows); }

std::optional<QList<QWidget*>> WindowLogForm::focus_widgets() const
{
    return QList<QWidget*>{log_start, log_stop, log_dir, browse, log_pattern, log_mode, log_codec};
}

int WindowLogForm::content_height() const { return shown_height(_column); }

QSize WindowLogForm::sizeHint() const
{
    return {form_style::PAGE_WIDTH, std::max(content_height(), form_style::ROW_PLAIN)};
}

QSize WindowLogForm::minimumSizeHint() const { return {0, 0}; }

void WindowLogForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    sync_columns(width());
}

void WindowLogForm::_on_browse()
{
    const QString chosen = pick_folder(this, text(lang, "field_log_dir"), log_dir->text());
    if (chosen.isEmpty())
        return;
    log_dir->setText(chosen);
    browse->setFocus(Qt::OtherFocusReason);
}

}  // namespace nv
