/*
 * Asks the time servers in rounds on a worker thread and passes each round's result to the owner's
 * thread. ClockCheck creates and ends the thread and reaches the worker by posted calls; the
 * worker answers by signal and keeps a probe for each server. A probe goes through _resolve, _send
 * and _read to _close, and the last one to close lets _finish_round_if_done report and start the
 * timer for the next round. Sockets and timers belong to the worker's thread, so begin() and end()
 * have to run there.
 */
#include "clock/clock_check.h"

#include "clock/sntp.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace corvane {

namespace {

// The wall clock rather than a steady one: it is the clock being compared with the servers'.
std::int64_t system_now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::int64_t system_now_ms()
{
    return system_now_ns() / 1000000;
}

bool same_address(const QHostAddress &a, const QHostAddress &b)
{
    return a.isEqual(b, QHostAddress::ConvertV4MappedToIPv4);
}

} // namespace

// Everything on the check's thread: a socket and a timer for each server.
class ClockWorker : public QObject
{
    Q_OBJECT
public:
    explicit ClockWorker(ClockCheckOptions options) : _options(std::move(options)) {}

    // Runs once for each worker, after the move to the thread, so that the timers are made on the
    // thread that serves them.
    void begin()
    {
        _round = new QTimer(this);
        _round->setSingleShot(true);
        connect(_round, &QTimer::timeout, this, &ClockWorker::_begin_round);
        for (const ClockServer &server : _options.servers) {
            auto probe = std::make_unique<Probe>();
            probe->server = server;
            probe->timeout = new QTimer(this);
            probe->timeout->setSingleShot(true);
            // The pointer stays good while _probes grows, because the vector moves the owning
            // pointers and not the probes; it ends with end().
            Probe *raw = probe.get();
            connect(probe->timeout, &QTimer::timeout, this, [this, raw] { _give_up(*raw); });
            _probes.push_back(std::move(probe));
        }
        _begin_round();
    }

    // Before the thread ends: nothing of this is left to run.
    void end()
    {
        // A look-up answered after this finds another generation and leaves the deleted probes
        // alone.
        ++_generation;
        // Deleted here because the worker itself is deleted later from the owner's thread, where
        // its sockets and timers must not be touched.
        for (const auto &probe : _probes) {
            delete probe->socket;
            delete probe->timeout;
        }
        _probes.clear();
        delete _round;
        _round = nullptr;
    }

Q_SIGNALS:
    void checked(const corvane::ClockResult &result);

private:
    // The filter, the address, the refusal and the answer time last from round to round; the other
    // progress is reset by _begin_round.
    struct Probe
    {
        ClockServer server;
        QUdpSocket *socket = nullptr;
        QTimer *timeout = nullptr;
        SampleFilter filter;
        QHostAddress address;
        NtpTimestamp sent = 0;
        // True from a sent request until its answer is accepted or the probe closes; datagrams
        // read at other times are dropped.
        bool waiting = false;
        // Answers this round (none: it has not answered).
        int exchanges = 0;
        bool done = true;
        // Said "DENY" or "RSTR": not asked again until the check starts anew.
        bool refused = false;
        std::int64_t answered_ms = 0;
    };

    void _begin_round()
    {
        ++_generation;
        // All probes are reopened before any is asked: a send that fails closes its probe at once,
        // and probes still marked done from the last round would let this one finish early.
        for (const auto &probe : _probes) {
            probe->exchanges = 0;
            probe->done = false;
            probe->waiting = false;
        }
        for (const auto &probe : _probes) {
            if (probe->refused)
                probe->done = true;
            else
                _resolve(*probe);
        }
        // With no servers, or with all refused, no _close comes to finish the round. If the round
        // has already finished, the running timer makes this call do nothing.
        _finish_round_if_done();
    }

