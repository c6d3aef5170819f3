#pragma once

// Keeps Corvane subscribed to the GO broadcasts of a QLab workspace: tells
// QLab where Corvane listens, keeps this UDP client alive in QLab's eyes and
// asks for GO events by cue number; withdraws all of it on stop. The manager
// only sends; QLab's GO events arrive at the OSC receiver.

#include "base/clocks.h"
#include "base/settings.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace corvane {

// One snapshot of the manager's fields, taken under its lock.
struct QLabDiagnostics
{
    bool active = false;
    QString ip;
    int port = DEFAULT_QLAB_PORT;
    int reply_port = DEFAULT_OSC_PORT;
    std::optional<double> last_refresh_epoch; // wall-clock seconds since the Unix epoch
    QString last_error;
    qint64 refresh_count = 0;
};

// The UDP client of a configuration could not be created (an unusable host
// address or port, or no socket to be had). what() is UTF-8 text.
class QLabConfigureError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Used on the main thread only. Every message of one configuration leaves
// from one UDP socket, so QLab sees a single client with a stable local port;
// a new configuration gets a new socket. The lock guards the fields and is
// never held while a message is sent.
class QLabSubscriptionManager
{
public:
    // Refresh times are read from `clocks.wall_ms`.
    explicit QLabSubscriptionManager(const Clocks &clocks = Clocks::system());
    // Forgets the client without sending anything; the owner calls stop()
    // first when the subscription is to be withdrawn.
    ~QLabSubscriptionManager();
    QLabSubscriptionManager(const QLabSubscriptionManager &) = delete;
    QLabSubscriptionManager &operator=(const QLabSubscriptionManager &) = delete;

    // Subscribes to QLab at `ip` (trimmed; a dotted-decimal IPv4 address) and
    // `port`, asking it to send to `reply_port`. The same values as the
    // active configuration only refresh; others withdraw the old subscription
    // first and open a new client. Throws QLabConfigureError only when the
    // client cannot be created; the manager is then inactive. A failed send
    // is never thrown: it shows in diagnostics().last_error.
    void configure(const QString &ip, int port, int reply_port);
    // Sends "/udpReplyPort" <reply_port>, "/udpKeepAlive" 1 and
    // "/listen/go/number". True when all three went out; false when inactive
    // (nothing sent) or when a send failed (the rest is not sent, the error is
    // kept and printed as one "[QLab] " line).
    bool refresh();
    // Sends "/ignore/go/number" and "/udpKeepAlive" 0 when active, ignoring a
    // failure, and forgets the client. Never throws.
    void stop();
    QLabDiagnostics diagnostics() const;

private:
    class Client;

    const std::function<qint64()> _wall_ms;
    mutable std::mutex _lock;
    std::shared_ptr<Client> client; // set exactly while active
    QString ip;
    int port = DEFAULT_QLAB_PORT;
    int reply_port = DEFAULT_OSC_PORT;
    bool active = false;
    std::optional<double> last_refresh_epoch;
    QString last_error;
    qint64 refresh_count = 0;
};

} // namespace corvane
