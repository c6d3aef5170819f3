// The QLab subscription against a stand-in QLab: a plain UDP socket on
// 127.0.0.1 that decodes every datagram reaching it and notes the port it
// came from. Everything goes over real UDP on loopback.

#include "osc/integrations.h"

#include "support/stand_in_qlab.h"
#include "support/stdout_capture.h"
#include "support/test_env.h"

#include <QDateTime>
#include <QHostAddress>
#include <QUdpSocket>
#include <QtTest/QtTest>

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using corvane::QLabConfigureError;
using corvane::QLabDiagnostics;
using corvane::QLabSubscriptionManager;

namespace {

using namespace corvane::test;
using Received = StandInQLab::Received;

// Runs configure and returns the text of the QLabConfigureError it threw, or
// an empty text when it threw nothing.
QString configure_error(QLabSubscriptionManager &manager, const QString &ip, int port,
                        int reply_port)
{
    // Other exception types pass through and fail the test. Since an empty text stands for
    // success, callers that expect a failure check that the text is not empty.
    try {
        manager.configure(ip, port, reply_port);
    } catch (const QLabConfigureError &error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

// The wording of strerror depends on the C library and the locale, so expected messages are built
// from the same call and not spelled out in the tests.
QString system_text(int error_number)
{
    return QString::fromLocal8Bit(std::strerror(error_number));
}

// Makes the kernel refuse the next send of the manager's client and let the
// ones after it through. The client's socket, found by its local port, is
// swapped in the descriptor table for a UDP socket that holds a pending
// "connection refused" (an earlier datagram of its own hit a closed port):
// the next send on it fails with ECONNREFUSED and clears the error, later
// sends go out from its own port. The client's socket comes back when this
// object goes, unless the manager has closed the descriptor by then.
class RefusingSocketSwap
{
public:
    // Each early return leaves _saved_fd at -1. in_place() then reports false and the destructor
    // has nothing to undo, so a test must check in_place() before it relies on the refusal.
    explicit RefusingSocketSwap(quint16 client_port)
    {
        _target_fd = find_udp_socket(client_port);
        if (_target_fd < 0)
            return;
        const int refusing = refusing_socket();
        if (refusing < 0)
            return;
        struct stat info
        {
        };
        ::fstat(refusing, &info);
        // The inode identifies the refusing socket whatever descriptor number refers to it, which
        // lets the destructor recognise it later.
        _refusing_inode = info.st_ino;
        // The client's socket is kept open under a second number first, because dup2 closes
        // whatever the target number referred to. Without this copy the socket and its local port
        // would be lost. The refusing socket's first number can be closed afterwards, as the
        // target number keeps it open.
        _saved_fd = ::fcntl(_target_fd, F_DUPFD_CLOEXEC, 0);
        if (_saved_fd >= 0)
            ::dup2(refusing, _target_fd);
        ::close(refusing);
    }
    ~RefusingSocketSwap()
    {
        if (_saved_fd < 0)
            return;
        struct stat info
        {
        };
        // The manager may have closed the descriptor meanwhile, and the number may even have been
        // given to something else. The socket is put back only if the number still refers to the
        // refusing socket; otherwise dup2 would overwrite an unrelated file or reopen a client the
        // manager has dropped.
        if (::fstat(_target_fd, &info) == 0 && info.st_ino == _refusing_inode)
            ::dup2(_saved_fd, _target_fd);
        ::close(_saved_fd);
    }
    // A copy would restore and close the same descriptors a second time.
    RefusingSocketSwap(const RefusingSocketSwap &) = delete;
    RefusingSocketSwap &operator=(const RefusingSocketSwap &) = delete;

    bool in_place() const { return _saved_fd >= 0; }

private:
    // Tries the descriptor numbers one by one. Closed numbers and files that are not sockets
    // simply fail getsockname, so gaps in the table do no harm. Returns -1 when none of the first
    // 4096 matches.
    static int find_udp_socket(quint16 port)
    {
        for (int fd = 0; fd < 4096; ++fd) {
            sockaddr_in address{};
            // Both lengths are read and overwritten by the calls, so they are set afresh on each
            // pass.
            socklen_t length = sizeof address;
            int type = 0;
            socklen_t type_length = sizeof type;
            // The port is stored in network order and has to be converted before the comparison.
            // The type check matters because a TCP socket may hold the same port number as a UDP
            // one.
            if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0 &&
                address.sin_family == AF_INET && ntohs(address.sin_port) == port &&
                ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_length) == 0 &&
                type == SOCK_DGRAM)
                return fd;
        }
        return -1;
    }

    // A UDP socket whose last datagram went to a closed port on 127.0.0.1,
    // once the kernel has recorded the refusal (poll reports POLLERR).
    static int refusing_socket()
    {
        sockaddr_in closed{};
        closed.sin_family = AF_INET;
        closed.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof closed;
        // To find a port nobody listens on, a probe binds to port 0, which makes the kernel choose
        // a free one. getsockname then writes that port into the address, and closing the probe
        // leaves it unused.
        const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ::bind(probe, reinterpret_cast<const sockaddr *>(&closed), sizeof closed);
        ::getsockname(probe, reinterpret_cast<sockaddr *>(&closed), &length);
        ::close(probe);

        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        // No events are asked for, since poll reports POLLERR regardless.
        pollfd waiting{fd, 0, 0};
        // The connect is essential: by default Linux reports a refused datagram only on a
        // connected UDP socket. The refusal arrives after send has returned, so poll waits up to
        // five seconds for it. Polling does not clear the error, which stays pending for the
        // manager's next send.
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&closed), sizeof closed) != 0 ||
            ::send(fd, "x", 1, 0) != 1 || ::poll(&waiting, 1, 5000) != 1 ||
            (waiting.revents & POLLERR) == 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    int _target_fd = -1;
    // Doubles as the success flag: it is set only once the client's socket has been duplicated.
    int _saved_fd = -1;
    ino_t _refusing_inode = 0;
};

