#include "app/mainwindow.h"

#include "app/digital_clock_panel.h"
#include "app/event_item_delegate.h"
#include "app/hand_out.h"
#include "app/parts.h"
#include "app/resource_paths.h"
#include "base/app_info.h"
#include "osc/integrations.h"
#include "osc/osc_receiver.h"
#include "show/row_text_cache.h"
#include "show/snapshot_log.h"
#include "show/stopwatch.h"
#include "ui/preferences_dialog.h"
#include "ui/style_sheets.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace corvane {

MainWindow::MainWindow(Clocks clocks, WindowHooks hooks, QWidget *parent)
    : QMainWindow(parent), _clocks(with_wall_offset(std::move(clocks), _wall_offset)),
      _hooks(std::move(hooks))
{
    setWindowTitle(APP_NAME);
    setProperty("appVersion", APP_VERSION);
    if (const auto icon = find_icon_path())
        setWindowIcon(QIcon(*icon));
    resize(760, 760);
    setMinimumSize(720, 650);

    // The stopwatch, the integration settings and the cue diagnostics start
    // at their member initialisers.

    // The OSC signals and their handlers, connected before any receiver
    // exists. The receiver emits on its worker thread; each command is
    // queued to this thread, in order, and a flood of them is worked off a
    // frame's worth at a time so the clocks and the log keep repainting.
    osc_signals = new OSCSignals(this);
    osc_commands = new PacedQueue(OSC_COMMAND_BUDGET, this);
    const auto deliver = [this](auto signal, auto handler) {
        deliver_osc(signal,
                    [this, handler](const auto &...arguments) { (this->*handler)(arguments...); });
    };
    deliver(&OSCSignals::start, &MainWindow::start_timer);
    deliver(&OSCSignals::stop, &MainWindow::stop_timer);
    deliver(&OSCSignals::reset, &MainWindow::reset_timer);
    deliver(&OSCSignals::clear, &MainWindow::clear_show_from_osc);
    deliver(&OSCSignals::mark, &MainWindow::handle_osc_mark);
    deliver(&OSCSignals::qlab_go, &MainWindow::handle_qlab_go);
    deliver(&OSCSignals::eos_cue_fire, &MainWindow::handle_eos_cue_fire);

    osc_receiver = std::make_unique<OSCReceiver>(osc_signals, DEFAULT_OSC_PORT, _clocks);
    qlab_subscription = std::make_unique<QLabSubscriptionManager>(_clocks);
    _closing = false;
    _last_osc_recovery_attempt = 0.0;

    build_ui();
    setup_shortcuts();
    apply_styles();

    // Load before the rename handler exists, so filling the table
    // never counts as a rename.
    load_state();
    // Each save keeps the text of every row until the row changes. Slots run
    // in the order they were connected, so this one comes first: a row's
    // text is dropped before the rename handler (or any later one) saves.
    _saved_row_texts = new RowTextCache(event_table->model(), this);
    _snapshot_log = new SnapshotLogRows(event_table->model(), this);
    connect(event_table, &QTableWidget::itemChanged, _snapshot_log,
            [log = _snapshot_log](QTableWidgetItem *item) { log->changed_from(item->row()); });
    connect(event_table, &QTableWidget::itemChanged, _saved_row_texts,
            [cache = _saved_row_texts](QTableWidgetItem *item) { cache->forget_row(item->row()); });
    connect(event_table, &QTableWidget::itemChanged, this, &MainWindow::event_item_changed);

    // The parts beyond the window, made on the loaded show before anything
    // goes live (a backup holds the show before the receiver and QLab
    // start).
    if (_hooks.install_parts)
        _hooks.install_parts(*this);
    else
        install_program_parts(*this);

    // Ticking the box arms the receiver and writes the first save.
    osc_armed_checkbox->setChecked(true);
    osc_receiver->set_armed(true);
    start_osc_receiver();
    apply_integration_settings();
    update_osc_visual_state();

    display_timer = new QTimer(this);
    connect(display_timer, &QTimer::timeout, this, &MainWindow::update_displays);
    display_timer->start(50);

    osc_health_timer = new QTimer(this);
    connect(osc_health_timer, &QTimer::timeout, this, &MainWindow::check_osc_health);
    osc_health_timer->start(1000);

    integration_refresh_timer = new QTimer(this);
    connect(integration_refresh_timer, &QTimer::timeout, this, &MainWindow::refresh_integrations);
    integration_refresh_timer->start(30000);

    // The parts that serve others (the web view, the feedback) start now.
    Q_EMIT started();
    update_displays();
}

