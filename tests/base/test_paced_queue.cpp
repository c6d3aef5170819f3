// Work handed to the main thread in paced turns: every item runs, in the
// order handed over, from any thread; the event loop gets its turn (timers
// fire) while a long run of items is worked off.

#include "base/paced_queue.h"
#include "support/test_env.h"

#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace corvane;
using namespace std::chrono_literals;

namespace {

void busy_for(std::chrono::microseconds span)
{
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
    }
}

} // namespace

class TestPacedQueue : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void keeps_the_order_of_every_thread_data()
    {
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("per_thread");
        QTest::newRow("one thread") << 1 << 5000;
        QTest::newRow("four threads") << 4 << 2000;
    }
    void keeps_the_order_of_every_thread()
    {
        QFETCH(int, threads);
        QFETCH(int, per_thread);
        PacedQueue queue(2ms);
        std::vector<std::vector<int>> seen(static_cast<std::size_t>(threads));
        int ran_signals = 0;
        connect(&queue, &PacedQueue::ran, this, [&] { ++ran_signals; });
        std::vector<std::thread> senders;
        for (int t = 0; t < threads; ++t) {
            senders.emplace_back([&queue, &seen, t, per_thread] {
                for (int i = 0; i < per_thread; ++i)
                    queue.post([&seen, t, i] {
                        // Runs on the queue's thread only.
                        QVERIFY(QThread::currentThread() == qApp->thread());
                        seen[static_cast<std::size_t>(t)].push_back(i);
                    });
            });
        }
        for (auto &sender : senders)
            sender.join();
        QTRY_COMPARE_WITH_TIMEOUT(ran_signals, threads * per_thread, 20000);
        for (const auto &list : seen) {
            QCOMPARE(static_cast<int>(list.size()), per_thread);
            for (int i = 0; i < per_thread; ++i)
                QCOMPARE(list[static_cast<std::size_t>(i)], i);
        }
        QCOMPARE(queue.waiting(), std::size_t{0});
    }

    // While items worth far more than one budget wait, a due timer fires
    // between turns: the loop is never held until the last item is done.
    void a_timer_fires_while_items_wait()
    {
        PacedQueue queue(5ms);
        constexpr int ITEMS = 100; // 2 ms each: 200 ms in all, 40 budgets
        int done = 0;
        int done_when_timer_fired = -1;
        for (int i = 0; i < ITEMS; ++i)
            queue.post([&done] {
                busy_for(2ms);
                ++done;
            });
        QTimer::singleShot(0, this, [&] { done_when_timer_fired = done; });
        QTRY_COMPARE_WITH_TIMEOUT(done, ITEMS, 20000);
        QVERIFY(done_when_timer_fired >= 0);
        QVERIFY2(done_when_timer_fired < ITEMS / 2,
                 qPrintable(QString::number(done_when_timer_fired)));
    }

    void runs_at_once_on_its_thread_when_nothing_waits()
    {
        PacedQueue queue(16ms);
        QStringList order;
        queue.run_or_post([&] { order << "first"; });
        QCOMPARE(order, QStringList{"first"}); // no event loop needed

        // With an item waiting, a direct call queues behind it.
        queue.post([&] { order << "posted"; });
        queue.run_or_post([&] { order << "direct"; });
        QCOMPARE(order, QStringList{"first"});
        QTRY_COMPARE(order, (QStringList{"first", "posted", "direct"}));
    }

    void an_item_that_hands_over_more_runs_it_after_itself()
    {
        PacedQueue queue(16ms);
        QStringList order;
        queue.post([&] {
            queue.run_or_post([&] { order << "inner"; });
            order << "outer";
        });
        QTRY_COMPARE(order, (QStringList{"outer", "inner"}));
    }

    void discarded_items_never_run_and_the_queue_goes_on()
    {
        PacedQueue queue(16ms);
        int runs = 0;
        for (int i = 0; i < 10; ++i)
            queue.post([&runs] { ++runs; });
        queue.discard();
        QCOMPARE(queue.waiting(), std::size_t{0});
        QTest::qWait(20);
        QCOMPARE(runs, 0);
        queue.post([&runs] { ++runs; });
        QTRY_COMPARE(runs, 1);
    }
};

CORVANE_TEST_MAIN_CORE(TestPacedQueue)
#include "test_paced_queue.moc"
