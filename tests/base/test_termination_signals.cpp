// SIGTERM, SIGINT and SIGHUP sent to this very process: each arrives as the
// Qt signal in the event loop, in order, and the process lives on; the
// handlers that were there before come back with the object's end.

#include "base/termination_signals.h"

#include "support/test_env.h"

#include <QSignalSpy>

#include <csignal>

using namespace corvane;

namespace {

volatile std::sig_atomic_t earlier_handler_ran = 0;

extern "C" void earlier_handler(int)
{
    earlier_handler_ran = 1;
}

} // namespace

class TestTerminationSignals : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void signals_arrive_in_the_event_loop()
    {
        struct sigaction earlier = {};
        earlier.sa_handler = earlier_handler;
        sigemptyset(&earlier.sa_mask);
        for (const int number : {SIGTERM, SIGINT, SIGHUP})
            QCOMPARE(::sigaction(number, &earlier, nullptr), 0);
        {
            TerminationSignals termination;
            QVERIFY(termination.active());
            // One object at a time holds the handlers.
            TerminationSignals second;
            QVERIFY(!second.active());
            QSignalSpy received(&termination, &TerminationSignals::received);
            for (const int number : {SIGTERM, SIGINT, SIGHUP, SIGTERM})
                QCOMPARE(::raise(number), 0);
            // Nothing runs in the handler itself: the event loop hears of it.
            QCOMPARE(received.count(), 0);
            QTRY_COMPARE(received.count(), 4);
            QCOMPARE(received[0][0].toInt(), int(SIGTERM));
            QCOMPARE(received[1][0].toInt(), int(SIGINT));
            QCOMPARE(received[2][0].toInt(), int(SIGHUP));
            QCOMPARE(received[3][0].toInt(), int(SIGTERM));
            QCOMPARE(earlier_handler_ran, 0);
        }
        QCOMPARE(::raise(SIGHUP), 0);
        QCOMPARE(earlier_handler_ran, 1);
        for (const int number : {SIGTERM, SIGINT, SIGHUP})
            ::signal(number, SIG_DFL);
    }
};

CORVANE_TEST_MAIN_CORE(TestTerminationSignals)
#include "test_termination_signals.moc"