// Lowers the soft limit on open files to the lowest free descriptor, so the
// next socket the process asks for is refused with EMFILE. Restored when
// this object goes.
class NoFreeDescriptors
{
public:
    // in_force() stays false if a step fails, and the limit is then left as it was.
    NoFreeDescriptors()
    {
        if (::getrlimit(RLIMIT_NOFILE, &_saved) != 0)
            return;
        // With a minimum of 0, this returns the lowest free number, which is closed again at once.
        // If 0 to 9 are in use it yields 10, and a soft limit of 10 allows just 0 to 9, so the
        // next socket has no number left.
        const int lowest_free = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
        if (lowest_free < 0)
            return;
        ::close(lowest_free);
        // Copying the saved limits keeps the hard limit unchanged. Lowering that too would prevent
        // an unprivileged process from raising the soft limit again.
        rlimit lowered = _saved;
        lowered.rlim_cur = static_cast<rlim_t>(lowest_free);
        _lowered = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~NoFreeDescriptors()
    {
        if (_lowered)
            ::setrlimit(RLIMIT_NOFILE, &_saved);
    }
    NoFreeDescriptors(const NoFreeDescriptors &) = delete;
    NoFreeDescriptors &operator=(const NoFreeDescriptors &) = delete;

    bool in_force() const { return _lowered; }

private:
    rlimit _saved{};
    bool _lowered = false;
};

// What `action` writes to standard output. Checks belong after it, outside
// the capture, so that a failing check's message is not swallowed.
template <typename Action> QString printed_by(Action &&action)
{
    corvane::test::StdoutCapture output;
    // The action's own results do not come back through this function, so callers store them in
    // variables captured by reference and check those afterwards.
    action();
    return output.finish();
}

// Seconds with a millisecond fraction, the unit in which last_refresh_epoch is compared.
double now_epoch()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

const QString LOCALHOST = QStringLiteral("127.0.0.1");

// A manager subscribed to a stand-in QLab on 127.0.0.1, reply port 53001.
struct Subscription
{
    // Members are destroyed in reverse order, so the manager goes first, while this socket is
    // still listening.
    StandInQLab qlab;
    QLabSubscriptionManager manager;
    QList<Received> subscribed; // the first refresh as it arrived

    // True once the first refresh has arrived whole from one client.
    bool start()
    {
        if (!qlab.listen())
            return false;
        manager.configure(LOCALHOST, qlab.port(), 53001);
        // configure itself sends the first refresh, so three messages are due without a call to
        // refresh(). Taking them here leaves the socket empty for what the test does next.
        subscribed = qlab.receive(3);
        return messages_of(subscribed) == subscribe_messages(53001) &&
               ports_of(subscribed).size() == 1;
    }
    // value(0) gives a default entry when nothing was received, where at(0) would fail. The port
    // is what RefusingSocketSwap uses to find the client's socket.
    quint16 client_port() const { return subscribed.value(0).sender_port; }
};

} // namespace

class QLabSubscriptionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void configureSubscribes_data();
    void configureSubscribes();
    void sameConfigurationOnlyRefreshes_data();
    void sameConfigurationOnlyRefreshes();
    void changedConfigurationMovesToNewClient_data();
    void changedConfigurationMovesToNewClient();
    void stopWithdrawsOnce();
    void inactiveManagerSendsNothing_data();
    void inactiveManagerSendsNothing();
    void destructionSendsNothing();
    void unusableAddressIsRefused_data();
    void unusableAddressIsRefused();
    void portRangeEndsAreAccepted_data();
    void portRangeEndsAreAccepted();
    void clientWithoutSocketIsRefused();
    void failedSendEndsRefreshUntilNextCompleteOne();
    void heldRefreshErrorOutlivesFailedConfigureOnly();
    void failedWithdrawalLeavesNoTrace();
};

void QLabSubscriptionTest::configureSubscribes_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("reply_port");
    QTest::newRow("plain address") << LOCALHOST << 53001;
    QTest::newRow("blanks around") << QStringLiteral("  127.0.0.1 ") << 53001;
    QTest::newRow("tab and newline") << QStringLiteral("\t127.0.0.1\n") << 53001;
    QTest::newRow("highest reply port") << LOCALHOST << 65535;
}

// configure sends one refresh and the explicit refresh() another, hence two batches of three
// messages and a count of 2. Both must come from the same port, which shows that the client is
// kept between refreshes.
void QLabSubscriptionTest::configureSubscribes()
{
    QFETCH(QString, host);
    QFETCH(int, reply_port);
    StandInQLab qlab;
    QVERIFY(qlab.listen());
    QLabSubscriptionManager manager;

    const double before = now_epoch();
    bool refreshed = false;
    QCOMPARE(printed_by([&] {
                 manager.configure(host, qlab.port(), reply_port);
                 refreshed = manager.refresh();
             }),
             QString());
    QVERIFY(refreshed);
    const QList<Received> first = qlab.receive(3);
    QCOMPARE(messages_of(first), subscribe_messages(reply_port));
    QCOMPARE(ports_of(first).size(), 1);
    const QList<Received> second = qlab.receive(3);
    QCOMPARE(messages_of(second), subscribe_messages(reply_port));
    QCOMPARE(ports_of(second), ports_of(first));

    const QLabDiagnostics diagnostics = manager.diagnostics();
    QVERIFY(diagnostics.active);
    // The stored address is the trimmed one, so the rows with blanks expect the plain address as
    // well.
    QCOMPARE(diagnostics.ip, LOCALHOST);
    QCOMPARE(diagnostics.port, qlab.port());
    QCOMPARE(diagnostics.reply_port, reply_port);
    QCOMPARE(diagnostics.refresh_count, 2);
    QCOMPARE(diagnostics.last_error, QString());
    QVERIFY(diagnostics.last_refresh_epoch.has_value());
    // A second of slack on either side allows for small differences between the two clock
    // readings.
    QVERIFY(*diagnostics.last_refresh_epoch >= before - 1.0);
    QVERIFY(*diagnostics.last_refresh_epoch <= now_epoch() + 1.0);
}

// The padded rows require the addresses to be compared after trimming, whichever of the two calls
// has the blanks.
void QLabSubscriptionTest::sameConfigurationOnlyRefreshes_data()
{
    QTest::addColumn<QString>("first_host");
    QTest::addColumn<QString>("second_host");
    QTest::newRow("same text") << LOCALHOST << LOCALHOST;
    QTest::newRow("blanks only the first time") << QStringLiteral(" 127.0.0.1  ") << LOCALHOST;
    QTest::newRow("blanks only the second time") << LOCALHOST << QStringLiteral("\t127.0.0.1 ");
}

