// The receive loop's system calls on real sockets and descriptors, in the
// path this build was configured for (the Linux one, or the portable one that
// CORVANE_PORTABLE_IO forces).

#include "osc/receiver_platform.h"
#include "support/test_env.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

using namespace corvane;

namespace {

// A UDP socket bound to 127.0.0.1 on a port of the system's choice; closed
// with the object.
struct LoopbackSocket
{
    // Port 0 in the bind asks the system for a free port, and getsockname reads back which one it
    // gave. If any step fails, port stays 0, which is how the tests notice a socket they cannot
    // use.
    LoopbackSocket()
    {
        fd = open_private_udp_socket();
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
            return;
        socklen_t size = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
            port = ntohs(address.sin_port);
    }
    ~LoopbackSocket()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would close the same descriptor a second time, by then perhaps belonging to something
    // else.
    LoopbackSocket(const LoopbackSocket &) = delete;
    LoopbackSocket &operator=(const LoopbackSocket &) = delete;

    // True only if the system took the whole datagram. An empty one succeeds with 0 == 0, while a
    // failed sendto gives -1 and matches no size.
    bool send_to(quint16 to_port, const QByteArray &bytes) const
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(to_port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::sendto(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()), 0,
                        reinterpret_cast<const sockaddr *>(&address),
                        sizeof address) == bytes.size();
    }

    int fd = -1;
    quint16 port = 0;
};

// Looks without reading, so whatever made the descriptor readable is still there afterwards. A
// timeout and a failed poll both give false.
bool poll_readable(int fd, int timeout_ms)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, timeout_ms) == 1 && (entry.revents & POLLIN) != 0;
}

QByteArray descriptor_target(int fd)
{
    char target[256] = {};
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    // readlink adds no terminating zero, so the text is built from the returned length. A failure
    // gives an empty array, which then fails the caller's prefix check.
    const ssize_t length = ::readlink(link.constData(), target, sizeof target - 1);
    return length > 0 ? QByteArray(target, static_cast<qsizetype>(length)) : QByteArray();
}

// One datagram, as sent or as read back; the port tells which of the two senders it came from.
struct Received
{
    QByteArray bytes;
    quint16 sender_port = 0;
};

} // namespace

