#pragma once

// The preferences dialog: the QLab and Eos cue inputs, the running-only rule
// for cue markers and the mail recipients on its first page, the web view
// and the OSC feedback on the second, the countdowns on the third, the
// tracking backup on the fourth. Modeless;
// its values count only once Save has passed every check (the dialog then
// emits accepted).

#include "base/countdown_settings.h"
#include "base/network_settings.h"
#include "base/settings.h"
#include "base/tracking_settings.h"
#include "base/web_view_status.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTime>

#include <optional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTimeEdit;
class QVBoxLayout;

namespace corvane {

class PreferencesDialog : public QDialog
{
    Q_OBJECT
public:
    // `receive_port` is the main window's OSC receive port at the time of
    // opening; it is only named in the Eos tooltip.
    // `countdowns` and `curtain_time` are the countdowns' settings; the
    // curtain time is the one the show history uses too.
    explicit PreferencesDialog(const IntegrationSettings &settings, int receive_port,
                               QWidget *parent = nullptr, const NetworkSettings &network = {},
                               const CountdownSettings &countdowns = {},
                               const std::optional<QTime> &curtain_time = std::nullopt);

    // The settings as the widgets stand: IPs trimmed, recipients parsed.
    // Fields of a disabled input are returned with whatever they hold.
    IntegrationSettings values() const;
    // The web view and OSC feedback settings as the widgets stand.
    NetworkSettings network_values() const;
    // The web view group's settings as the widgets stand.
    WebViewSettings web_view_values() const;
    // Shows where the web view stands: its address and QR code while it
    // runs, why it could not start when it failed.
    void set_web_view_status(const WebViewStatus &status);
    // The countdowns' settings as the widgets stand (the calls as far as
    // they can be read; Save refuses a line that cannot).
    CountdownSettings countdown_values() const;
    // The scheduled curtain as the widgets stand: none when it is off.
    std::optional<QTime> curtain_time_value() const;
    // The tracking link's settings: shown, and as the widgets stand
    // (preferences_tracking.cpp).
    void set_tracking_settings(const TrackingSettings &settings);
    TrackingSettings tracking_values() const;

    int receive_port;
    QCheckBox *running_only = nullptr;
    QGroupBox *qlab_group = nullptr;
    QCheckBox *qlab_enabled = nullptr;
    QLineEdit *qlab_ip = nullptr;
    QSpinBox *qlab_port = nullptr;
    QGroupBox *eos_group = nullptr;
    QCheckBox *eos_enabled = nullptr;
    QLineEdit *eos_ip = nullptr;
    QCheckBox *eos_include_list = nullptr;
    QPlainTextEdit *email_distribution = nullptr;
    // The pages: "Cue inputs", "Web view and feedback", "Countdowns".
    QTabWidget *pages = nullptr;
    // The second page's column: the web view and OSC feedback groups.
    QVBoxLayout *network_column = nullptr;
    // The third page's column: the countdowns group
    // (preferences_countdowns.cpp).
    QVBoxLayout *countdown_column = nullptr;
    QGroupBox *countdown_group = nullptr;
    // The interval's length in minutes; 0 ("Off") switches it off.
    QSpinBox *interval_minutes = nullptr;
    QCheckBox *curtain_enabled = nullptr;
    QTimeEdit *curtain_time = nullptr;
    // The calls, one a line: minutes before the curtain, then the name.
    QPlainTextEdit *calls = nullptr;
    // The fourth page: the "Backup" group (preferences_tracking.cpp).
    QGroupBox *tracking_group = nullptr;
    QComboBox *tracking_role = nullptr;
    QLineEdit *tracking_main = nullptr;
    QCheckBox *tracking_serve = nullptr;
    // The pairing key, hidden until "Show" is ticked.
    QLineEdit *tracking_key = nullptr;
    QCheckBox *show_tracking_key = nullptr;
    QSpinBox *takeover_seconds = nullptr;
    // The OSC feedback group: on/off, the targets ("host:port" a line) and
    // the status line the main window keeps up to date.
    QGroupBox *feedback_group = nullptr;
    QCheckBox *feedback_enabled = nullptr;
    QPlainTextEdit *feedback_targets = nullptr;
    QLabel *feedback_status = nullptr;
    void set_feedback_status(const QString &text);
    // The web view group (preferences_web_view.cpp).
    QGroupBox *web_view_group = nullptr;
    QCheckBox *web_view_enabled = nullptr;
    QSpinBox *web_view_port = nullptr;
    QRadioButton *web_view_all_interfaces = nullptr;
    QRadioButton *web_view_this_machine = nullptr;
    QLabel *web_view_message = nullptr;
    QLabel *web_view_address = nullptr;
    QLabel *web_view_qr_code = nullptr;
    // The warning that waits for its OK, if any.
    QPointer<QMessageBox> warning_box;

private:
    // The network settings the dialog was opened with.
    NetworkSettings _network;
    // The countdowns' settings the dialog was opened with.
    CountdownSettings _countdowns;
    std::optional<QTime> _curtain_time;
    void _build_countdown_group();
    TrackingSettings _tracking;
    void _build_tracking_group(QVBoxLayout *column);
    void _update_tracking_state();
    // False, after a warning, when a backup names no main as host:port.
    bool _tracking_valid();
    // False, after a warning naming the first call line that cannot be read.
    bool _calls_valid();
    void _build();
    void _build_feedback_group();
    // False, after a warning naming the first bad target line, when the
    // feedback is on and a line is not "host:port".
    bool _feedback_targets_valid();
    void _build_web_view_group();
    void _load(const IntegrationSettings &settings);
    void _update_enabled_state();
    void _validate_and_accept();
    void _warn(const QString &title, const QString &text);
    void _apply_style();
};

} // namespace corvane