void QLabSubscriptionTest::sameConfigurationOnlyRefreshes()
{
    QFETCH(QString, first_host);
    QFETCH(QString, second_host);
    StandInQLab qlab;
    QVERIFY(qlab.listen());
    QLabSubscriptionManager manager;

    manager.configure(first_host, qlab.port(), 53001);
    manager.configure(second_host, qlab.port(), 53001);
    // Stopping adds a known end to the sequence: 3 + 3 + 2 = 8 messages. Had the second configure
    // replaced the client, a withdrawal would stand between the two refreshes.
    manager.stop();

    // The stop's withdrawal follows the second refresh directly: nothing else
    // went out in between, and all of it from the one client.
    const QList<Received> received = qlab.receive(8);
    QCOMPARE(messages_of(received),
             subscribe_messages(53001) + subscribe_messages(53001) + withdraw_messages());
    QCOMPARE(ports_of(received).size(), 1);
    QCOMPARE(manager.diagnostics().refresh_count, 2);
}

// Each row changes one value and keeps the other, so either change alone must be enough to replace
// the client.
void QLabSubscriptionTest::changedConfigurationMovesToNewClient_data()
{
    QTest::addColumn<bool>("to_other_qlab");
    QTest::addColumn<int>("new_reply_port");
    QTest::newRow("new reply port") << false << 53002;
    QTest::newRow("new QLab port") << true << 53001;
}

void QLabSubscriptionTest::changedConfigurationMovesToNewClient()
{
    QFETCH(bool, to_other_qlab);
    QFETCH(int, new_reply_port);
    Subscription old;
    QVERIFY(old.start());
    StandInQLab other_qlab;
    QVERIFY(other_qlab.listen());
    StandInQLab &new_qlab = to_other_qlab ? other_qlab : old.qlab;

    old.manager.configure(LOCALHOST, new_qlab.port(), new_reply_port);
    const QList<Received> withdrawn = old.qlab.receive(2);
    QCOMPARE(messages_of(withdrawn), withdraw_messages());
    // The withdrawal must leave from the port that made the subscription, so the old client has to
    // be alive until it is sent.
    QCOMPARE(ports_of(withdrawn), ports_of(old.subscribed));

    const QList<Received> resubscribed = new_qlab.receive(3);
    QCOMPARE(messages_of(resubscribed), subscribe_messages(new_reply_port));
    QCOMPARE(ports_of(resubscribed).size(), 1);
    QVERIFY(!ports_of(resubscribed).contains(old.client_port()));

    const QLabDiagnostics diagnostics = old.manager.diagnostics();
    QVERIFY(diagnostics.active);
    QCOMPARE(diagnostics.port, new_qlab.port());
    QCOMPARE(diagnostics.reply_port, new_reply_port);
    // The count runs on across clients: one refresh from start() and one for the new
    // configuration. The withdrawal does not count.
    QCOMPARE(diagnostics.refresh_count, 2);
}

void QLabSubscriptionTest::stopWithdrawsOnce()
{
    Subscription s;
    QVERIFY(s.start());
    // Taken for comparison: stopping clears the active flag but keeps the address, both ports, the
    // count and the time of the last refresh.
    const QLabDiagnostics before = s.manager.diagnostics();

    s.manager.stop();
    const QList<Received> withdrawn = s.qlab.receive(2);
    QCOMPARE(messages_of(withdrawn), withdraw_messages());
    QCOMPARE(ports_of(withdrawn), ports_of(s.subscribed));

    const QLabDiagnostics after = s.manager.diagnostics();
    QVERIFY(!after.active);
    QCOMPARE(after.ip, before.ip);
    QCOMPARE(after.port, before.port);
    QCOMPARE(after.reply_port, before.reply_port);
    QCOMPARE(after.refresh_count, before.refresh_count);
    QCOMPARE(after.last_refresh_epoch, before.last_refresh_epoch);

    // A second stop and a refresh send nothing: the next datagram to arrive
    // is the new subscription.
    s.manager.stop();
    QVERIFY(!s.manager.refresh());
    s.manager.configure(LOCALHOST, s.qlab.port(), 53001);
    QCOMPARE(messages_of(s.qlab.receive(3)), subscribe_messages(53001));
    // The count goes from 1 to 2, so stopping and configuring again does not reset it.
    QCOMPARE(s.manager.diagnostics().refresh_count, before.refresh_count + 1);
}

// The history column selects one of three ways to reach the inactive state, which must then behave
// alike.
void QLabSubscriptionTest::inactiveManagerSendsNothing_data()
{
    QTest::addColumn<QString>("history");
    QTest::newRow("never configured") << QStringLiteral("none");
    QTest::newRow("stopped") << QStringLiteral("stopped");
    QTest::newRow("configuration failed") << QStringLiteral("failed");
}

