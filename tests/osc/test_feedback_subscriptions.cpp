// The feedback's subscription table and its pace, on a clock of the test's:
// who is in, for how long, renewal, the limits in all and for each
// address, lapses in order; heartbeats
// on a fixed cadence with the full state every few seconds.

#include "osc/feedback_pulse.h"
#include "osc/feedback_subscriptions.h"

#include "support/test_env.h"

#include <arpa/inet.h>

using namespace corvane;
using namespace std::chrono_literals;

namespace {

using TimePoint = std::chrono::steady_clock::time_point;

const TimePoint T0{std::chrono::hours(1)};

sockaddr_in peer(int port, const char *ip = "10.0.0.9")
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, ip, &address.sin_addr);
    return address;
}

QList<int> ports_of(const std::vector<sockaddr_in> &addresses)
{
    QList<int> ports;
    for (const sockaddr_in &address : addresses)
        ports << ntohs(address.sin_port);
    return ports;
}

QList<int> subscribed_ports(const FeedbackSubscriptions &table)
{
    QList<int> ports;
    for (const FeedbackSubscriber &subscriber : table.subscribers())
        ports << ntohs(subscriber.address.sin_port);
    return ports;
}

} // namespace

class TestFeedbackSubscriptions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void subscribe_renew_and_lapse()
    {
        FeedbackSubscriptions table;
        QVERIFY(!table.next_lapse());
        QCOMPARE(table.subscribe(peer(9000), 30s, T0), FeedbackSubscriptions::Outcome::added);
        QCOMPARE(table.subscribe(peer(9001), 10s, T0 + 1s), FeedbackSubscriptions::Outcome::added);
        // The same port on another address is another peer.
        QCOMPARE(table.subscribe(peer(9000, "10.0.0.10"), 5s, T0 + 2s),
                 FeedbackSubscriptions::Outcome::added);
        QCOMPARE(table.size(), std::size_t{3});
        QCOMPARE(*table.next_lapse(), T0 + 7s);

        // Renewed before it lapses: its time starts afresh.
        QCOMPARE(table.subscribe(peer(9001), 10s, T0 + 10s),
                 FeedbackSubscriptions::Outcome::renewed);
        QCOMPARE(table.size(), std::size_t{3});

        QCOMPARE(ports_of(table.lapse(T0 + 7s - 1ms)), QList<int>{});
        QCOMPARE(ports_of(table.lapse(T0 + 7s)), QList<int>{9000}); // the one on .10
        QCOMPARE(subscribed_ports(table), (QList<int>{9000, 9001}));
        QVERIFY(table.contains(peer(9000)));
        QVERIFY(!table.contains(peer(9000, "10.0.0.10")));
        QCOMPARE(*table.next_lapse(), T0 + 20s);
        QCOMPARE(ports_of(table.lapse(T0 + 30s)), (QList<int>{9000, 9001}));
        QCOMPARE(table.size(), std::size_t{0});
        QVERIFY(!table.next_lapse());
    }

    void unsubscribe_ends_one()
    {
        FeedbackSubscriptions table;
        table.subscribe(peer(9000), 30s, T0);
        table.subscribe(peer(9001), 30s, T0);
        QVERIFY(table.unsubscribe(peer(9000)));
        QVERIFY(!table.unsubscribe(peer(9000)));
        QVERIFY(!table.unsubscribe(peer(9002)));
        QCOMPARE(subscribed_ports(table), QList<int>{9001});
    }

    void a_device_keeps_its_share_and_renewals_stay()
    {
        FeedbackSubscriptions table;
        QCOMPARE(table.limit(), std::size_t{32});
        QCOMPARE(table.per_address(), std::size_t{4});
        for (int i = 0; i < 4; ++i)
            QCOMPARE(table.subscribe(peer(9000 + i), 30s, T0 + std::chrono::seconds(i)),
                     FeedbackSubscriptions::Outcome::added);
        // A fifth port of the same device takes the place of its oldest.
        sockaddr_in replaced{};
        QCOMPARE(table.subscribe(peer(9004), 30s, T0 + 5s, &replaced),
                 FeedbackSubscriptions::Outcome::replaced);
        QCOMPARE(ntohs(replaced.sin_port), 9000);
        QCOMPARE(subscribed_ports(table), (QList<int>{9001, 9002, 9003, 9004}));
        // A renewal stays where it is, whatever the device holds.
        QCOMPARE(table.subscribe(peer(9001), 60s, T0 + 6s),
                 FeedbackSubscriptions::Outcome::renewed);
        QCOMPARE(subscribed_ports(table), (QList<int>{9001, 9002, 9003, 9004}));
        // Another device is taken in beside it.
        QCOMPARE(table.subscribe(peer(9000, "10.0.0.10"), 30s, T0 + 7s),
                 FeedbackSubscriptions::Outcome::added);
        QCOMPARE(table.size(), std::size_t{5});
    }

    void a_full_table_takes_from_the_device_with_most()
    {
        FeedbackSubscriptions table(6, 3);
        // Three from .1, two from .2, one from .3: full.
        const char *from[] = {"10.0.0.2", "10.0.0.1", "10.0.0.1",
                              "10.0.0.2", "10.0.0.1", "10.0.0.3"};
        for (int i = 0; i < 6; ++i)
            QCOMPARE(table.subscribe(peer(9000 + i, from[i]), 30s, T0),
                     FeedbackSubscriptions::Outcome::added);
        // A new device takes the oldest place of the one with the most.
        sockaddr_in replaced{};
        QCOMPARE(table.subscribe(peer(9100, "10.0.0.4"), 30s, T0, &replaced),
                 FeedbackSubscriptions::Outcome::replaced);
        QCOMPARE(ntohs(replaced.sin_port), 9001);
        QVERIFY(table.contains(peer(9100, "10.0.0.4")));
        QVERIFY(!table.contains(peer(9001, "10.0.0.1")));
        // .1 and .2 now have two each: the first to subscribe of them gives
        // way (.2's oldest, port 9000).
        QCOMPARE(table.subscribe(peer(9101, "10.0.0.5"), 30s, T0, &replaced),
                 FeedbackSubscriptions::Outcome::replaced);
        QCOMPARE(ntohs(replaced.sin_port), 9000);
        QCOMPARE(table.size(), std::size_t{6});
    }

    void a_limit_of_none_refuses()
    {
        FeedbackSubscriptions table(0);
        QCOMPARE(table.subscribe(peer(9000), 30s, T0), FeedbackSubscriptions::Outcome::refused);
        QCOMPARE(table.size(), std::size_t{0});
    }

    void pulse_beats_on_a_fixed_cadence()
    {
        FeedbackPulse pulse(5s);
        pulse.set_pace(1s, T0);
        QVERIFY(!pulse.next_beat()); // not running: nobody listens
        QCOMPARE(pulse.take_due(T0 + 10s), FeedbackPulse::Due{});

        pulse.run(true, T0);
        QCOMPARE(*pulse.next_beat(), T0 + 1s);
        pulse.run(true, T0 + 500ms); // running already: unchanged
        QCOMPARE(*pulse.next_beat(), T0 + 1s);
        QCOMPARE(pulse.take_due(T0 + 999ms), FeedbackPulse::Due{});
        // Beats every second; the full state with the first beat 5 s after
        // the start (whoever listened then had it) and every 5 s after that.
        QCOMPARE(pulse.take_due(T0 + 1s), (FeedbackPulse::Due{true, false}));
        // A late wake-up does not shift the cadence.
        QCOMPARE(pulse.take_due(T0 + 2s + 300ms), (FeedbackPulse::Due{true, false}));
        QCOMPARE(*pulse.next_beat(), T0 + 3s);
        for (int second = 3; second <= 4; ++second)
            QCOMPARE(pulse.take_due(T0 + std::chrono::seconds(second)),
                     (FeedbackPulse::Due{true, false}));
        QCOMPARE(pulse.take_due(T0 + 5s), (FeedbackPulse::Due{true, true}));
        for (int second = 6; second <= 9; ++second)
            QCOMPARE(pulse.take_due(T0 + std::chrono::seconds(second)),
                     (FeedbackPulse::Due{true, false}));
        QCOMPARE(pulse.take_due(T0 + 10s), (FeedbackPulse::Due{true, true}));
        // A stall of several beats: one beat, the next a pace later.
        QCOMPARE(pulse.take_due(T0 + 13s + 500ms), (FeedbackPulse::Due{true, false}));
        QCOMPARE(*pulse.next_beat(), T0 + 14s + 500ms);

        pulse.run(false, T0 + 15s);
        QVERIFY(!pulse.next_beat());
        QCOMPARE(pulse.take_due(T0 + 20s), FeedbackPulse::Due{});
        // Running again: a new start, the first full state 5 s on.
        pulse.run(true, T0 + 20s);
        QCOMPARE(pulse.take_due(T0 + 21s), (FeedbackPulse::Due{true, false}));
        QCOMPARE(pulse.take_due(T0 + 25s), (FeedbackPulse::Due{true, true}));
    }

    void pulse_pace_changes_and_zero()
    {
        FeedbackPulse pulse(5s);
        pulse.run(true, T0);
        QVERIFY(!pulse.next_beat()); // no pace, no beat
        QCOMPARE(pulse.take_due(T0 + 1h), FeedbackPulse::Due{});
        pulse.set_pace(250ms, T0 + 1s);
        QCOMPARE(*pulse.next_beat(), T0 + 1s + 250ms);
        QCOMPARE(pulse.take_due(T0 + 1s + 250ms), (FeedbackPulse::Due{true, false}));
        QCOMPARE(pulse.take_due(T0 + 5s), (FeedbackPulse::Due{true, true}));
        pulse.set_pace(0ms, T0 + 2s);
        QVERIFY(!pulse.next_beat());
        QCOMPARE(pulse.take_due(T0 + 1h), FeedbackPulse::Due{});
    }

    void slow_pace_brings_the_full_state_every_beat()
    {
        FeedbackPulse pulse(5s);
        pulse.set_pace(60s, T0);
        pulse.run(true, T0);
        for (int beat = 1; beat <= 3; ++beat)
            QCOMPARE(pulse.take_due(T0 + std::chrono::minutes(beat)),
                     (FeedbackPulse::Due{true, true}));
    }
};

CORVANE_TEST_MAIN_CORE(TestFeedbackSubscriptions)
#include "test_feedback_subscriptions.moc"
