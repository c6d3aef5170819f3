#pragma once

// The OSC receiver: one UDP port on all IPv4 interfaces, a worker thread that
// decodes the datagrams, and the signals that carry the recognised messages
// to the main thread.

#include "base/address_rate_limiter.h"
#include "base/clocks.h"
#include "base/settings.h"

#include <QObject>
#include <QString>
#include <QVariantList>

#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

namespace corvane {

// The receiver's signals. Created on the main thread; the worker emits them,
// so every connection to an object of the main thread is a queued one.
class OSCSignals : public QObject
{
    Q_OBJECT
public:
    explicit OSCSignals(QObject *parent = nullptr);

Q_SIGNALS:
    void start();
    void stop();
    void reset();
    void clear();
    // The message's arguments in order, typed as osc_argument_value() says.
    void mark(const QString &sender_ip, const QVariantList &arguments);
    void qlab_go(const QString &source_ip, const QString &cue_number);
    void eos_cue_fire(const QString &source_ip, const QString &cue_list, const QString &cue_id);
    // A peer asked for the full state ("/corvane/state"), to be answered at
    // the address and port it sent from. Only requests within
    // STATE_REQUEST_LIMIT are emitted.
    void state_request(const QString &sender_ip, int sender_port);
    // A peer subscribed to the feedback ("/corvane/subscribe"), or renewed
    // its subscription, for `seconds` (subscription_seconds()); the
    // feedback goes to the address and port it sent from. Subscriptions
    // count against STATE_REQUEST_LIMIT with the state requests.
    void subscribe(const QString &sender_ip, int sender_port, int seconds);
    // A peer ended its subscription ("/corvane/unsubscribe").
    void unsubscribe(const QString &sender_ip, int sender_port);
    // A peer set the message to the screens ("/corvane/message"), the text
    // as it came (screen_message_argument()); the empty text clears it.
    void message(const QString &sender_ip, const QString &text);
    // A peer told a tracking backup to take over ("/corvane/takeover"; any
    // arguments are ignored).
    void takeover(const QString &sender_ip);
    // A peer blacked every screen out ("/corvane/blackout 1") or brought
    // them back ("/corvane/blackout 0"), as blackout_argument() reads it.
    void blackout(const QString &sender_ip, bool on);
};

// How often one sender address may ask for the full state: five questions
// at once, then twenty a second. Every answer goes to whatever address the
// question names as its sender, so without a limit a forged sender could
// have Corvane flood a third party, or keep the window busy with answers.
// Requests over the limit are counted as unanswered and go no further. At
// most 256 addresses are followed at once, which also bounds what a flood
// from forged addresses gets in all (256 answers per twentieth of a second).
inline constexpr RateLimit STATE_REQUEST_LIMIT{20.0, 5, 256};

// How often one sender address may set the screens' message
// ("/corvane/message"): eight at once, then four a second. A message costs
// the window a new state for every screen; nobody types faster.
inline constexpr RateLimit MESSAGE_LIMIT{4.0, 8, 256};

// How often one sender address may give every other command ("/start",
// "/stop", "/reset", "/clear", "/mark", "/corvane/unsubscribe",
// "/corvane/takeover", QLab GO and Eos cue-fire messages): 500 at once (a
// burst the socket held while the receive thread waited for a core), then
// 120 a second, more than any show needs (a console firing "/mark" at 100 a
// second is never held back) and little enough that a flood from one device
// cannot keep the window from another's marker. More addresses are followed
// than for the state requests, so that a flood from many cannot crowd out
// the console.
inline constexpr RateLimit COMMAND_LIMIT{120.0, 500, 1024};

// One snapshot of the receiver's state and counters.
struct OSCDiagnostics
{
    bool running = false;                // the receive loop runs
    qint64 rx_count = 0;                 // messages handled, armed or not
    std::optional<double> last_rx_epoch; // wall-clock seconds of the latest one
    QString last_error;                  // empty while none was recorded
    qint64 error_count = 0;
    // "/corvane/state" and "/corvane/subscribe" over STATE_REQUEST_LIMIT
    qint64 unanswered_requests = 0;
    // Messages and commands over MESSAGE_LIMIT or COMMAND_LIMIT: counted,
    // then dropped on the receive thread (never queued for the window).
    qint64 rate_limited = 0;
};

// A start that failed. what() is the failure's own text; for a port that
// cannot be bound that is the reason alone (e.g. "port 53001 is already in
// use"), while the recorded error carries "Could not bind UDP <port>: " in
// front.
class OSCStartError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct OSCReceiverState;
struct OSCSession;

// Listens on one UDP port and turns "/start", "/stop", "/reset", "/clear",
// "/mark", "/corvane/state", "/corvane/subscribe", "/corvane/unsubscribe",
// "/corvane/message", "/corvane/takeover", "/corvane/blackout", QLab GO and Eos cue-fire messages
// into OSCSignals. All methods are for the main thread. The counters and the last error span every
// start and stop of the object.
class OSCReceiver
{
public:
    // Opens no socket and starts no thread. `signals` must outlive this
    // object; it is never touched once the destructor has returned. Each
    // message is stamped with `clocks.wall_ms`, and state requests are
    // limited by `clocks.monotonic_seconds`; both are called on the worker
    // thread.
    explicit OSCReceiver(OSCSignals *signals, int default_port = DEFAULT_OSC_PORT,
                         const Clocks &clocks = Clocks::system());
    ~OSCReceiver();
    OSCReceiver(const OSCReceiver &) = delete;
    OSCReceiver &operator=(const OSCReceiver &) = delete;

    // Stops any earlier start, then binds 0.0.0.0:<port> and starts the
    // worker thread "Corvane-OSC-<port>". A port that cannot be bound is
    // recorded as an error and thrown; the receiver then still ought to run
    // (should_be_running()) but is not alive.
    void start(int port);
    // Ends the receive loop, waits for the worker at most 2 s and closes the
    // socket (a worker that is still running closes it when it ends).
    void stop();
    // Whether messages emit signals; counted they are either way. The three
    // that change nothing of the show, "/corvane/state", "/corvane/subscribe"
    // and "/corvane/unsubscribe", are taken disarmed too, so a peer can still
    // hear that Corvane is there and that it is not armed.
    void set_armed(bool armed);
    // A start is in effect and its worker has not ended.
    bool is_alive() const;
    // true from start() until stop(), also when the bind failed or the loop died.
    bool should_be_running() const;
    OSCDiagnostics diagnostics() const;
    // The port of the latest start, else the default port.
    int port() const;

private:
    void _record_error(const QString &message);

    std::shared_ptr<OSCReceiverState> _state; // shared with every worker
    std::shared_ptr<OSCSession> server;       // the server of the current start
    std::unique_ptr<std::thread> thread;      // the worker of the current start
    int _port;
    bool _expected_running = false;
};

} // namespace corvane