MainWindow::~MainWindow()
{
    // The widgets outlive this body: QWidget's destructor hides the window
    // (the port field then reports finished editing) and deletes the table's
    // editors after the shortcuts. None of their signals may reach this
    // half-destroyed window.
    _closing = true;
    // The parts go first, the last made first (what was handed to the
    // history is written before it goes).
    for (auto part = _parts.rbegin(); part != _parts.rend(); ++part)
        delete part->data();
    _parts.clear();
    for (QObject *child : findChildren<QObject *>())
        QObject::disconnect(child, nullptr, this, nullptr);
    // A window destroyed without a close (a test, say) still lets go of its
    // receiver's socket and thread before the signals object goes.
    if (osc_receiver)
        osc_receiver->stop();
    osc_receiver.reset();
    osc_commands->discard();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    _closing = true;
    if (osc_health_timer)
        osc_health_timer->stop();
    if (integration_refresh_timer)
        integration_refresh_timer->stop();
    qlab_subscription->stop();
    if (const auto segment = running_segment()) {
        accumulated_seconds += *segment;
        total_playing_seconds += *segment;
    }
    timer_running = false;
    start_monotonic.reset();
    Q_EMIT closing();
    save_state();
    osc_receiver->stop();
    event->accept();
}

void MainWindow::adopt_part(QObject *part)
{
    _parts.emplace_back(part);
}

void MainWindow::add_widget(WindowPlace place, QWidget *widget)
{
    switch (place) {
    case WindowPlace::above_clocks:
        _above_clocks->addWidget(widget, 0);
        break;
    case WindowPlace::below_clocks:
        _below_clocks->addWidget(widget, 0);
        break;
    case WindowPlace::log_header:
        // Before the export button, each followed by a little room.
        _log_header->insertWidget(_log_header->count() - 1, widget);
        _log_header->insertSpacing(_log_header->count() - 1, 8);
        break;
    case WindowPlace::status_lines:
        _status_lines->addWidget(widget, 0, Qt::AlignRight);
        break;
    }
}

// The text comes from a mutable cache, which lets this const method renew it when the second
// changes.
QString MainWindow::wall_clock_now() const
{
    return _wall_clock_text.text(_clocks.wall_ms());
}

double MainWindow::wall_epoch_now() const
{
    return static_cast<double>(_clocks.wall_ms()) / 1000.0;
}

std::optional<double> MainWindow::running_segment() const
{
    // The namespace is spelled out to reach the free function; the bare name would find this
    // method again. The monotonic clock keeps the segment right when the system time is changed
    // during a show.
    return corvane::running_segment(timer_running, start_monotonic, _clocks.monotonic_seconds());
}

// The object name is what the style sheet can select by, so several buttons may share one. The
// height and size policy are defaults that a caller may override afterwards, as the export and
// preferences buttons do.
QPushButton *MainWindow::make_button(const QString &text, const QString &object_name,
                                     const std::function<void()> &callback)
{
    auto *button = new QPushButton(text, this);
    button->setObjectName(object_name);
    button->setMinimumHeight(38);
    button->setCursor(Qt::PointingHandCursor);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The callback is copied into the connection and may outlive the caller's argument. The window
    // is the context, so the destructor's disconnect covers these buttons too.
    connect(button, &QPushButton::clicked, this, [callback] { callback(); });
    return button;
}