class TestReceiverPlatform : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void the_configured_path_is_built()
    {
#if defined(__linux__) && !defined(CORVANE_PORTABLE_IO)
        QCOMPARE(QByteArray(receiver_io_path()), QByteArray("linux"));
        const QByteArray wake_kind = "anon_inode:[eventfd]";
#else
        QCOMPARE(QByteArray(receiver_io_path()), QByteArray("portable"));
        // Only the prefix can be compared, as the number after the bracket differs from pipe to
        // pipe.
        const QByteArray wake_kind = "pipe:[";
#endif
        // What the system itself says the wake-up descriptor is.
        const WakeSignal wake;
        QVERIFY(wake.fd() >= 0);
        QVERIFY2(descriptor_target(wake.fd()).startsWith(wake_kind),
                 descriptor_target(wake.fd()).constData());
    }

    void wake_up_makes_a_waiting_poll_return()
    {
        WakeSignal wake;
        QVERIFY(wake.fd() >= 0);
        // The signal has to start lowered, or the poll below would return without the raise.
        QVERIFY(!poll_readable(wake.fd(), 0));
        // A poll that would wait a minute returns as soon as another thread
        // raises the signal; the signal then stays raised.
        std::thread raiser([&wake] {
            // The pause gives the main thread time to be inside its poll. Should the raise come
            // first after all, the poll returns at once and the test still passes.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            wake.raise();
        });
        // The result is kept until after the join: a failing QVERIFY leaves the function, and
        // destroying a thread that is still joinable ends the whole program.
        const bool woken = poll_readable(wake.fd(), 60000);
        raiser.join();
        QVERIFY(woken);
        wake.raise();
        QVERIFY(poll_readable(wake.fd(), 0));
        QVERIFY(poll_readable(wake.fd(), 0));
    }

    void wake_and_sockets_are_not_inherited()
    {
        const WakeSignal wake;
        // Close-on-exec keeps a descriptor out of programs this process starts; an inherited
        // socket would keep its port taken after being closed here.
        QVERIFY((::fcntl(wake.fd(), F_GETFD) & FD_CLOEXEC) != 0);
        const LoopbackSocket socket;
        QVERIFY(socket.fd >= 0);
        QVERIFY((::fcntl(socket.fd, F_GETFD) & FD_CLOEXEC) != 0);
    }

    void batches_hold_every_waiting_datagram_in_order_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("one") << 1;
        QTest::newRow("one short of a batch") << int(DatagramBatch::SIZE) - 1;
        QTest::newRow("exactly a batch") << int(DatagramBatch::SIZE);
        QTest::newRow("two and a half batches") << int(DatagramBatch::SIZE) * 5 / 2;
    }
    void batches_hold_every_waiting_datagram_in_order()
    {
        QFETCH(int, count);
        LoopbackSocket receiver;
        LoopbackSocket first_sender;
        LoopbackSocket second_sender;
        QVERIFY(receiver.port != 0 && first_sender.port != 0 && second_sender.port != 0);
        // The last read finds the queue empty and must return with an error instead of waiting for
        // more.
        set_nonblocking(receiver.fd);
        // UDP drops what does not fit the receive buffer, and one lost datagram would upset both
        // the order and the counts.
        set_receive_buffer(receiver.fd, 1 << 20);

        // Alternating senders, sizes from empty to a few hundred bytes.
        std::vector<Received> sent;
        for (int i = 0; i < count; ++i) {
            const LoopbackSocket &from = i % 2 == 0 ? first_sender : second_sender;
            // The text repeats the index, so a misplaced datagram shows by its content: i = 12
            // gives "12" 84 times, 168 bytes. Index 0 is empty, so a datagram of no bytes must
            // still be counted.
            const QByteArray bytes =
                i == 0 && count > 1 ? QByteArray() : QByteArray::number(i).repeated(i * 7 % 300);
            QVERIFY(from.send_to(receiver.port, bytes));
            sent.push_back({bytes, from.port});
        }
        QVERIFY(poll_readable(receiver.fd, 5000));

        // Loopback queues each datagram before sendto returns, so all wait now.
        DatagramBatch batch;
        std::vector<Received> read;
        std::vector<int> batch_counts;
        // If each read takes at least one datagram, count reads and one that finds nothing are
        // enough. The bound ends the loop should reads go on succeeding without emptying the
        // queue.
        for (int reads = 0; reads < count + 2; ++reads) {
            const int got = batch.read(receiver.fd);
            if (got < 0) {
                QVERIFY2(errno == EAGAIN || errno == EWOULDBLOCK, strerror(errno));
                break;
            }
            batch_counts.push_back(got);
            for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) {
                QVERIFY(!batch.truncated(i));
                const sockaddr_storage &sender = batch.sender(i);
                // Family and size are checked before the cast, since the address is only readable
                // as a sockaddr_in if both fit.
                QCOMPARE(int(sender.ss_family), AF_INET);
                QVERIFY(batch.sender_size(i) >= socklen_t(sizeof(sockaddr_in)));
                const auto &ipv4 = reinterpret_cast<const sockaddr_in &>(sender);
                QCOMPARE(ntohl(ipv4.sin_addr.s_addr), quint32(INADDR_LOOPBACK));
                // QByteArray copies the bytes here, so the record does not depend on what the next
                // read does to the batch.
                read.push_back(
                    {QByteArray(batch.data(i), qsizetype(batch.size(i))), ntohs(ipv4.sin_port)});
            }
        }

        // Equal sizes come first because the loop uses the indexes of sent on read as well.
        QCOMPARE(read.size(), sent.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            QCOMPARE(read[i].bytes, sent[i].bytes);
            QCOMPARE(read[i].sender_port, sent[i].sender_port);
        }
        // Full batches while more waits, then the rest at once.
        std::vector<int> expected_counts(static_cast<std::size_t>(count) / DatagramBatch::SIZE,
                                         int(DatagramBatch::SIZE));
        // With a SIZE of 16, 40 datagrams would give 16, 16 and 8. An exact multiple adds nothing,
        // as the read that finds the queue empty returns a negative value and is not recorded.
        if (count % DatagramBatch::SIZE != 0)
            expected_counts.push_back(count % int(DatagramBatch::SIZE));
        QCOMPARE(batch_counts, expected_counts);
    }

    void largest_datagram_is_whole()
    {
        LoopbackSocket receiver;
        LoopbackSocket sender;
        set_nonblocking(receiver.fd);
        set_receive_buffer(receiver.fd, 1 << 20);
        // That is 65535, the longest IPv4 packet, less 20 bytes of IP header and 8 of UDP header.
        constexpr int largest = 65507; // the most a UDP datagram over IPv4 holds
        const QByteArray bytes(largest, 'x');
        QVERIFY(sender.send_to(receiver.port, bytes));
        // A short datagram behind the largest one shows that the large one does not spill into the
        // next slot.
        QVERIFY(sender.send_to(receiver.port, "after"));
        QVERIFY(poll_readable(receiver.fd, 5000));
        DatagramBatch batch;
        QCOMPARE(batch.read(receiver.fd), 2);
        QCOMPARE(batch.size(0), std::size_t(largest));
        QVERIFY(!batch.truncated(0));
        QCOMPARE(QByteArray(batch.data(0), largest), bytes);
        QCOMPARE(QByteArray(batch.data(1), qsizetype(batch.size(1))), QByteArray("after"));
    }

    void read_errors_are_reported_data()
    {
        QTest::addColumn<bool>("closed");
        QTest::newRow("nothing waiting") << false;
        QTest::newRow("no socket") << true;
    }
    void read_errors_are_reported()
    {
        QFETCH(bool, closed);
        LoopbackSocket receiver;
        // Without this the "nothing waiting" row would block for good.
        set_nonblocking(receiver.fd);
        DatagramBatch batch;
        // Cleared so that the value checked below can only come from the read.
        errno = 0;
        // -1 is never a valid descriptor, whereas the number of a socket really closed could be in
        // use again.
        QCOMPARE(batch.read(closed ? -1 : receiver.fd), -1);
        if (closed)
            QCOMPARE(errno, EBADF);
        else
            QVERIFY(errno == EAGAIN || errno == EWOULDBLOCK);
    }
};

CORVANE_TEST_MAIN_CORE(TestReceiverPlatform)
#include "test_receiver_platform.moc"
