#pragma once

// The operator's controls of every screen: the message shown over the
// clocks (typed, sent with Enter or SEND, taken off with CLEAR) and the
// blackout switch. The window decides what is shown; this row only asks.

#include <QString>
#include <QWidget>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace corvane {

class ScreenControls : public QWidget
{
    Q_OBJECT
public:
    explicit ScreenControls(QWidget *parent = nullptr);

    // The message the screens show now (empty: none): the field shows it
    // and is marked as live until the operator edits it.
    void show_live_message(const QString &text);
    // The blackout switch, set without asking again.
    void show_blackout(bool on);
    // Puts the keyboard in the field with its text selected.
    void focus_message();
    // Whether the field holds what the screens show.
    bool message_is_live() const;

    QLineEdit *message_field = nullptr;
    QPushButton *send_button = nullptr;
    QPushButton *clear_button = nullptr;
    QCheckBox *blackout_checkbox = nullptr;

Q_SIGNALS:
    // SEND or Enter: the field's text as typed (the window cleans it).
    void message_sent(const QString &text);
    // CLEAR: no message.
    void message_cleared();
    void blackout_changed(bool on);

private:
    void _mark_live(bool live);
    QString _live;
};

} // namespace corvane