    void _resolve(Probe &probe)
    {
        // A host name gives a null address here and goes on to the look-up.
        const QHostAddress literal(probe.server.host);
        if (!literal.isNull()) {
            probe.address = literal;
            _send(probe);
            return;
        }
        // The look-up runs on Qt's own threads; the answer comes back here.
        probe.timeout->start(2 * _options.timeout_ms);
        const quint64 generation = _generation;
        Probe *raw = &probe;
        QHostInfo::lookupHost(probe.server.host, this,
                              [this, raw, generation](const QHostInfo &info) {
                                  // The generation is tested first, since the probe may be gone
                                  // when it differs. A probe given up during the look-up is done,
                                  // so its late answer is dropped too.
                                  if (generation == _generation && !raw->done)
                                      _resolved(*raw, info);
                              });
    }

    void _resolved(Probe &probe, const QHostInfo &info)
    {
        probe.timeout->stop();
        const QList<QHostAddress> found = info.addresses();
        if (info.error() != QHostInfo::NoError || found.isEmpty()) {
            _close(probe);
            return;
        }
        // The first IPv4 address wins; without one, the first address of the list is used.
        QHostAddress chosen = found.front();
        for (const QHostAddress &address : found) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol) {
                chosen = address;
                break;
            }
        }
        // Another machine under the same name: its own samples.
        if (chosen != probe.address)
            probe.filter.clear();
        probe.address = chosen;
        _send(probe);
    }

    void _ensure_socket(Probe &probe)
    {
        // The socket is kept from request to request and replaced only when its bound family does
        // not match the address.
        const bool v6 = probe.address.protocol() == QAbstractSocket::IPv6Protocol;
        if (probe.socket &&
            probe.socket->localAddress().protocol() ==
                (v6 ? QAbstractSocket::IPv6Protocol : QAbstractSocket::IPv4Protocol))
            return;
        delete probe.socket;
        probe.socket = new QUdpSocket(this);
        Probe *raw = &probe;
        connect(probe.socket, &QUdpSocket::readyRead, this, [this, raw] { _read(*raw); });
        probe.socket->bind(v6 ? QHostAddress::AnyIPv6 : QHostAddress::AnyIPv4, 0);
    }

    void _send(Probe &probe)
    {
        _ensure_socket(probe);
        // Stamped once the socket is ready, so that setting it up does not count as network delay.
        probe.sent = ntp_from_unix_ns(system_now_ns());
        const QByteArray request = build_sntp_request(probe.sent);
        // A request that could not be sent whole ends the probe's round now instead of after the
        // timeout.
        if (probe.socket->writeDatagram(request, probe.address, quint16(probe.server.port)) !=
            request.size()) {
            _close(probe);
            return;
        }
        probe.waiting = true;
        probe.timeout->start(_options.timeout_ms);
    }

    void _read(Probe &probe)
    {
        while (probe.socket && probe.socket->hasPendingDatagrams()) {
            // One byte more than a packet, so that a longer datagram is not cut down to the valid
            // size.
            const QNetworkDatagram datagram = probe.socket->receiveDatagram(SNTP_PACKET_SIZE + 1);
            // Taken before any checking, so that parsing does not add to the measured delay.
            const NtpTimestamp arrived = ntp_from_unix_ns(system_now_ns());
            // Skipping a stray datagram leaves the timeout running for the real answer.
            if (!probe.waiting || !same_address(datagram.senderAddress(), probe.address) ||
                datagram.senderPort() != probe.server.port)
                continue;
            const SntpParse parsed = parse_sntp_answer(datagram.data(), probe.sent);
            if (parsed.kiss) {
                // The server asks to be left alone: not again this round,
                // and after "DENY" or "RSTR" not again at all.
                if (*parsed.kiss == QLatin1String("DENY") || *parsed.kiss == QLatin1String("RSTR"))
                    probe.refused = true;
                _close(probe);
                continue;
            }
            if (!parsed.answer)
                continue;
            // The four times of an exchange: our sending, the server's receiving and sending, our
            // receiving.
            probe.filter.add(
                sntp_sample(probe.sent, parsed.answer->receive, parsed.answer->transmit, arrived));
            probe.answered_ms = system_now_ms();
            probe.waiting = false;
            probe.timeout->stop();
            // With 4 exchanges, answers 1 to 3 each send the next request and the fourth closes
            // the probe.
            if (++probe.exchanges < _options.exchanges)
                _send(probe);
            else
                _close(probe);
        }
    }

    // No answer in time: the server is not asked again this round.
    void _give_up(Probe &probe)
    {
        // Answers already counted this round are kept, so a server that falls silent after two can
        // still give the offset.
        if (!probe.done)
            _close(probe);
    }

    // The common end of a probe's round, whether by success, failure or timeout.
    void _close(Probe &probe)
    {
        probe.waiting = false;
        probe.done = true;
        probe.timeout->stop();
        _finish_round_if_done();
    }

    void _finish_round_if_done()
    {
        for (const auto &probe : _probes) {
            if (!probe->done)
                return;
        }
        // A running timer means this round has been reported; a null one means end() has run.
        if (!_round || _round->isActive())
            return;
        // Probes are in the settings' order, so the first usable one is taken; the loop goes on
        // only to bring _last_answer_ms up to date.
        std::optional<ServerMeasurement> measured;
        for (const auto &probe : _probes) {
            if (probe->exchanges == 0) {
                // A server silent a whole round starts afresh when it is back.
                probe->filter.clear();
                continue;
            }
            _last_answer_ms = std::max(_last_answer_ms.value_or(0), probe->answered_ms);
            if (measured)
                continue;
            const auto filtered = probe->filter.filtered();
            if (!filtered)
                continue;
            measured = ServerMeasurement{probe->server.text(), *filtered, probe->answered_ms};
        }
        const KernelClock kernel = _options.kernel ? _options.kernel() : KernelClock{};
        ClockResult result = clock_result(measured, kernel, _options.tolerance_ms, system_now_ms());
        // Without a measurement the result has no answer time, so the last known one is filled in.
        if (!result.answered_ms)
            result.answered_ms = _last_answer_ms;
        _round->start(_options.interval_ms);
        Q_EMIT checked(result);
    }

    ClockCheckOptions _options;
    std::vector<std::unique_ptr<Probe>> _probes;
    QTimer *_round = nullptr;
    // When any server last answered, over all rounds.
    std::optional<std::int64_t> _last_answer_ms;
    // Counts rounds, so a late look-up of an earlier round is dropped.
    quint64 _generation = 0;
};