void QLabSubscriptionTest::inactiveManagerSendsNothing()
{
    QFETCH(QString, history);
    Subscription s;
    if (history == QStringLiteral("none")) {
        QVERIFY(s.qlab.listen());
    } else {
        QVERIFY(s.start());
        if (history == QStringLiteral("stopped"))
            s.manager.stop();
        else
            QVERIFY(!configure_error(s.manager, LOCALHOST, 0, 53001).isEmpty());
        // Both the stop and the failed configuration withdraw the subscription. These two messages
        // are taken now, or the final check would receive them in place of the new subscription.
        QCOMPARE(messages_of(s.qlab.receive(2)), withdraw_messages());
    }
    const QLabDiagnostics before = s.manager.diagnostics();

    // Starts as true, so the check below fails unless refresh() really returned false.
    bool refreshed = true;
    QCOMPARE(printed_by([&] {
                 refreshed = s.manager.refresh();
                 s.manager.stop();
             }),
             QString());
    QVERIFY(!refreshed);

    const QLabDiagnostics after = s.manager.diagnostics();
    QVERIFY(!after.active);
    QCOMPARE(after.refresh_count, before.refresh_count);
    QCOMPARE(after.last_refresh_epoch, before.last_refresh_epoch);
    // Refreshing while inactive returns false but is not recorded as a failed refresh.
    QCOMPARE(after.last_error, QString());
    QCOMPARE(after.ip, before.ip);
    QCOMPARE(after.port, before.port);

    // Nothing went out: the next datagrams are a new subscription's.
    s.manager.configure(LOCALHOST, s.qlab.port(), 53001);
    QCOMPARE(messages_of(s.qlab.receive(3)), subscribe_messages(53001));
}

void QLabSubscriptionTest::destructionSendsNothing()
{
    StandInQLab qlab;
    QVERIFY(qlab.listen());
    {
        // The manager must be destroyed before the next one subscribes. The other reply port,
        // 53002, tells the two apart: a withdrawal sent by the destructor would arrive first and
        // break the last comparison.
        QLabSubscriptionManager manager;
        manager.configure(LOCALHOST, qlab.port(), 53001);
        QCOMPARE(messages_of(qlab.receive(3)), subscribe_messages(53001));
    }
    QLabSubscriptionManager next;
    next.configure(LOCALHOST, qlab.port(), 53002);
    QCOMPARE(messages_of(qlab.receive(3)), subscribe_messages(53002));
}

void QLabSubscriptionTest::unusableAddressIsRefused_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("error");
    const QString no_host = QStringLiteral("no QLab host address is set");
    const auto not_ipv4 = [](const QString &shown) {
        return QStringLiteral("\"%1\" is not an IPv4 address").arg(shown);
    };
    const auto bad_port = [](int port) {
        return QStringLiteral("QLab port %1 is not between 1 and 65535").arg(port);
    };
    // Rows with a bad address use a valid port and the other way round, so the table does not fix
    // which check comes first.
    QTest::newRow("empty") << QString() << 53000 << no_host;
    QTest::newRow("blanks only") << QStringLiteral(" \t ") << 53000 << no_host;
    QTest::newRow("host name") << QStringLiteral("qlab.local") << 53000
                               << not_ipv4(QStringLiteral("qlab.local"));
    QTest::newRow("three parts") << QStringLiteral("10.0.1") << 53000
                                 << not_ipv4(QStringLiteral("10.0.1"));
    QTest::newRow("part above 255")
        << QStringLiteral("10.0.0.256") << 53000 << not_ipv4(QStringLiteral("10.0.0.256"));
    // Some address parsers read a leading zero as octal, so such a part is refused and not
    // interpreted.
    QTest::newRow("leading zero") << QStringLiteral(" 10.0.0.01 ") << 53000
                                  << not_ipv4(QStringLiteral("10.0.0.01"));
    QTest::newRow("IPv6") << QStringLiteral("::1") << 53000 << not_ipv4(QStringLiteral("::1"));
    // Converted to a C string, this text would end at the NUL and look like a valid address, so
    // the whole text has to be judged. The error shows the NUL as the replacement character, while
    // the diagnostics keep it.
    QTest::newRow("address then NUL") << LOCALHOST + QChar(0) + QStringLiteral("x") << 53000
                                      << not_ipv4(QStringLiteral("127.0.0.1\uFFFDx"));
    QTest::newRow("port 0") << LOCALHOST << 0 << bad_port(0);
    QTest::newRow("port 65536") << LOCALHOST << 65536 << bad_port(65536);
    // The range check must see the full int. Cut to 16 bits, -53000 would become 12536, an
    // ordinary port, and 65536 would become 0.
    QTest::newRow("negative port") << LOCALHOST << -53000 << bad_port(-53000);
}