void MainWindow::build_ui()
{
    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralWidget"));
    auto *root = new QVBoxLayout(central);
    root->setContentsMargins(18, 16, 18, 18);
    root->setSpacing(12);

    // Header: logo, centred title column, and a spacer as wide as the logo.
    auto *header = new QGridLayout();
    header->setContentsMargins(0, 0, 0, 0);
    header->setHorizontalSpacing(8);
    header->setVerticalSpacing(0);
    auto *logo = new QLabel(central);
    logo->setObjectName(QStringLiteral("brandLogo"));
    logo->setFixedSize(270, 66);
    logo->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto *logo_opacity = new QGraphicsOpacityEffect(logo);
    logo_opacity->setOpacity(0.75);
    logo->setGraphicsEffect(logo_opacity);
    if (const auto logo_path = find_logo_path()) {
        const QPixmap trimmed = load_trimmed_pixmap(*logo_path);
        if (!trimmed.isNull())
            logo->setPixmap(trimmed.scaled(260, 58, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    auto *titles = new QVBoxLayout();
    titles->setContentsMargins(0, 0, 0, 0);
    titles->setSpacing(1);
    const auto add_title = [&](const QString &text, const QString &name) {
        auto *label = new QLabel(text, central);
        label->setObjectName(name);
        label->setAlignment(Qt::AlignCenter);
        titles->addWidget(label);
    };
    add_title(QStringLiteral("Corvane"), QStringLiteral("appTitle"));
    add_title(QStringLiteral("OSC Show Timing"), QStringLiteral("appSubtitle"));
    add_title(QStringLiteral("By Hollinfold"), QStringLiteral("companyLabel"));
    auto *balance = new QWidget(central);
    balance->setFixedSize(270, 66);
    header->addWidget(logo, 0, 0);
    header->addLayout(titles, 0, 1);
    header->addWidget(balance, 0, 2);
    header->setColumnStretch(1, 1);
    root->addLayout(header, 0);
    _above_clocks = new QVBoxLayout();
    _above_clocks->setContentsMargins(0, 0, 0, 0);
    _above_clocks->setSpacing(0);
    root->addLayout(_above_clocks, 0);

    wall_clock =
        new DigitalClockPanel(QStringLiteral("WALL CLOCK"), QStringLiteral("SYSTEM TIME"), central);
    show_clock =
        new DigitalClockPanel(QStringLiteral("SHOW TIMER"), QStringLiteral("ELAPSED"), central);
    root->addWidget(wall_clock, 0);
    root->addWidget(show_clock, 0);
    _below_clocks = new QVBoxLayout();
    _below_clocks->setContentsMargins(0, 0, 0, 0);
    _below_clocks->setSpacing(8);
    root->addLayout(_below_clocks, 0);

    // Transport strip.
    auto *transport = new QFrame(central);
    transport->setObjectName(QStringLiteral("transportFrame"));
    transport_frame = transport;
    auto *transport_layout = new QHBoxLayout(transport);
    transport_layout->setContentsMargins(10, 10, 10, 10);
    transport_layout->setSpacing(8);
    start_button = make_button(QStringLiteral("START"), QStringLiteral("startButton"),
                               [this] { start_timer(); });
    stop_button =
        make_button(QStringLiteral("STOP"), QStringLiteral("stopButton"), [this] { stop_timer(); });
    mark_button = make_button(QStringLiteral("MARK"), QStringLiteral("markButton"),
                              [this] { drop_local_marker(); });
    reset_button = make_button(QStringLiteral("RESET"), QStringLiteral("secondaryButton"),
                               [this] { reset_timer(); });
    clear_button = make_button(QStringLiteral("CLEAR"), QStringLiteral("dangerButton"),
                               [this] { confirm_clear_show(); });
    transport_layout->addWidget(start_button, 2);
    transport_layout->addWidget(stop_button, 2);
    transport_layout->addWidget(mark_button, 2);
    transport_layout->addSpacing(6);
    transport_layout->addWidget(reset_button, 1);
    transport_layout->addWidget(clear_button, 1);
    root->addWidget(transport, 0);

    // Event log title row.
    _log_header = new QHBoxLayout();
    _log_header->setContentsMargins(0, 0, 0, 0);
    auto *section = new QLabel(QStringLiteral("EVENT LOG"), central);
    section->setObjectName(QStringLiteral("sectionTitle"));
    export_button = make_button(QStringLiteral("EXPORT CSV"), QStringLiteral("exportButton"),
                                [this] { export_event_log_csv(); });
    export_button->setMinimumHeight(28);
    export_button->setFixedWidth(104);
    _log_header->addWidget(section);
    _log_header->addStretch();
    _log_header->addWidget(export_button);
    root->addLayout(_log_header, 0);

    // Event table.
    event_table = new QTableWidget(0, 4, central);
    event_table->setObjectName(QStringLiteral("eventTable"));
    event_table->setHorizontalHeaderLabels({QStringLiteral("EVENT"), QStringLiteral("CLOCK TIME"),
                                            QStringLiteral("TIMER TIME"),
                                            QStringLiteral("SOURCE")});
    event_table->setEditTriggers(QAbstractItemView::DoubleClicked);
    event_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    event_table->setSelectionMode(QAbstractItemView::SingleSelection);
    event_table->setShowGrid(false);
    event_table->setAlternatingRowColors(true);
    event_table->verticalHeader()->setVisible(false);
    event_table->verticalHeader()->setDefaultSectionSize(30);
    QHeaderView *columns = event_table->horizontalHeader();
    columns->setHighlightSections(false);
    columns->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < 4; ++column)
        columns->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    // Fitting those columns looks at the rows in view and one more, not at
    // 1000 rows after every new row: their cells are clock texts and source
    // labels of the same few widths in every row, and the header's own text
    // is the widest.
    columns->setResizeContentsPrecision(1);
    auto *delegate = new EventItemDelegate(event_table);
    event_table->setItemDelegate(delegate);
    _event_log.emplace(event_table);
    root->addWidget(event_table, 1);

    // Control strip.
    auto *settings = new QFrame(central);
    settings->setObjectName(QStringLiteral("settingsFrame"));
    auto *settings_layout = new QVBoxLayout(settings);
    settings_layout->setContentsMargins(12, 10, 12, 10);
    settings_layout->setSpacing(9);

    auto *control_header = new QHBoxLayout();
    auto *control_title = new QLabel(QStringLiteral("CONTROL"), settings);
    control_title->setObjectName(QStringLiteral("sectionTitle"));
    preferences_button = make_button(QStringLiteral("PREFERENCES"), QStringLiteral("exportButton"),
                                     [this] { open_preferences(); });
    preferences_button->setMinimumHeight(28);
    preferences_button->setFixedWidth(104);
    auto *status_column = new QVBoxLayout();
    status_column->setContentsMargins(0, 0, 0, 0);
    status_column->setSpacing(1);
    osc_status_label = new QLabel(QString(), settings);
    osc_status_label->setObjectName(QStringLiteral("mutedText"));
    integration_status_label = new QLabel(QStringLiteral("CUE INPUTS • OFF"), settings);
    integration_status_label->setObjectName(QStringLiteral("mutedText"));
    status_column->addWidget(osc_status_label, 0, Qt::AlignLeft);
    status_column->addWidget(integration_status_label, 0, Qt::AlignRight);
    _status_lines = status_column;
    control_header->addWidget(control_title);
    control_header->addSpacing(8);
    control_header->addWidget(preferences_button);
    control_header->addStretch();
    control_header->addLayout(status_column);
    settings_layout->addLayout(control_header);

    auto *controls = new QGridLayout();
    controls->setHorizontalSpacing(12);
    osc_armed_checkbox = new QCheckBox(QStringLiteral("OSC ARMED"), settings);
    auto *port_label = new QLabel(QStringLiteral("RECEIVE PORT"), settings);
    port_label->setObjectName(QStringLiteral("fieldLabel"));
    osc_port_spinbox = new QSpinBox(settings);
    osc_port_spinbox->setObjectName(QStringLiteral("portSpinBox"));
    osc_port_spinbox->setRange(1, 65535);
    osc_port_spinbox->setValue(DEFAULT_OSC_PORT);
    osc_port_spinbox->setButtonSymbols(QAbstractSpinBox::NoButtons);
    osc_port_spinbox->setFixedWidth(86);
    always_on_top_checkbox = new QCheckBox(QStringLiteral("ALWAYS ON TOP"), settings);
    auto *opacity_label = new QLabel(QStringLiteral("OPACITY"), settings);
    opacity_label->setObjectName(QStringLiteral("fieldLabel"));
    opacity_slider = new QSlider(Qt::Horizontal, settings);
    opacity_slider->setRange(35, 100);
    opacity_slider->setValue(100);
    opacity_slider->setMinimumWidth(120);
    opacity_value_label = new QLabel(QStringLiteral("100%"), settings);
    opacity_value_label->setObjectName(QStringLiteral("valueLabel"));
    opacity_value_label->setFixedWidth(42);
    opacity_value_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    controls->addWidget(osc_armed_checkbox, 0, 0);
    controls->addWidget(port_label, 0, 1);
    controls->addWidget(osc_port_spinbox, 0, 2);
    controls->addWidget(always_on_top_checkbox, 0, 3);
    controls->addWidget(opacity_label, 0, 4);
    controls->addWidget(opacity_slider, 0, 5);
    controls->addWidget(opacity_value_label, 0, 6);
    controls->setColumnStretch(5, 1);
    settings_layout->addLayout(controls);
    root->addWidget(settings, 0);

    // Tooltips.
    start_button->setToolTip(
        QStringLiteral("Start or resume the show timer.\nShortcut: Space when stopped."));
    stop_button->setToolTip(
        QStringLiteral("Pause the show timer.\nShortcut: Escape while running."));
    mark_button->setToolTip(
        QStringLiteral("Add a marker at the current time.\nShortcut: Space while running."));
    reset_button->setToolTip(
        QStringLiteral("Stop and reset the visible stopwatch to 00:00:00.\nThe event log and "
                       "total show playing time are preserved."));
    clear_button->setToolTip(QStringLiteral(
        "Start a completely new show: clear the event log, timer totals, and marker numbering."));
    export_button->setToolTip(
        QStringLiteral("Create the event log CSV and save it, email it, or both."));
    event_table->setToolTip(QStringLiteral(
        "Double-click an Event name to rename it.\nBackspace deletes the selected event."));
    preferences_button->setToolTip(QStringLiteral("Configure QLab and ETC Eos cue inputs."));
    osc_armed_checkbox->setToolTip(
        QStringLiteral("Enable or disable processing of incoming OSC commands.\nCorvane always "
                       "starts armed when opened."));
    osc_port_spinbox->setToolTip(
        QStringLiteral("UDP port used to receive Corvane, QLab and Eos OSC.\nDefault: 53001."));
    always_on_top_checkbox->setToolTip(
        QStringLiteral("Keep the Corvane window above other application windows."));
    opacity_slider->setToolTip(QStringLiteral("Adjust Corvane window transparency."));

    setCentralWidget(central);

    // Connections, made after every initial value is in place.
    // Only Event cells are editable, so every editor is an Event editor.
    connect(delegate, &EventItemDelegate::editor_opened, this, [this] { event_editor_opened(); });
    connect(delegate, &QAbstractItemDelegate::closeEditor, this, [this] { event_editor_closed(); });
    // The table also closes an editor by itself (a new row takes the current
    // cell, the edited row is removed) without the delegate's signal; the
    // editor going away covers every case.
    connect(delegate, &EventItemDelegate::editor_destroyed, this,
            [this] { event_editor_closed(); });
    connect(osc_armed_checkbox, &QCheckBox::toggled, this, &MainWindow::osc_arm_changed);
    connect(osc_port_spinbox, &QSpinBox::editingFinished, this, &MainWindow::osc_port_changed);
    connect(always_on_top_checkbox, &QCheckBox::toggled, this, &MainWindow::always_on_top_changed);
    connect(opacity_slider, &QSlider::valueChanged, this, &MainWindow::opacity_changed);
}

void MainWindow::apply_styles()
{
    // Set on the window, the sheet reaches all its child widgets, which it can tell apart by the
    // object names given in build_ui.
    setStyleSheet(main_window_style_sheet());
}

// Runs for each step of a drag, and each step saves. Code that only needs the look, without a
// save, calls apply_opacity.
void MainWindow::opacity_changed(int value)
{
    apply_opacity(value);
    save_state();
}

void MainWindow::apply_opacity(int value)
{
    opacity_value_label->setText(QStringLiteral("%1%").arg(value));
    // Dividing by 100.0 keeps the fraction: 35 gives 0.35, where whole-number division would give
    // 0, an invisible window.
    setWindowOpacity(value / 100.0);
}

void MainWindow::always_on_top_changed(bool enabled)
{
    apply_always_on_top(enabled);
    save_state();
}

void MainWindow::apply_always_on_top(bool enabled)
{
    // Visibility and geometry are read first because changing the flag hides the window. A window
    // not yet shown stays hidden and simply carries the flag when it first appears.
    const bool shown = isVisible();
    const QRect remembered = geometry();
    setWindowFlag(Qt::WindowStaysOnTopHint, enabled);
    if (shown) {
        show();
        // Comes after show(), since the window may be placed anew when it reappears.
        setGeometry(remembered);
    }
}

QMessageBox::StandardButton MainWindow::show_message_box(QMessageBox::Icon icon,
                                                         const QString &title, const QString &text,
                                                         QMessageBox::StandardButtons buttons,
                                                         QMessageBox::StandardButton default_button,
                                                         const QString &details)
{
    return show_styled_message_box(this, icon, title, text, buttons, default_button, details);
}

} // namespace corvane