ClockCheck::ClockCheck(ClockCheckOptions options, QObject *parent)
    : QObject(parent), _options(std::move(options))
{
    // The result crosses threads in a queued signal, which needs its type registered.
    qRegisterMetaType<ClockResult>();
}

ClockCheck::~ClockCheck()
{
    _stop_thread();
}

// Also restarts: a new worker begins with empty filters and no refusals.
void ClockCheck::start()
{
    _stop_thread();
    _thread = new QThread(this);
    _thread->setObjectName(QStringLiteral("Corvane-Clock"));
    _worker = new ClockWorker(_options);
    _worker->moveToThread(_thread);
    connect(_worker, &ClockWorker::checked, this, [this](const ClockResult &result) {
        // A result posted before the stop can still arrive after it.
        if (!_running)
            return;
        _latest = result;
        Q_EMIT checked(result);
    });
    _running = true;
    _thread->start();
    // Posted, so that it runs in the new thread's event loop.
    QMetaObject::invokeMethod(_worker, &ClockWorker::begin, Qt::QueuedConnection);
}

void ClockCheck::stop()
{
    _stop_thread();
}

// Must not be called from the check's own thread: the blocking call would wait for itself. Without
// a thread it only clears _running.
void ClockCheck::_stop_thread()
{
    _running = false;
    if (!_thread)
        return;
    // The sockets and timers go on their own thread, then the thread ends.
    QMetaObject::invokeMethod(_worker, &ClockWorker::end, Qt::BlockingQueuedConnection);
    _thread->quit();
    _thread->wait();
    // Deleting from here is allowed only because wait() has seen the thread finish.
    delete _worker;
    _worker = nullptr;
    delete _thread;
    _thread = nullptr;
}

} // namespace corvane

#include "clock_check.moc"
