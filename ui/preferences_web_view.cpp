// The preferences dialog's web view group: enable, port, which interfaces to
// listen on, and, while the view runs, the address to open and its QR code.

#include "ui/preferences_dialog.h"

#include "ui/qr_code.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace corvane {

namespace {

// The QR code's square: room for the address of any IPv4 host and port at
// four pixels a module.
constexpr int QR_CODE_SIDE = 164;

} // namespace

// Creates the widgets, loads them from _network.web_view and ends with a default status. It has to
// run after network_column is set, and before the feedback group to stand above it.
void PreferencesDialog::_build_web_view_group()
{
    web_view_group = new QGroupBox(QStringLiteral("Web view"), this);
    auto *layout = new QVBoxLayout(web_view_group);
    layout->setContentsMargins(10, 12, 10, 10);
    layout->setSpacing(6);
    // The switches on the left, the QR code beside them; the message and
    // the address below both, across the group.
    auto *top = new QHBoxLayout;
    top->setSpacing(10);

    auto *form = new QFormLayout;
    web_view_enabled = new QCheckBox(QStringLiteral("Enable web view"), web_view_group);
    web_view_enabled->setToolTip(
        QStringLiteral("Serve a read-only page with the wall clock, the show timer and the "
                       "last log rows to any browser on the show network."));
    web_view_port = new QSpinBox(web_view_group);
    web_view_port->setObjectName(QStringLiteral("webViewPort"));
    web_view_port->setRange(1, 65535);
    web_view_port->setButtonSymbols(QAbstractSpinBox::NoButtons);
    web_view_port->setToolTip(
        QStringLiteral("TCP port of the web view. Default: %1.").arg(DEFAULT_WEB_VIEW_PORT));
    web_view_all_interfaces = new QRadioButton(QStringLiteral("All interfaces"), web_view_group);
    web_view_all_interfaces->setToolTip(
        QStringLiteral("Other screens on the show network can open the view."));
    web_view_this_machine = new QRadioButton(QStringLiteral("This machine only"), web_view_group);
    web_view_this_machine->setToolTip(
        QStringLiteral("Only a browser on this computer can open the view."));
    // The exclusive group keeps the two choices from being on together. web_view_values() counts
    // on this: it reads just the first button and takes "off" to mean this machine only.
    auto *interfaces = new QButtonGroup(web_view_group);
    interfaces->addButton(web_view_all_interfaces);
    interfaces->addButton(web_view_this_machine);
    auto *listen_column = new QVBoxLayout;
    listen_column->setSpacing(6);
    listen_column->addWidget(web_view_all_interfaces);
    listen_column->addWidget(web_view_this_machine);
    form->addRow(QString(), web_view_enabled);
    form->addRow(QStringLiteral("Port"), web_view_port);
    form->addRow(QStringLiteral("Listen on"), listen_column);
    // The stretch gives the form the spare width, while the QR code beside it keeps its fixed
    // size.
    top->addLayout(form, 1);
    layout->addLayout(top);

    web_view_message = new QLabel(web_view_group);
    web_view_message->setObjectName(QStringLiteral("webViewMessage"));
    // The label also shows error texts of unknown length, so it wraps and doesn't push against the
    // dialog's fixed width.
    web_view_message->setWordWrap(true);
    web_view_address = new QLabel(web_view_group);
    web_view_address->setObjectName(QStringLiteral("webViewAddress"));
    web_view_address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    web_view_address->setAlignment(Qt::AlignCenter);
    web_view_qr_code = new QLabel(web_view_group);
    web_view_qr_code->setObjectName(QStringLiteral("webViewQrCode"));
    // The label keeps its size even when empty, so the group doesn't jump when the code appears or
    // goes. The dialog's height is measured once, usually before there is a code to show.
    web_view_qr_code->setFixedSize(QR_CODE_SIDE, QR_CODE_SIDE);
    web_view_qr_code->setAlignment(Qt::AlignCenter);
    web_view_qr_code->setToolTip(QStringLiteral("Point a phone's camera here to open the view."));
    top->addWidget(web_view_qr_code, 0, Qt::AlignTop);
    layout->addWidget(web_view_message);
    layout->addWidget(web_view_address);
    // Moves the group onto the second page; it becomes a child of that page.
    network_column->addWidget(web_view_group);

    const WebViewSettings &settings = _network.web_view;
    web_view_enabled->setChecked(settings.enabled);
    web_view_port->setValue(settings.port);
    (settings.all_interfaces ? web_view_all_interfaces : web_view_this_machine)->setChecked(true);
    // The port and the choice of interfaces mean nothing while the view is off. Their values stay,
    // and web_view_values() still returns them.
    const auto update_enabled = [this] {
        const bool enabled = web_view_enabled->isChecked();
        web_view_port->setEnabled(enabled);
        web_view_all_interfaces->setEnabled(enabled);
        web_view_this_machine->setEnabled(enabled);
    };
    connect(web_view_enabled, &QCheckBox::toggled, this, update_enabled);
    // The check box was loaded before the connection was made, so the first update is done by
    // hand.
    update_enabled();
    // Puts the message, the address and the code into a defined state until the owner reports the
    // real status.
    set_web_view_status(WebViewStatus{});
}

// The settings as entered, which may differ from what is running: the view's actual state arrives
// through set_web_view_status().
WebViewSettings PreferencesDialog::web_view_values() const
{
    WebViewSettings settings;
    settings.enabled = web_view_enabled->isChecked();
    settings.port = web_view_port->value();
    settings.all_interfaces = web_view_all_interfaces->isChecked();
    return settings;
}

// Can be called again whenever the state changes. Message, address and code are all set anew on
// each call, so nothing from an earlier state stays behind.
void PreferencesDialog::set_web_view_status(const WebViewStatus &status)
{
    using State = WebViewStatus::State;
    // The state alone is not enough: without an address there is nothing to show or to encode.
    const bool running = status.state == State::Running && !status.address.isEmpty();
    switch (status.state) {
    case State::Off:
        web_view_message->setText(QStringLiteral("The web view is off."));
        break;
    case State::Starting:
        // The port comes from the status and not from the spin box, which may hold a number that
        // has not been saved yet.
        web_view_message->setText(
            QStringLiteral("Starting the web view on port %1\u2026").arg(status.port));
        break;
    case State::Running:
        // Worded by the interfaces in the status, so the text fits the view that is running even
        // after the user has picked the other button.
        web_view_message->setText(
            status.all_interfaces
                ? QStringLiteral("Open this address on any screen of the show network:")
                : QStringLiteral("Open this address in a browser on this computer:"));
        break;
    case State::Failed:
        // Shown as received; the text comes from whoever reports the failure.
        web_view_message->setText(status.error);
        break;
    }
    web_view_message->setProperty("failed", status.state == State::Failed);
    // Emptied when the view isn't running, so an old address can't be copied.
    web_view_address->setText(running ? status.address : QString());
    // The image is made for the label's own side length, so it needs no scaling. In other states
    // the code is removed; after a change from running to failed, a phone would otherwise still
    // open the old address.
    if (running)
        web_view_qr_code->setPixmap(
            QPixmap::fromImage(qr_code_image(status.address, QR_CODE_SIDE)));
    else
        web_view_qr_code->clear();
}

} // namespace corvane
