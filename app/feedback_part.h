#pragma once

// The OSC feedback: what each change of the show tells the feedback targets
// and subscribers, the show the sender keeps for its full states, the answer
// to a peer's question and its subscriptions.

#include "base/network_settings.h"
#include "osc/feedback_messages.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace corvane {

class FeedbackSender;
class MainWindow;
class PreferencesDialog;
struct EventRecord;

class FeedbackPart : public QObject
{
    Q_OBJECT
public:
    explicit FeedbackPart(MainWindow &window);
    ~FeedbackPart() override;

    // Adds what another part gives the one-value addresses (its fields of
    // the values); asked at every change.
    void add_values(std::function<void(FeedbackValues &)> fill);
    // What another part gives changed: the values that changed go out.
    void values_changed();
    // Answers a peer's "/corvane/state" with the full state, to its own
    // address and port.
    void answer_state_request(const QString &sender_ip, int sender_port);
    // A peer's "/corvane/subscribe" and "/corvane/unsubscribe".
    void subscribe_request(const QString &sender_ip, int sender_port, int seconds);
    void unsubscribe_request(const QString &sender_ip, int sender_port);
    // The feedback's status line in the preferences dialog.
    QString feedback_status_text() const;
    // Starts, stops or reconfigures the sender after the settings changed.
    void apply_feedback_settings();

    // "feedback/..." in the settings file.
    FeedbackSettings settings;
    // Created when first needed: the feedback switched on, a question or a
    // subscription.
    std::unique_ptr<FeedbackSender> feedback_sender;

private:
    FeedbackSender &_feedback();
    FeedbackStopwatch _stopwatch() const;
    FeedbackRow _row(const EventRecord &record) const;
    FeedbackState _state();
    FeedbackShow _show();
    // Hands the sender the show as it stands and sends `messages` with the
    // one-value addresses that changed since the last time (a tick replaces
    // a tick still waiting). Nothing while there is no sender.
    void _post(FeedbackMessages messages, bool tick = false);
    void _stopwatch_changed();
    void _tick(double elapsed);
    void _new_row(const EventRecord &record);
    void _clock(const QString &clock_text);
    void _full_state();
    void _preferences_saved(PreferencesDialog *dialog);

    MainWindow &_window;
    std::vector<std::function<void(FeedbackValues &)>> _fills;
    // Targets are set: changes go out.
    bool _active = false;
    // The target lines of the settings that cannot be used (written by hand).
    QStringList _bad_lines;
    // The one-value addresses as last handed to the sender.
    FeedbackValues _values;
    // The log's last marker row, while _marker_known.
    std::optional<FeedbackRow> _marker;
    bool _marker_known = false;
};

} // namespace corvane