void QLabSubscriptionTest::unusableAddressIsRefused()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, error);
    Subscription s;
    QVERIFY(s.start());

    QString thrown;
    // Reply port 53005 differs from the 53001 used by start(), so the diagnostics below can show
    // that the refused values replaced the old ones.
    QCOMPARE(printed_by([&] { thrown = configure_error(s.manager, host, port, 53005); }),
             QString());
    QCOMPARE(thrown, error);

    // The old subscription is withdrawn; the refused values are kept for
    // the diagnostics, and the manager stays inactive.
    const QList<Received> withdrawn = s.qlab.receive(2);
    QCOMPARE(messages_of(withdrawn), withdraw_messages());
    QCOMPARE(ports_of(withdrawn), ports_of(s.subscribed));
    const QLabDiagnostics diagnostics = s.manager.diagnostics();
    QVERIFY(!diagnostics.active);
    QCOMPARE(diagnostics.ip, host.trimmed());
    QCOMPARE(diagnostics.port, port);
    QCOMPARE(diagnostics.reply_port, 53005);
    // The error is reported by the exception alone; last_error is left for failed refreshes.
    QCOMPARE(diagnostics.last_error, QString());
    QVERIFY(!s.manager.refresh());
}

void QLabSubscriptionTest::portRangeEndsAreAccepted_data()
{
    QTest::addColumn<int>("port");
    QTest::newRow("1") << 1;
    QTest::newRow("65535") << 65535;
}

void QLabSubscriptionTest::portRangeEndsAreAccepted()
{
    QFETCH(int, port);
    QLabSubscriptionManager manager;
    // Just acceptance is checked. The test runs no listener on these ports, so it makes no claim
    // about the messages arriving.
    QCOMPARE(configure_error(manager, LOCALHOST, port, 53001), QString());
    QVERIFY(manager.diagnostics().active);
    manager.stop();
}

void QLabSubscriptionTest::clientWithoutSocketIsRefused()
{
    Subscription s;
    QVERIFY(s.start());

    QString error;
    {
        // The limit is confined to this block, so descriptors are available again for the checks
        // and the new configuration below. A descriptor closed below the limit could make room
        // again, so the expected EMFILE relies on the old client not giving up its socket before
        // the new one is requested.
        NoFreeDescriptors limit;
        QVERIFY(limit.in_force());
        error = configure_error(s.manager, LOCALHOST, s.qlab.port(), 53002);
    }
    QCOMPARE(error, QStringLiteral("could not open a UDP socket: ") + system_text(EMFILE));
    // The old subscription is withdrawn even though its replacement could not be created, so the
    // manager does not fall back to it.
    QCOMPARE(messages_of(s.qlab.receive(2)), withdraw_messages());
    QVERIFY(!s.manager.diagnostics().active);
    QCOMPARE(s.manager.diagnostics().reply_port, 53002);
    QVERIFY(!s.manager.refresh());

    // Only the next configure tries again, and it gets a client of its own.
    s.manager.configure(LOCALHOST, s.qlab.port(), 53002);
    QCOMPARE(messages_of(s.qlab.receive(3)), subscribe_messages(53002));
    QVERIFY(s.manager.diagnostics().active);
}

