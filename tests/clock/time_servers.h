#pragma once

// Time servers on loopback for the clock check's tests: Debian's chronyd
// serving its own clock (under faketime for a clock that is off by a known
// amount) without touching the system's, and a stand-in written here that
// answers each request as a test tells it (a good answer, garbage, a wrong
// mode or stratum, an answer from another port or address).
//
// chronyd runs as the child of `timeout -s KILL` in a session of its own:
// the whole group is killed when the fixture goes, and should the test
// program die first, timeout kills it when its lifetime is up (two minutes
// unless told).

#include "support/osc_wire.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QNetworkDatagram>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <unistd.h>

namespace corvane::test {

inline std::int64_t unix_now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

inline std::uint64_t ntp_now(double ahead_ms = 0)
{
    const std::int64_t ns = unix_now_ns() + std::int64_t(ahead_ms * 1e6);
    const std::int64_t s = ns / 1000000000LL;
    const std::int64_t rest = ns % 1000000000LL;
    return (std::uint64_t(s + 2208988800LL) << 32) | ((std::uint64_t(rest) << 32) / 1000000000ULL);
}

inline void put_u64(QByteArray &bytes, int at, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        bytes[at + i] = char((value >> (56 - 8 * i)) & 0xFF);
}

inline std::uint64_t get_u64(const QByteArray &bytes, int at)
{
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | std::uint8_t(bytes[at + i]);
    return value;
}

// A server's answer to `request` by the NTP packet layout, its clock
// `ahead_ms` ahead of ours.
inline QByteArray server_answer(const QByteArray &request, double ahead_ms, int mode = 4,
                                int stratum = 3, int leap = 0)
{
    QByteArray answer(48, '\0');
    answer[0] = char((leap << 6) | (4 << 3) | mode);
    answer[1] = char(stratum);
    answer[12] = 'T';
    answer[13] = 'E';
    answer[14] = 'S';
    answer[15] = 'T';
    const std::uint64_t now = ntp_now(ahead_ms);
    put_u64(answer, 16, now);
    put_u64(answer, 24, request.size() >= 48 ? get_u64(request, 40) : 0);
    put_u64(answer, 32, now);
    put_u64(answer, 40, now);
    return answer;
}

// One exchange measured by hand: the offset of the server's clock against
// ours (positive: the server is ahead), or none without an answer.
inline std::optional<double> probe_server(quint16 port, int wait_ms)
{
    QUdpSocket socket;
    if (!socket.bind(QHostAddress::LocalHost, 0))
        return std::nullopt;
    QByteArray request(48, '\0');
    request[0] = char(0x23);
    const std::uint64_t t1 = ntp_now();
    put_u64(request, 40, t1);
    socket.writeDatagram(request, QHostAddress::LocalHost, port);
    if (!socket.waitForReadyRead(wait_ms))
        return std::nullopt;
    const QNetworkDatagram answer = socket.receiveDatagram();
    const std::uint64_t t4 = ntp_now();
    if (answer.data().size() != 48 || get_u64(answer.data(), 24) != t1)
        return std::nullopt;
    const auto diff = [](std::uint64_t a, std::uint64_t b) {
        return double(std::int64_t(a - b)) / 4294967296.0 * 1000.0;
    };
    const std::uint64_t t2 = get_u64(answer.data(), 32);
    const std::uint64_t t3 = get_u64(answer.data(), 40);
    return (diff(t2, t1) + diff(t3, t4)) / 2;
}

// Whether any process of the group `group` is alive (not a zombie).
inline bool process_group_alive(pid_t group)
{
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        entry.toInt(&number);
        if (!number)
            continue;
        QFile stat(proc.filePath(entry + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // pid (comm) state ppid pgrp ...: the name may hold spaces.
        const qsizetype close = text.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() > 2 && fields[0] != "Z" && fields[0] != "X" &&
            fields[2].toLongLong() == group)
            return true;
    }
    return false;
}

class ChronyServer
{
public:
    ChronyServer() = default;
    ChronyServer(const ChronyServer &) = delete;
    ChronyServer &operator=(const ChronyServer &) = delete;
    ~ChronyServer() { stop(); }

