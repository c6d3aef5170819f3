// The clock check against real time servers on loopback: Debian's chronyd
// serving the system's clock, and again under faketime 2.5 s ahead; a port
// where nothing answers; and a stand-in server that answers with garbage, a
// wrong mode or stratum, or from another port or address, which must never
// be trusted. The kernel's status is given by each test, so what this
// machine's kernel says does not matter; the check never sets any clock.

#include "clock/clock_check.h"

#include "support/test_env.h"
#include "time_servers.h"

#include <QSignalSpy>
#include <QTimer>

#include <cmath>

using namespace corvane;
using corvane::test::ChronyServer;
using corvane::test::server_answer;
using corvane::test::StandInTimeServer;

namespace {

using Reply = StandInTimeServer::Reply;
using From = StandInTimeServer::From;

// The two differ in whether the kernel calls its clock synchronised and in its error in
// milliseconds. Tests that expect an answer from a server mostly use this one, so that an ok
// status cannot have come from the kernel.
const KernelClock UNSYNCED{true, false, 16000.0};
// The 7.5 comes back as the result's error when no server answers, and the badge shows it rounded,
// as 8 ms.
const KernelClock SYNCED{true, true, 7.5};

// Options for one quick round on loopback. Tests that need several rounds shorten the interval
// themselves.
ClockCheckOptions options_for(const QList<ClockServer> &servers, KernelClock kernel = UNSYNCED)
{
    ClockCheckOptions options;
    options.servers = servers;
    // A minute is longer than the 10 seconds the tests wait for a result, so a second round cannot
    // mix into a test that looks at the first.
    options.interval_ms = 60 * 1000;
    options.timeout_ms = 500;
    // Captured by value, because the function is called long after this parameter is gone.
    options.kernel = [kernel] { return kernel; };
    return options;
}

ClockServer local(quint16 port)
{
    return {QStringLiteral("127.0.0.1"), int(port)};
}

// The first result of a check, waiting at most `ms`.
std::optional<ClockResult> first_result(ClockCheck &check, int ms = 10000)
{
    // The spy has to exist before the start. Its wait counts only signals that come while it
    // waits, so this relies on the check reporting from the event loop and not from inside
    // start().
    QSignalSpy spy(&check, &ClockCheck::checked);
    check.start();
    // Waiting runs the event loop, which the check's sockets and timers need. The check is left
    // running afterwards, so a caller can still ask it for its latest result.
    if (!spy.wait(ms))
        return std::nullopt;
    return spy.first().first().value<ClockResult>();
}

} // namespace

Q_DECLARE_METATYPE(QList<Reply>)

class TestClockCheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void in_step_with_a_real_server()
    {
        ChronyServer chrony;
        QVERIFY2(chrony.start(), qPrintable(chrony.error()));
        // Measured without the check: if chronyd itself served a time 50 ms or more out, the test
        // would stop here and not blame the check.
        QVERIFY2(std::abs(*chrony.served_offset_ms()) < 50,
                 qPrintable(QString::number(*chrony.served_offset_ms())));
        ClockSettings settings;
        settings.servers = {local(chrony.port())};
        settings.tolerance_ms = 50;
        // Made from the settings, unlike in the other tests, so that the servers and the tolerance
        // are seen to carry over and the interval to take its default.
        ClockCheckOptions options = clock_check_options(settings);
        QCOMPARE(options.servers, settings.servers);
        QCOMPARE(options.tolerance_ms, 50);
        QCOMPARE(options.interval_ms, DEFAULT_CLOCK_INTERVAL_MS);
        // With the kernel saying it is not synchronised, the ok status below can only come from
        // the server's answer.
        options.kernel = [] { return UNSYNCED; };
        ClockCheck check(options);
        const auto result = first_result(check);
        QVERIFY(result);
        QCOMPARE(result->status, ClockStatus::ok);
        QVERIFY(result->offset_ms);
        QVERIFY2(std::abs(*result->offset_ms) < 50,
                 qPrintable(QString::number(*result->offset_ms)));
        QCOMPARE(result->server, QStringLiteral("127.0.0.1:%1").arg(chrony.port()));
        QVERIFY(result->answered_ms);
        QVERIFY(*result->answered_ms <= result->checked_ms);
        QVERIFY(result->error_ms && *result->error_ms >= 0);
        // Only the beginning is compared, since the number after the plus-minus sign changes from
        // run to run.
        QVERIFY(clock_badge_text(*result).startsWith(u"CLOCK OK \u00b1"_qs));
        // What the signal carried and what the check keeps have to be the same result.
        QCOMPARE(check.latest(), *result);
    }

    void a_host_name_is_looked_up_without_waiting()
    {
        ChronyServer chrony;
        QVERIFY2(chrony.start(), qPrintable(chrony.error()));
        ClockCheck check(options_for({{QStringLiteral("localhost"), int(chrony.port())}}));
        const auto result = first_result(check);
        QVERIFY(result);
        QCOMPARE(result->status, ClockStatus::ok);
        // The result names the server as it was set, by host name, and not by the address the name
        // led to.
        QCOMPARE(result->server, QStringLiteral("localhost:%1").arg(chrony.port()));
    }

    void a_server_ahead_of_the_system()
    {
        ChronyServer chrony;
        QVERIFY2(chrony.start(QStringLiteral("+2.5s")), qPrintable(chrony.error()));
        // faketime does move the time chronyd serves.
        QVERIFY2(std::abs(*chrony.served_offset_ms() - 2500) < 100,
                 qPrintable(QString::number(*chrony.served_offset_ms())));
        // The kernel claims to be synchronised here, yet the server's answer decides: a measured
        // offset outweighs the kernel's word.
        ClockCheck check(options_for({local(chrony.port())}, SYNCED));
        const auto result = first_result(check);
        QVERIFY(result);
        QCOMPARE(result->status, ClockStatus::off);
        QVERIFY(result->offset_ms);
        // The offset is this machine's time minus the server's. A server 2500 ms ahead gives about
        // -2500, and adding 2500 brings it near zero; negative reads as slow on the badge.
        QVERIFY2(std::abs(*result->offset_ms + 2500) < 100,
                 qPrintable(QString::number(*result->offset_ms)));
        QCOMPARE(clock_badge_text(*result), QStringLiteral("CLOCK 2.5 s SLOW"));
        // The plain number keeps the sign and counts milliseconds: -2500 / 100 is -25.
        QCOMPARE(clock_offset_value(*result) / 100, -25);
    }

    void the_first_server_that_answers_gives_the_offset()
    {
        // This server is 1.5 s behind, so this machine is ahead of it: the offset is about +1500
        // and the badge says fast.
        ChronyServer behind;
        QVERIFY2(behind.start(QStringLiteral("-1.5s")), qPrintable(behind.error()));
        ChronyServer in_step;
        QVERIFY2(in_step.start(), qPrintable(in_step.error()));
        const quint16 silent = corvane::test::free_udp_port();
        {
            // Nothing on the first: the second, the one behind, is used.
            ClockCheck check(
                options_for({local(silent), local(behind.port()), local(in_step.port())}));
            const auto result = first_result(check);
            QVERIFY(result);
            QCOMPARE(result->server, QStringLiteral("127.0.0.1:%1").arg(behind.port()));
            QCOMPARE(result->status, ClockStatus::off);
            QVERIFY2(std::abs(*result->offset_ms - 1500) < 100,
                     qPrintable(QString::number(*result->offset_ms)));
            QCOMPARE(clock_badge_text(*result), QStringLiteral("CLOCK 1.5 s FAST"));
        }
        // The same two servers in the other order now give ok. Above, the one in step came last
        // and was passed over, so it is the place in the list that decides, not which server
        // agrees best with the system.
        ClockCheck check(options_for({local(in_step.port()), local(behind.port())}));
        const auto result = first_result(check);
        QVERIFY(result);
        QCOMPARE(result->server, QStringLiteral("127.0.0.1:%1").arg(in_step.port()));
        QCOMPARE(result->status, ClockStatus::ok);
    }

    void no_server_answering_data()
    {
        QTest::addColumn<bool>("kernel_synchronised");
        QTest::addColumn<ClockStatus>("status");
        QTest::addColumn<QString>("badge");
        QTest::newRow("the kernel not synchronised")
            << false << ClockStatus::unchecked << "CLOCK UNCHECKED";
        // With no answer the kernel's status stands in, and its error of 7.5 ms is rounded to 8 on
        // the badge.
        QTest::newRow("the kernel synchronised")
            << true << ClockStatus::ok << u"CLOCK OK \u00b18 ms"_qs;
    }

    void no_server_answering()
    {
        QFETCH(bool, kernel_synchronised);
        QFETCH(ClockStatus, status);
        QFETCH(QString, badge);
        // A socket that reads every request and never answers, and a port
        // with nothing on it.
        StandInTimeServer silent([](const QByteArray &) { return QList<Reply>(); });
        const quint16 nothing = corvane::test::free_udp_port();
        // Both ways of getting no answer are in one list: a request that is read and ignored, and
        // a port nobody listens on. The round has to get past both before it reports.
        ClockCheck check(options_for({local(silent.port()), local(nothing)},
                                     kernel_synchronised ? SYNCED : UNSYNCED));
        // The window's thread goes on while the check waits for answers: a
        // timer queued after the start fires before the result comes.
        bool ticked_first = false;
        std::optional<ClockResult> seen;
        QObject::connect(&check, &ClockCheck::checked, &check,
                         [&](const ClockResult &result) { seen = result; });
        check.start();
        // If start() had already delivered a result, seen would be set by now and ticked_first
        // would stay false, failing the check below.
        QTimer::singleShot(0, &check, [&] { ticked_first = !seen; });
        QTRY_VERIFY_WITH_TIMEOUT(seen.has_value(), 10000);
        QVERIFY(ticked_first);
        // A server that does not answer is asked once in the round; further exchanges are not
        // tried on it.
        QCOMPARE(silent.requests(), 1);
        QCOMPARE(seen->status, status);
        // Even when the kernel makes the status ok, no offset and no server are filled in, so the
        // result cannot pass for a measured one.
        QVERIFY(!seen->offset_ms);
        QVERIFY(seen->server.isEmpty());
        QCOMPARE(clock_badge_text(*seen), badge);
    }

    void no_server_set_reports_the_kernel()
    {
        // With an empty list there is nobody to ask, but the check still reports a result, taken
        // from the kernel alone.
        ClockCheck unsynced(options_for({}, UNSYNCED));
        const auto unchecked = first_result(unsynced);
        QVERIFY(unchecked);
        QCOMPARE(unchecked->status, ClockStatus::unchecked);
        QCOMPARE(clock_source_text(*unchecked, false), QStringLiteral("no time server set"));
        ClockCheck synced(options_for({}, SYNCED));
        const auto ok = first_result(synced);
        QVERIFY(ok);
        QCOMPARE(ok->status, ClockStatus::ok);
        // The kernel's own error estimate is passed on unchanged.
        QCOMPARE(ok->error_ms, std::optional<double>(7.5));
        // The default reads this machine's kernel, whatever it says.
        ClockCheckOptions options;
        ClockCheck real(options);
        const auto read = first_result(real);
        QVERIFY(read);
        // The kernel is read again here to learn what to expect, so the test holds on a machine of
        // either kind.
        QCOMPARE(read->status,
                 read_kernel_clock().synchronised ? ClockStatus::ok : ClockStatus::unchecked);
    }

    void hostile_answers_are_never_trusted_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("garbage") << "garbage";
        QTest::newRow("too short") << "short";
        QTest::newRow("a client's mode") << "mode 3";
        QTest::newRow("a broadcast") << "mode 5";
        // The stratum is 0, but the answer does not echo the request, so it must not count as this
        // server refusing service.
        QTest::newRow("kiss-o'-death to another request") << "stratum 0";
        QTest::newRow("stratum 16") << "stratum 16";
        QTest::newRow("not synchronised") << "leap 3";
        QTest::newRow("another request's answer") << "originate";
        QTest::newRow("from another port") << "other port";
        QTest::newRow("from another address") << "other address";
    }

    void hostile_answers_are_never_trusted()
    {
        QFETCH(QString, kind);
        // The hostile answer says the server is an hour ahead.
        const double hour = 3600.0 * 1000;
        // Builds one bad answer per kind, most of them from a good answer with a single thing
        // changed, so that each rule is tested alone. A kind not named in the chain ends up as the
        // answer from another address.
        const auto hostile = [kind, hour](const QByteArray &request) -> Reply {
            // 48 bytes is the length of a plain NTP packet, so the length gives no reason to
            // refuse this one; its content has to.
            if (kind == QLatin1String("garbage"))
                return {QByteArray(48, '\xA5')};
            // A good answer cut one byte short of the 48 a packet needs.
            if (kind == QLatin1String("short"))
                return {server_answer(request, hour).left(47)};
            // A server answers in mode 4. Mode 3 is a client's request, and mode 5 below is a
            // broadcast nobody asked for.
            if (kind == QLatin1String("mode 3"))
                return {server_answer(request, hour, 3)};
            if (kind == QLatin1String("mode 5"))
                return {server_answer(request, hour, 5)};
            if (kind == QLatin1String("stratum 0")) {
                QByteArray answer = server_answer(request, hour, 4, 0);
                // Bytes 24 to 31 of an NTP answer repeat the time stamp the request was sent with.
                // Flipping the lowest bit of the last byte is enough to make it the answer to some
                // other request.
                answer[31] = char(answer[31] ^ 1);
                return {answer};
            }
            // Stratum 16 means a server that is not synchronised itself.
            if (kind == QLatin1String("stratum 16"))
                return {server_answer(request, hour, 4, 16)};
            // Mode 4 and stratum 3 are ordinary; the leap indicator of 3 alone says that the
            // server's clock is not synchronised.
            if (kind == QLatin1String("leap 3"))
                return {server_answer(request, hour, 4, 3, 3)};
            if (kind == QLatin1String("originate")) {
                QByteArray answer = server_answer(request, hour);
                answer[31] = char(answer[31] ^ 1);
                return {answer};
            }
            // Here and in the last case the packet itself is good, and only where it comes from is
            // wrong.
            if (kind == QLatin1String("other port"))
                return {server_answer(request, hour), From::other_port};
            return {server_answer(request, hour), From::other_address};
        };

        // Alone, the hostile answer leaves the clock unchecked...
        {
            StandInTimeServer server(
                [&](const QByteArray &request) { return QList<Reply>{hostile(request)}; });
            ClockCheck check(options_for({local(server.port())}));
            const auto result = first_result(check);
            QVERIFY(result);
            QCOMPARE(result->status, ClockStatus::unchecked);
            QVERIFY(!result->offset_ms);
            // The refused answer does not lead to a second request: the round ends as if the
            // server had been silent.
            QCOMPARE(server.requests(), 1);
        }
        // ...and before the real answer it changes nothing: the real one
        // still counts, in step.
        StandInTimeServer server([&](const QByteArray &request) {
            // Both go out for the same request, the bad one first. A check that gave up on a
            // request at the first wrong packet would miss the good one behind it.
            return QList<Reply>{hostile(request), {server_answer(request, 0)}};
        });
        ClockCheck check(options_for({local(server.port())}));
        const auto result = first_result(check);
        QVERIFY(result);
        QCOMPARE(result->status, ClockStatus::ok);
        QVERIFY2(std::abs(*result->offset_ms) < 50,
                 qPrintable(QString::number(*result->offset_ms)));
        // All exchanges of the round took place, and none was repeated: the bad packet neither
        // used one up nor cost an extra request.
        QCOMPARE(server.requests(), DEFAULT_CLOCK_EXCHANGES);
    }

    void a_kiss_of_death_is_heeded_data()
    {
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<bool>("asked_again");
        // RATE asks the client to slow down, so the server is left alone only until the next
        // round.
        QTest::newRow("slow down: not again this round") << QByteArray("RATE") << true;
        QTest::newRow("denied: never again") << QByteArray("DENY") << false;
        QTest::newRow("restricted: never again") << QByteArray("RSTR") << false;
    }

    void a_kiss_of_death_is_heeded()
    {
        QFETCH(QByteArray, code);
        QFETCH(bool, asked_again);
        StandInTimeServer server([&](const QByteArray &request) {
            // Stratum 0 marks a kiss-of-death. Unlike the altered one in the test before, this
            // answer still echoes the request, so it has to be obeyed.
            QByteArray answer = server_answer(request, 0, 4, 0);
            // Bytes 12 to 15 are the reference ID, which at stratum 0 holds the code as four
            // letters.
            answer.replace(12, 4, code);
            return QList<Reply>{{answer}};
        });
        ClockCheckOptions options = options_for({local(server.port())});
        // A short interval lets three rounds pass quickly, enough to tell a server that is asked
        // again from one that is not.
        options.interval_ms = 100;
        ClockCheck check(options);
        QSignalSpy spy(&check, &ClockCheck::checked);
        check.start();
        QTRY_VERIFY_WITH_TIMEOUT(spy.size() >= 3, 10000);
        // One request a round (the next round's may be on its way), none
        // once refused; never trusted.
        if (asked_again) {
            // With three results there have been three requests, or four if the next round has
            // already begun.
            QVERIFY(server.requests() >= spy.size());
            QVERIFY(server.requests() <= spy.size() + 1);
        } else {
            QCOMPARE(server.requests(), 1);
        }
        for (const QList<QVariant> &signal : spy)
            QCOMPARE(signal.first().value<ClockResult>().status, ClockStatus::unchecked);
    }

    void asks_again_every_interval_until_stopped()
    {
        // The server below reads this by reference at each request, so a change takes effect from
        // the next answer on.
        int ahead_ms = 0;
        StandInTimeServer server([&](const QByteArray &request) {
            return QList<Reply>{{server_answer(request, ahead_ms)}};
        });
        ClockCheckOptions options = options_for({local(server.port())});
        options.interval_ms = 100;
        // Two answers a round: it takes four rounds after the server's move until the last eight
        // answers are all new.
        options.exchanges = 2;
        ClockCheck check(options);
        QSignalSpy spy(&check, &ClockCheck::checked);
        check.start();
        QTRY_VERIFY_WITH_TIMEOUT(spy.size() >= 2, 10000);
        QCOMPARE(spy.last().first().value<ClockResult>().status, ClockStatus::ok);
        // The server moves 2 s ahead: the check says so from the next round,
        // and the median arrives at it once the last eight answers all do.
        ahead_ms = 2000;
        // The status is awaited first and the exact offset only afterwards, since the median may
        // still rest on older answers when the status turns.
        QTRY_VERIFY_WITH_TIMEOUT(check.latest().status == ClockStatus::off, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(*check.latest().offset_ms + 2000) < 50, 10000);
        QCOMPARE(clock_badge_text(check.latest()), QStringLiteral("CLOCK 2.0 s SLOW"));
        check.stop();
        QVERIFY(!check.running());
        const int requests = server.requests();
        const qsizetype results = spy.size();
        // 400 ms would hold four more rounds, so a timer left running after stop() would show in
        // either count.
        QTest::qWait(400);
        QCOMPARE(server.requests(), requests);
        QCOMPARE(spy.size(), results);
    }

    void a_server_that_falls_silent_and_comes_back()
    {
        bool answering = true;
        int ahead_ms = 0;
        StandInTimeServer server([&](const QByteArray &request) {
            return answering ? QList<Reply>{{server_answer(request, ahead_ms)}} : QList<Reply>();
        });
        ClockCheckOptions options = options_for({local(server.port())});
        options.interval_ms = 100;
        options.timeout_ms = 200;
        ClockCheck check(options);
        QSignalSpy spy(&check, &ClockCheck::checked);
        check.start();
        QTRY_VERIFY_WITH_TIMEOUT(check.latest().status == ClockStatus::ok, 10000);
        // Kept to compare with later: falling silent must not wipe out or set back the time of the
        // last answer.
        const std::int64_t answered = *check.latest().answered_ms;

        // Silent: unchecked, and the last answer's time is kept.
        answering = false;
        QTRY_VERIFY_WITH_TIMEOUT(check.latest().status == ClockStatus::unchecked, 10000);
        QVERIFY(!check.latest().offset_ms);
        // An empty optional compares as less than any number, so this also fails if the time has
        // been lost.
        QVERIFY(check.latest().answered_ms >= answered);
        // The check went on after the last answer, so the time of checking has moved past it.
        QVERIFY(*check.latest().answered_ms < check.latest().checked_ms);

        // Back, 2 s ahead: its old answers do not hold the median back.
        ahead_ms = 2000;
        answering = true;
        spy.clear();
        QTRY_VERIFY_WITH_TIMEOUT(check.latest().status != ClockStatus::unchecked, 10000);
        // Looked at as soon as the clock is no longer unchecked. Had the answers from before the
        // silence stayed in the median, the offset could still be near 0 and the status ok.
        QCOMPARE(check.latest().status, ClockStatus::off);
        QVERIFY2(std::abs(*check.latest().offset_ms + 2000) < 50,
                 qPrintable(QString::number(*check.latest().offset_ms)));
    }

    void ends_in_the_middle_of_a_round()
    {
        StandInTimeServer silent([](const QByteArray &) { return QList<Reply>(); });
        // Held by pointer so that the test chooses when it is destroyed. The second server adds a
        // host name to the round.
        auto check = std::make_unique<ClockCheck>(
            options_for({local(silent.port()), {QStringLiteral("localhost"), 9}}));
        check->start();
        // The request has to be out before the check is destroyed; otherwise the end would not
        // fall inside a round.
        QTRY_COMPARE_WITH_TIMEOUT(silent.requests(), 1, 5000);
        // Destroyed without stop(), while an answer is still awaited: the destructor has to cope
        // with the open round by itself.
        check.reset();
        QCOMPARE(silent.requests(), 1);
    }

    void no_time_server_is_left_running()
    {
        // Declared outside the block, since it is needed once the server object is gone.
        pid_t group = 0;
        {
            ChronyServer chrony;
            QVERIFY2(chrony.start(QStringLiteral("+1s")), qPrintable(chrony.error()));
            group = chrony.last_group();
            // Shows that the group can be seen while it runs; without this, the last check would
            // also pass for a wrong group number.
            QVERIFY(corvane::test::process_group_alive(group));
        }
        // The whole process group is asked about, not one process, so a child outliving the one
        // that started it would be noticed.
        QVERIFY(!corvane::test::process_group_alive(group));
    }
};

CORVANE_TEST_MAIN_CORE(TestClockCheck)
#include "test_clock_check.moc"
