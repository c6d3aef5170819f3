// The feedback sender's subscribers, heartbeat and per-target groups with
// real peers on 127.0.0.1: a subscription's first full state, the changes
// after it, heartbeats with the full state every so often, the lapse after
// its seconds, renewal, unsubscribing, the limits in all and for each
// device (several loopback addresses stand for devices); targets that take
// only their groups, with their prefix; a plain target line that gets
// exactly the messages of before plus the heartbeat.

#include "osc/feedback_messages.h"
#include "osc/feedback_sender.h"
#include "osc/feedback_socket.h"
#include "osc/feedback_subscriptions.h"

#include "support/feedback_lines.h"
#include "support/osc_peer.h"
#include "support/stdout_capture.h"
#include "support/test_env.h"

#include <QElapsedTimer>

#include <memory>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;

namespace {

// The messages of a full show: the full state and every one-value address.
const int FULL_SHOW_SIZE = int(full_show_messages(FeedbackShow{}).size());

// Used both as the host of targets and as the address of subscribers; the peers on it differ by
// their ports.
const QString LOCAL = QStringLiteral("127.0.0.1");

// Puts the parts one after another in the order given, which is the order in which the expected
// lines are compared.
FeedbackMessages joined(std::initializer_list<FeedbackMessages> parts)
{
    FeedbackMessages all;
    for (const FeedbackMessages &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A show in its second act, as the window hands it over.
FeedbackShow act_two()
{
    FeedbackShow show;
    // The stopwatch keeps the half second, 3723.5, while the value further down has whole seconds,
    // 3723. The two go out under different addresses and types.
    show.state.stopwatch = {true, QStringLiteral("01:02:03"), 3723.5};
    show.state.last_event = FeedbackRow{"marker", "Fly out", "20:15:00", "01:02:03", 3};
    // The last event is itself a marker, so both name "Fly out" with number 3. Marks made by the
    // tests use other names, which tells them apart from this state.
    show.state.last_marker = show.state.last_event;
    FeedbackValues &values = show.values;
    values.timer = QStringLiteral("01:02:03");
    values.timer_seconds = 3723;
    values.clock = QStringLiteral("20:15:00");
    values.running = true;
    values.last_event = QStringLiteral("Fly out");
    values.marker_number = 3;
    values.marker_name = QStringLiteral("Fly out");
    values.total_running = QStringLiteral("01:10:00");
    values.total_playing = QStringLiteral("01:02:03");
    return show;
}

// A MARK as the window tells it: the row, then the values that changed.
FeedbackMessages mark_messages(int number)
{
    const QString name = QStringLiteral("Marker %1").arg(number);
    // The old values are those of act_two(), whatever marks were sent before. Three values differ,
    // so a mark is five messages: the event row, the marker row and then last_event, marker_number
    // and marker_name. With number 3 the marker_number would not change, and there would be four.
    FeedbackValues before = act_two().values;
    FeedbackValues after = before;
    after.last_event = name;
    after.marker_number = number;
    after.marker_name = name;
    return joined({row_messages({"marker", name, "20:16:00", "01:03:00", std::int64_t{number}}),
                   changed_value_messages(before, after)});
}

// Drops the beats, which come by the clock and may fall between other messages, so that the rest
// can be compared exactly. It knows the address without a prefix; a beat such as
// "/deck1/corvane/heartbeat" would stay in.
QStringList without_heartbeats(const QStringList &lines)
{
    QStringList kept;
    for (const QString &line : lines) {
        if (!line.startsWith(QStringLiteral("/corvane/heartbeat ")))
            kept << line;
    }
    return kept;
}

// The groups are bit flags that choose which messages the target takes. The prefix goes in front
// of every address sent to it; empty, it leaves the addresses as they are.
FeedbackTarget target(quint16 port, unsigned groups, const QString &prefix = {})
{
    return FeedbackTarget{HostPort{LOCAL, port}, groups, prefix};
}

} // namespace

// Each test has its own sender and peers. The show is handed over before anyone subscribes,
// because a subscriber is at once sent the state the sender holds. Tests that expect silence
// listen for a short time, and those with beats filter them or count them, since their exact
// moment is not fixed.
class TestFeedbackSubscribers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void subscriber_gets_the_full_show_then_every_change()
    {
        OscPeer plain;
        OscPeer subscriber;
        FeedbackSender sender;
        sender.set_show(act_two());
        sender.set_targets({{LOCAL, plain.port()}});
        // 30 seconds is far longer than the test takes, so the subscription cannot lapse in the
        // middle. The other tests that are not about lapsing use the same time.
        sender.subscribe(LOCAL, subscriber.port(), 30);
        // At once: the full state and every value, from the sender's port.
        QCOMPARE(subscriber.take(FULL_SHOW_SIZE), lines_of(full_show_messages(act_two())));
        // value(0) gives 0 for an empty list, so a missing port fails the comparison instead of
        // reading past the end.
        QCOMPARE(int(subscriber.sender_ports.value(0)), sender.local_port());
        QCOMPARE(sender.subscriber_count(), std::size_t{1});
        QCOMPARE(plain.take_for(100ms), QStringList{}); // the subscriber's alone

        // Five messages: the subscriber gets them all, the plain target just the two rows, without
        // the three values.
        const FeedbackMessages mark = mark_messages(4);
        sender.send(mark);
        // The subscriber takes every group; the plain target its rows.
        QCOMPARE(subscriber.take(int(mark.size())), lines_of(mark));
        QCOMPARE(plain.take(2),
                 lines_of(row_messages({"marker", "Marker 4", "20:16:00", "01:03:00", 4})));
        // Listens on after the expected lines, which would show a message sent twice or a value
        // that slipped through to the plain target.
        QCOMPARE(subscriber.take_for(100ms), QStringList{});
        QCOMPARE(plain.take_for(0ms), QStringList{});
    }

    void a_renewal_brings_the_full_state_again()
    {
        OscPeer subscriber;
        FeedbackSender sender;
        sender.set_show(act_two());
        sender.subscribe(LOCAL, subscriber.port(), 30);
        QCOMPARE(subscriber.take(FULL_SHOW_SIZE).size(), FULL_SHOW_SIZE);
        FeedbackShow later = act_two();
        later.values.clock = QStringLiteral("20:15:07");
        // Replacing the show sends nothing by itself: the next lines the subscriber reads are the
        // full state brought by the renewal, with the new clock.
        sender.set_show(later);
        // The same address and port again, so this renews the subscription. A second entry would
        // show in the count below and double every later message.
        sender.subscribe(LOCAL, subscriber.port(), 30);
        QCOMPARE(subscriber.take(FULL_SHOW_SIZE), lines_of(full_show_messages(later)));
        QCOMPARE(sender.subscriber_count(), std::size_t{1});
    }

    void heartbeats_with_the_full_state_now_and_then()
    {
        OscPeer plain;
        OscPeer subscriber;
        // The second time spaces the repeated full states. At 600 ms at least one falls into the
        // 1.5 seconds of listening below; tests that must not see one use 60 s.
        FeedbackSender sender(3s, 600ms);
        sender.set_show(act_two());
        sender.set_heartbeat(100ms);
        sender.set_targets({{LOCAL, plain.port()}});
        sender.subscribe(LOCAL, subscriber.port(), 30);
        QCOMPARE(subscriber.take(FULL_SHOW_SIZE).size(), FULL_SHOW_SIZE);

        // 1500 ms has room for about 15 beats. The check asks for three, so a slow machine still
        // passes.
        const QStringList heard = subscriber.take_for(1500ms);
        const QString beat = QStringLiteral("/corvane/heartbeat i 100");
        QVERIFY2(heard.count(beat) >= 3, qPrintable(heard.join('\n')));
        // Between the beats only whole full states, each after a beat.
        const QStringList full = lines_of(full_show_messages(act_two()));
        int states = 0;
        // The loop steps forward in its body: by one for a beat, then by the length of the state
        // that follows it, if there is one.
        for (qsizetype i = 0; i < heard.size();) {
            // Fails on anything but a beat here, which means both a state without a beat before it
            // and a line left over after a whole state.
            QCOMPARE(heard[i], beat);
            ++i;
            if (i < heard.size() && heard[i] != beat) {
                // (The last may be cut off by the end of the listening.)
                const QStringList part = heard.mid(i, full.size());
                // mid() stops at the end of the list, so a state that was cut off is compared with
                // just as many lines from the start of the full one. A beat in the middle of a
                // state would differ here.
                QCOMPARE(part, full.mid(0, part.size()));
                i += part.size();
                ++states;
            }
        }
        QVERIFY2(states >= 1, qPrintable(heard.join('\n')));

        // The plain target: the same beats; its full state is today's five.
        const QStringList target_heard = plain.take_for(200ms);
        QVERIFY(target_heard.contains(beat));
        // Checks that the lines belong to the five, not their order or number, because the
        // listening may begin or end within a state.
        for (const QString &line : without_heartbeats(target_heard))
            QVERIFY2(lines_of(full_state_messages(act_two().state)).contains(line),
                     qPrintable(line));
    }

    void no_heartbeat_without_anyone_to_hear_it()
    {
        OscPeer peer;
        FeedbackSender sender;
        sender.set_show(act_two());
        // The heartbeat is switched on while the sender has neither targets nor subscribers, so no
        // beat has anywhere to go.
        sender.set_heartbeat(100ms);
        QCOMPARE(peer.take_for(300ms), QStringList{});
        sender.set_targets({{LOCAL, peer.port()}});
        // The first beats come once the target is set, and nothing else comes with them: a plain
        // numeric target is sent no full state at the start.
        QCOMPARE(peer.take(2),
                 (QStringList{"/corvane/heartbeat i 100", "/corvane/heartbeat i 100"}));
        sender.set_targets({});
        peer.take_for(100ms); // one may have been on its way
        // 300 ms is three intervals, long enough for a beat that was still running to be heard.
        QCOMPARE(peer.take_for(300ms), QStringList{});
    }

    void lapses_after_its_seconds_and_renews()
    {
        OscPeer subscriber;
        StdoutCapture capture;
        FeedbackSender sender;
        sender.set_show(act_two());
        // Measures the whole test, so that the first subscription and the renewed one can be
        // placed on the same clock.
        QElapsedTimer clock;
        clock.start();
        sender.subscribe(LOCAL, subscriber.port(), 2);
        QCOMPARE(subscriber.take(FULL_SHOW_SIZE).size(), FULL_SHOW_SIZE);
        QTest::qWait(1000);
        // Renewed one second in: it lasts two seconds from here.
        const qint64 renewed_at = clock.elapsed();
        sender.subscribe(LOCAL, subscriber.port(), 2);
        QCOMPARE(subscriber.take(FULL_SHOW_SIZE).size(), FULL_SHOW_SIZE);
        // Waits until 2.4 s on the clock. The first subscription would have ended at about 2.0 s,
        // while one renewed at 1.1 s, say, lasts until 3.1 s, so a subscriber still counted here
        // owes it to the renewal. max() keeps the wait from being negative on a slow machine.
        QTest::qWait(int(std::max<qint64>(0, 2400 - clock.elapsed())));
        // Past the first two seconds: still there.
        QCOMPARE(sender.subscriber_count(), std::size_t{1});
        sender.send(mark_messages(1));
        // The five messages of one mark: two rows and three values.
        QCOMPARE(subscriber.take(5).size(), 5);

        // No call is needed to end it: the sender drops the subscriber by itself while the test
        // waits.
        QTRY_COMPARE_WITH_TIMEOUT(sender.subscriber_count(), std::size_t{0}, 5000);
        // It may lapse a little late but not early, so just the lower bound is checked.
        QVERIFY(clock.elapsed() - renewed_at >= 2000);
        sender.send(mark_messages(2));
        QCOMPARE(subscriber.take_for(300ms), QStringList{});
        const QString output = capture.finish();
        const QString who = QStringLiteral("127.0.0.1:%1").arg(subscriber.port());
        // Once, although subscribe() was called twice: a renewal is not printed again. The lapse
        // is printed once as well.
        QCOMPARE(output.count("OSC feedback: " + who + " subscribed for 2 s"), 1);
        QCOMPARE(output.count("OSC feedback: the subscription of " + who + " lapsed"), 1);
    }

    void unsubscribe_stops_it()
    {
        OscPeer staying;
        OscPeer leaving;
        FeedbackSender sender;
        sender.set_show(act_two());
        // Both subscribers have the same address, so the one to stop must be found by its port as
        // well.
        sender.subscribe(LOCAL, staying.port(), 30);
        sender.subscribe(LOCAL, leaving.port(), 30);
        QCOMPARE(staying.take(FULL_SHOW_SIZE).size(), FULL_SHOW_SIZE);
        QCOMPARE(leaving.take(FULL_SHOW_SIZE).size(), FULL_SHOW_SIZE);
        sender.unsubscribe(LOCAL, leaving.port());
        sender.unsubscribe(LOCAL, leaving.port()); // twice: harmless
        const FeedbackMessages mark = mark_messages(5);
        sender.send(mark);
        QCOMPARE(staying.take(int(mark.size())), lines_of(mark));
        QCOMPARE(leaving.take_for(200ms), QStringList{});
        // The second unsubscribe found nothing to remove and did not take the other subscriber
        // instead.
        QCOMPARE(sender.subscriber_count(), std::size_t{1});
    }

    // Checks the limit for each address. When one device subscribes from more ports than its
    // share, its own older ones give way, and a surface on another address still finds a place.
    void one_device_cannot_take_every_place()
    {
        // 32 ports of one device subscribe, then a surface on another.
        std::vector<std::unique_ptr<OscPeer>> flood;
        for (std::size_t i = 0; i < MAX_SUBSCRIBERS; ++i)
            flood.push_back(std::make_unique<OscPeer>());
        // The whole 127.x.x.x range is loopback, so a second address can play a second device on
        // the same machine.
        OscPeer surface("127.0.0.2");
        StdoutCapture capture;
        FeedbackSender sender;
        sender.set_show(act_two());
        for (const auto &peer : flood)
            sender.subscribe(LOCAL, peer->port(), 30);
        // Comes last, when the other device has already asked for as many places as there are in
        // all.
        sender.subscribe(QStringLiteral("127.0.0.2"), surface.port(), 30);
        // The surface gets its full state.
        const QStringList full = lines_of(full_show_messages(act_two()));
        QCOMPARE(surface.take(int(full.size())), full);
        // The device keeps its share: its last four ports.
        QVERIFY(QTest::qWaitFor(
            [&sender] { return sender.subscriber_count() == MAX_SUBSCRIBERS_PER_ADDRESS + 1; },
            5000));
        // The first line of this mark names "Marker 6", which the full state does not contain.
        // Finding it therefore proves that a peer got the mark and not just its first state.
        const FeedbackMessages mark = mark_messages(6);
        sender.send(mark);
        QCOMPARE(without_heartbeats(surface.take(int(mark.size()))), lines_of(mark));
        // With 32 places and 4 for each address these are the peers 28 to 31, the last to
        // subscribe. Their full states may still be waiting to be read, so the test looks for the
        // mark's line among the others instead of comparing everything.
        for (std::size_t i = MAX_SUBSCRIBERS - MAX_SUBSCRIBERS_PER_ADDRESS; i < MAX_SUBSCRIBERS;
             ++i)
            QVERIFY(without_heartbeats(flood[i]->take_for(300ms)).contains(lines_of(mark).first()));
        // The first port to subscribe was pushed out by the later ones of its own device.
        QVERIFY(
            !without_heartbeats(flood.front()->take_for(100ms)).contains(lines_of(mark).first()));
        // 28 of the 32 subscriptions went over the share, but the console is to carry one notice
        // for the device.
        const QString output = capture.finish();
        // Said once for the device.
        QCOMPARE(output.count(QStringLiteral("subscribers, 4 from one address")), 1);
    }

    void a_full_house_takes_from_the_device_with_most()
    {
        // Eight devices with four each fill every place.
        std::vector<std::unique_ptr<OscPeer>> peers;
        std::vector<QString> addresses;
        FeedbackSender sender;
        sender.set_show(act_two());
        const QStringList full = lines_of(full_show_messages(act_two()));
        for (std::size_t i = 0; i < MAX_SUBSCRIBERS; ++i) {
            const QByteArray ip = "127.0.0." + QByteArray::number(2 + int(i) / 4);
            peers.push_back(std::make_unique<OscPeer>(ip.constData()));
            addresses.push_back(QString::fromLatin1(ip));
            sender.subscribe(addresses.back(), peers.back()->port(), 30);
        }
        // Reads away every first state, so that what the peers hear later can come from the mark
        // alone.
        for (const auto &peer : peers)
            QCOMPARE(peer->take(int(full.size())), full);
        QCOMPARE(sender.subscriber_count(), MAX_SUBSCRIBERS);
        // A new device is served; the first device's oldest gives way.
        OscPeer late("127.0.0.20");
        // An address outside 2 to 9, thus a ninth device with no place of its own yet.
        sender.subscribe(QStringLiteral("127.0.0.20"), late.port(), 30);
        QCOMPARE(late.take(int(full.size())), full);
        // The number stays the same: the newcomer took a place over and did not add one.
        QCOMPARE(sender.subscriber_count(), MAX_SUBSCRIBERS);
        const FeedbackMessages mark = mark_messages(7);
        sender.send(mark);
        QCOMPARE(without_heartbeats(late.take(int(mark.size()))), lines_of(mark));
        // All eight devices hold four places, so the tie falls on the first, and there on the peer
        // that subscribed first.
        QCOMPARE(without_heartbeats(peers.front()->take_for(200ms)), QStringList{});
        // The next peer of the same device still gets everything: one place was taken, not the
        // device's whole share.
        QCOMPARE(without_heartbeats(peers[1]->take(int(mark.size()))), lines_of(mark));
    }

    // Sends the same messages to four targets with different groups and compares what each lets
    // through. Every target must keep the order of sending, and a prefix must change the address
    // and nothing else.
    void targets_take_their_groups_with_their_prefix()
    {
        OscPeer plain;
        OscPeer values;
        OscPeer clock;
        OscPeer rows;
        // With 60 s between repeated full states, none can fall among the lines compared below.
        FeedbackSender sender(3s, 60s);
        sender.set_show(act_two());
        sender.set_feedback_targets(
            {target(plain.port(), FEEDBACK_DEFAULT_GROUPS),
             target(values.port(), FEEDBACK_VALUES, QStringLiteral("/deck1")),
             target(clock.port(), FEEDBACK_CLOCK), target(rows.port(), FEEDBACK_ROWS, "/a/b")});
        // A tick with its values, a marker with its values, the clock's
        // second, in the order the window sends them.
        FeedbackValues after_tick = act_two().values;
        after_tick.timer = QStringLiteral("01:02:04");
        after_tick.timer_seconds = 3724;
        // Starts from after_tick and not from the first show, so that the clock is the one value
        // that differs and makes one message.
        FeedbackValues after_clock = after_tick;
        after_clock.clock = QStringLiteral("20:15:01");
        // The tick's own two messages and the two changed values go in one call, yet the plain
        // target takes the first pair and the values target the second.
        sender.send_tick(joined({tick_messages({true, "01:02:04", 3724.0}),
                                 changed_value_messages(act_two().values, after_tick)}));
        sender.send(mark_messages(7));
        sender.send(changed_value_messages(after_tick, after_clock));

        // The default groups take ticks and rows but no values: two lines of the tick, then two of
        // the marker.
        QCOMPARE(plain.take(4),
                 (QStringList{"/corvane/timer s 01:02:04", "/corvane/timer/seconds f 3724",
                              "/corvane/event ssss marker|Marker 7|20:16:00|01:03:00",
                              "/corvane/marker is 7|Marker 7"}));
        // Two values from the tick and three from the marker. The clock's new second is missing,
        // since the clock is a group of its own and goes to the third target.
        QCOMPARE(values.take(5), (QStringList{"/deck1/corvane/value/timer s 01:02:04",
                                              "/deck1/corvane/value/timer_seconds i 3724",
                                              "/deck1/corvane/value/last_event s Marker 7",
                                              "/deck1/corvane/value/marker_number i 7",
                                              "/deck1/corvane/value/marker_name s Marker 7"}));
        QCOMPARE(clock.take(1), QStringList{"/corvane/value/clock s 20:15:01"});
        // Rows alone, without the tick. The prefix "/a/b" has two parts and is put in front as it
        // is.
        QCOMPARE(rows.take(2),
                 (QStringList{"/a/b/corvane/event ssss marker|Marker 7|20:16:00|01:03:00",
                              "/a/b/corvane/marker is 7|Marker 7"}));

        // The full state, each its part of it; the heartbeat to all, each
        // with its prefix.
        sender.send(full_show_messages(act_two()));
        QCOMPARE(plain.take(5), lines_of(full_state_messages(act_two().state)));
        // Reads 15 value lines and compares the ninth. value() gives an empty text if fewer came,
        // so a short list fails the comparison and does not crash.
        QCOMPARE(values.take(15).value(8), QStringLiteral("/deck1/corvane/value/total_playing s "
                                                          "01:02:03"));
        QCOMPARE(clock.take(1), QStringList{"/corvane/value/clock s 20:15:00"});
        QCOMPARE(rows.take(2).value(0),
                 QStringLiteral("/a/b/corvane/event ssss marker|Fly out|20:15:00|01:02:03"));
        // Switched on just here, so the exact comparisons above had no beats between their lines.
        // The beat belongs to no group: the four targets get it, whichever groups they take.
        sender.set_heartbeat(100ms);
        QCOMPARE(plain.take(1), QStringList{"/corvane/heartbeat i 100"});
        QCOMPARE(values.take(1), QStringList{"/deck1/corvane/heartbeat i 100"});
        QCOMPARE(clock.take(1), QStringList{"/corvane/heartbeat i 100"});
        QCOMPARE(rows.take(1), QStringList{"/a/b/corvane/heartbeat i 100"});
    }

    // A target line written as before: exactly the messages of before, and
    // the heartbeat besides.
    void plain_target_gets_the_same_and_the_heartbeat()
    {
        OscPeer peer;
        // The 60 s keep repeated full states out; one of them would add lines that are not in the
        // expected list.
        FeedbackSender sender(3s, 60s);
        sender.set_show(act_two());
        sender.set_heartbeat(100ms);
        sender.set_targets({{LOCAL, peer.port()}});
        // This mark carries three values besides its rows. They are sent in every round and must
        // not reach the plain target.
        const FeedbackMessages mark = mark_messages(8);
        FeedbackMessages before;
        for (int round = 0; round < 5; ++round) {
            sender.send(mark);
            sender.send_tick(tick_messages({true, "01:02:05", 3725.0}));
            // The expected list grows by four lines in each round, two of the row and two of the
            // tick, to 20 after five rounds.
            before = joined(
                {before,
                 row_messages({"marker", "Marker 8", "20:16:00", "01:03:00", std::int64_t{8}}),
                 tick_messages({true, "01:02:05", 3725.0})});
            // Leaves time for beats between the rounds. Five waits and the listening below make
            // about a second, in which at least two beats are expected.
            QTest::qWait(100);
        }
        const QStringList heard = peer.take_for(500ms);
        QCOMPARE(without_heartbeats(heard), lines_of(before));
        QVERIFY(heard.count(QStringLiteral("/corvane/heartbeat i 100")) >= 2);
        // Every line that the filter took out must be exactly this beat. One with another interval
        // in it would be filtered as well but not counted here.
        QCOMPARE(heard.size() - without_heartbeats(heard).size(),
                 heard.count(QStringLiteral("/corvane/heartbeat i 100")));
    }

    // A subscriber whose port has closed is dropped as soon as the system reports it, well before
    // its 30 seconds are over.
    void subscriber_that_is_gone_is_let_go()
    {
        if (!FeedbackSocket::hears_unreachable_ports())
            QSKIP("this build does not hear ICMP port unreachable");
        // Held by pointer so that the test can close this peer's socket while the sender lives on.
        // The port is noted first, because the messages name it after the peer is gone.
        auto gone = std::make_unique<OscPeer>();
        const quint16 port = gone->port();
        StdoutCapture capture;
        FeedbackSender sender;
        sender.set_show(act_two());
        sender.subscribe(LOCAL, port, 30);
        QCOMPARE(gone->take(FULL_SHOW_SIZE).size(), FULL_SHOW_SIZE);
        gone.reset(); // the surface quits
        // At most 50 rounds of 20 ms, about one second. Marks have to be sent all the while,
        // because the system reports a closed port just in reply to a datagram sent there.
        for (int i = 0; i < 50 && sender.subscriber_count() > 0; ++i) {
            sender.send(mark_messages(9));
            QTest::qWait(20);
        }
        QCOMPARE(sender.subscriber_count(), std::size_t{0});
        const QString output = capture.finish();
        // The reason is part of the text, which tells this ending from a lapse.
        QVERIFY2(output.contains(QStringLiteral("OSC feedback: subscriber 127.0.0.1:%1 is gone "
                                                "(port unreachable)")
                                     .arg(port)),
                 qPrintable(output));
    }
};

// The moc output is included here because the Q_OBJECT class is defined in this source file;
// without it the class would lack its meta-object and the link would fail.
CORVANE_TEST_MAIN_CORE(TestFeedbackSubscribers)
#include "test_feedback_subscribers.moc"