    // Starts chronyd on a free port of 127.0.0.1, its clock `ahead` as
    // faketime writes it ("+2.5s") or the system's when empty, and waits
    // until it answers; it is killed after `lifetime_s` whatever happens.
    // False, with error(), when it cannot.
    bool start(const QString &ahead = QString(), int lifetime_s = 120)
    {
        const QString chronyd = find(QStringLiteral("chronyd"));
        const QString timeout = find(QStringLiteral("timeout"));
        const QString faketime = ahead.isEmpty() ? QString() : find(QStringLiteral("faketime"));
        if (chronyd.isEmpty() || timeout.isEmpty() || (!ahead.isEmpty() && faketime.isEmpty())) {
            _error = QStringLiteral("chronyd, timeout or faketime is missing "
                                    "(tools/deps.sh --tests installs chrony and faketime)");
            return false;
        }
        for (int attempt = 0; attempt < 3; ++attempt) {
            stop();
            _port = free_udp_port();
            if (!_write_config())
                return false;
            QStringList arguments{QStringLiteral("-s"), QStringLiteral("KILL"),
                                  QString::number(lifetime_s)};
            if (!ahead.isEmpty())
                arguments << faketime << QStringLiteral("-f") << ahead;
            // -x: never touch the system clock; -d: in the foreground, its
            // log on standard error.
            arguments << chronyd << QStringLiteral("-x") << QStringLiteral("-d");
            // As root it would hand its rights to the _chrony user, who may
            // not write here; as anyone else it needs leave to run at all.
            if (::getuid() == 0)
                arguments << QStringLiteral("-u") << QStringLiteral("root");
            else
                arguments << QStringLiteral("-U");
            arguments << QStringLiteral("-f") << _dir.filePath(QStringLiteral("chrony.conf"));
            _process.setProgram(timeout);
            _process.setArguments(arguments);
            _process.setProcessChannelMode(QProcess::MergedChannels);
            _process.setStandardOutputFile(_dir.filePath(QStringLiteral("chronyd.log")));
            _process.setChildProcessModifier([] { ::setsid(); });
            _process.start();
            if (!_process.waitForStarted(5000)) {
                _error = QStringLiteral("chronyd did not start: %1").arg(_process.errorString());
                return false;
            }
            _group = pid_t(_process.processId());
            QElapsedTimer waited;
            waited.start();
            while (waited.elapsed() < 8000 && _process.state() == QProcess::Running) {
                _served_offset_ms = probe_server(_port, 200);
                if (_served_offset_ms)
                    return true;
            }
        }
        _error = QStringLiteral("chronyd does not answer on port %1. Its log:\n%2")
                     .arg(_port)
                     .arg(QString::fromUtf8(log()));
        return false;
    }

    // Kills the whole group (timeout, faketime, chronyd) and waits until it
    // is gone.
    void stop()
    {
        if (_group <= 0)
            return;
        ::kill(-_group, SIGTERM);
        if (!_process.waitForFinished(3000)) {
            ::kill(-_group, SIGKILL);
            _process.waitForFinished(3000);
        }
        // faketime's child may outlive it for a moment.
        QElapsedTimer waited;
        waited.start();
        while (process_group_alive(_group) && waited.elapsed() < 5000) {
            ::kill(-_group, SIGKILL);
            QTest::qWait(20);
        }
        _stopped_group = _group;
        _group = 0;
    }

    quint16 port() const { return _port; }
    // What the first answer measured: the server's clock against ours.
    std::optional<double> served_offset_ms() const { return _served_offset_ms; }
    QString error() const { return _error; }
    pid_t last_group() const { return _stopped_group ? _stopped_group : _group; }
    QByteArray log() const
    {
        QFile file(_dir.filePath(QStringLiteral("chronyd.log")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    static QString find(const QString &name)
    {
        QString path = QStandardPaths::findExecutable(name);
        if (path.isEmpty())
            path = QStandardPaths::findExecutable(
                name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
        return path;
    }

    bool _write_config()
    {
        QFile conf(_dir.filePath(QStringLiteral("chrony.conf")));
        if (!conf.open(QIODevice::WriteOnly)) {
            _error = QStringLiteral("cannot write chrony.conf");
            return false;
        }
        const QString d = _dir.path();
        conf.write(QStringLiteral("port %1\n"
                                  "bindaddress 127.0.0.1\n"
                                  "local stratum 8\n"
                                  "allow 127.0.0.1\n"
                                  "driftfile %2/drift\n"
                                  "pidfile %2/chronyd.pid\n"
                                  "cmdport 0\n"
                                  "bindcmdaddress /\n")
                       .arg(_port)
                       .arg(d)
                       .toUtf8());
        return true;
    }

    QTemporaryDir _dir;
    QProcess _process;
    pid_t _group = 0;
    pid_t _stopped_group = 0;
    quint16 _port = 0;
    std::optional<double> _served_offset_ms;
    QString _error;
};

// A time server written here: each request is answered with what `answer`
// returns, each datagram from this server's port, another port, or another
// loopback address.
class StandInTimeServer : public QObject
{
public:
    enum class From { this_port, other_port, other_address };
    struct Reply
    {
        QByteArray bytes;
        From from = From::this_port;
    };
    using Answer = std::function<QList<Reply>(const QByteArray &request)>;

    explicit StandInTimeServer(Answer answer) : _answer(std::move(answer))
    {
        _socket.bind(QHostAddress::LocalHost, 0);
        _other_port.bind(QHostAddress::LocalHost, 0);
        _other_address.bind(QHostAddress(QStringLiteral("127.0.0.2")), _socket.localPort());
        QObject::connect(&_socket, &QUdpSocket::readyRead, this, [this] {
            while (_socket.hasPendingDatagrams()) {
                const QNetworkDatagram request = _socket.receiveDatagram();
                ++_requests;
                for (const Reply &reply : _answer(request.data())) {
                    QUdpSocket &from = reply.from == From::this_port    ? _socket
                                       : reply.from == From::other_port ? _other_port
                                                                        : _other_address;
                    from.writeDatagram(reply.bytes, request.senderAddress(),
                                       quint16(request.senderPort()));
                }
            }
        });
    }

    quint16 port() const { return _socket.localPort(); }
    int requests() const { return _requests; }

private:
    Answer _answer;
    QUdpSocket _socket;
    QUdpSocket _other_port;
    QUdpSocket _other_address;
    int _requests = 0;
};

} // namespace corvane::test
