#pragma once

// The preferences dialog: the QLab and Eos cue inputs, the running-only rule
// for cue markers and the mail recipients. Modeless; its values count only
// once Save has passed every check (the dialog then emits accepted).

#include "base/network_settings.h"
#include "base/settings.h"
#include "base/web_view_status.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;
class QSpinBox;
class QVBoxLayout;

namespace corvane {

// The width of each group in the web view and OSC feedback column beside the
// cue inputs.
inline constexpr int NETWORK_COLUMN_WIDTH = 340;

class PreferencesDialog : public QDialog
{
    Q_OBJECT
public:
    // `receive_port` is the main window's OSC receive port at the time of
    // opening; it is only named in the Eos tooltip.
    explicit PreferencesDialog(const IntegrationSettings &settings, int receive_port,
                               QWidget *parent = nullptr, const NetworkSettings &network = {});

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
    // The column of the web view and OSC feedback groups (each group is
    // NETWORK_COLUMN_WIDTH wide).
    QVBoxLayout *network_column = nullptr;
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
    void _build();
    void _build_web_view_group();
    void _load(const IntegrationSettings &settings);
    void _update_enabled_state();
    void _validate_and_accept();
    void _warn(const QString &title, const QString &text);
    void _apply_style();
};

} // namespace corvane