void QLabSubscriptionTest::failedSendEndsRefreshUntilNextCompleteOne()
{
    Subscription s;
    QVERIFY(s.start());
    const QLabDiagnostics before = s.manager.diagnostics();

    // /udpReplyPort is the first message of a refresh and therefore the one that meets the pending
    // refusal. The error names the message, the target and the system's reason.
    const QString expected_error =
        QStringLiteral("could not send /udpReplyPort to 127.0.0.1:%1: %2")
            .arg(s.qlab.port())
            .arg(system_text(ECONNREFUSED));
    {
        // The swap ends with this block, which puts the client's own socket back. That is why the
        // later refresh can be expected from the original port.
        RefusingSocketSwap swap(s.client_port());
        QVERIFY(swap.in_place());
        bool refreshed = true;
        QCOMPARE(printed_by([&] { refreshed = s.manager.refresh(); }),
                 QStringLiteral("[QLab] Subscription refresh failed: ") + expected_error +
                     QLatin1Char('\n'));
        QVERIFY(!refreshed);
    }
    const QLabDiagnostics failed = s.manager.diagnostics();
    // A failed send does not end the subscription. The count and time still describe the last
    // complete refresh, so the three messages must all go out before either changes.
    QVERIFY(failed.active);
    QCOMPARE(failed.last_error, expected_error);
    QCOMPARE(failed.refresh_count, before.refresh_count);
    QCOMPARE(failed.last_refresh_epoch, before.last_refresh_epoch);

    // The same client refreshes again. Had the failed refresh gone on after
    // its first message, the rest would have reached QLab ahead of these.
    QVERIFY(s.manager.refresh());
    const QList<Received> refreshed = s.qlab.receive(3);
    QCOMPARE(messages_of(refreshed), subscribe_messages(53001));
    QCOMPARE(ports_of(refreshed), ports_of(s.subscribed));
    const QLabDiagnostics recovered = s.manager.diagnostics();
    QCOMPARE(recovered.last_error, QString());
    QCOMPARE(recovered.refresh_count, before.refresh_count + 1);
    // Not strictly greater, since both refreshes may fall within the same clock step.
    QVERIFY(*recovered.last_refresh_epoch >= *before.last_refresh_epoch);
}

void QLabSubscriptionTest::heldRefreshErrorOutlivesFailedConfigureOnly()
{
    Subscription s;
    QVERIFY(s.start());
    {
        RefusingSocketSwap swap(s.client_port());
        QVERIFY(swap.in_place());
        bool refreshed = true;
        // The printed line is discarded on purpose, as the previous test already checks its text.
        printed_by([&] { refreshed = s.manager.refresh(); });
        QVERIFY(!refreshed);
    }
    const QString held = s.manager.diagnostics().last_error;
    QVERIFY(!held.isEmpty());

    // A configuration that cannot create its client keeps the error...
    QVERIFY(!configure_error(s.manager, QStringLiteral("qlab"), s.qlab.port(), 53001).isEmpty());
    // The address error was thrown to the caller, and the text held here is still the one from the
    // refused refresh. The manager is nevertheless inactive.
    QCOMPARE(s.manager.diagnostics().last_error, held);
    QVERIFY(!s.manager.diagnostics().active);

    // ...and one that can clears it.
    s.manager.configure(LOCALHOST, s.qlab.port(), 53001);
    QCOMPARE(s.manager.diagnostics().last_error, QString());
    QVERIFY(s.manager.diagnostics().active);
}

// Stopping is best effort: a refused withdrawal is neither printed nor stored as last_error, and
// the manager becomes inactive all the same.
void QLabSubscriptionTest::failedWithdrawalLeavesNoTrace()
{
    Subscription s;
    QVERIFY(s.start());
    const QLabDiagnostics before = s.manager.diagnostics();
    {
        // If stop() closes the client's descriptor while the swap is in place, the destructor's
        // inode check fails and the saved socket is closed without being put back.
        RefusingSocketSwap swap(s.client_port());
        QVERIFY(swap.in_place());
        QCOMPARE(printed_by([&] { s.manager.stop(); }), QString());
    }
    const QLabDiagnostics after = s.manager.diagnostics();
    QVERIFY(!after.active);
    QCOMPARE(after.last_error, QString());
    QCOMPARE(after.refresh_count, before.refresh_count);

    // The "/udpKeepAlive" 0 after the refused "/ignore/go/number" was not
    // sent either: the next datagrams are the new subscription.
    s.manager.configure(LOCALHOST, s.qlab.port(), 53001);
    QCOMPARE(messages_of(s.qlab.receive(3)), subscribe_messages(53001));
}

// As the class is defined in a .cpp file, its generated code is included here, after the
// definition it needs.
CORVANE_TEST_MAIN_CORE(QLabSubscriptionTest)
#include "test_qlab_subscription.moc"
