// The OSC feedback below the window: which messages each change makes, their
// bytes on the wire, the sender's way to real peers on loopback (in order,
// from its own port, answers to the asker alone), targets that cannot be
// reached, and "/corvane/state" on the receiver.

#include "osc/feedback_messages.h"
#include "osc/feedback_sender.h"
#include "osc/feedback_socket.h"
#include "osc/osc_receiver.h"

#include "support/feedback_lines.h"
#include "support/osc_peer.h"
#include "support/osc_wire.h"
#include "support/stdout_capture.h"
#include "support/test_env.h"

#include <QSignalSpy>

#include <cmath>
#include <functional>
#include <limits>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;

// Makes the message list known to Qt's metatype system, through which the test tables store a
// column of this type and QFETCH reads it back. The macro specialises a global Qt template, so it
// stands outside every namespace and names the type in full.
Q_DECLARE_METATYPE(corvane::FeedbackMessages)

namespace {

// Both times are fixed, so the expected event lines built from this helper end in
// "20:00:05|00:01:02". Without a number the row holds an empty optional, which is not the same as
// holding 0.
FeedbackRow row(const QString &kind, const QString &name, std::optional<std::int64_t> number = {})
{
    return FeedbackRow{kind, name, QStringLiteral("20:00:05"), QStringLiteral("00:01:02"), number};
}

// Takes the first list by value, so that it can be extended and returned while the caller's list
// stays as it was. The order is kept: first, then second.
FeedbackMessages joined(FeedbackMessages first, const FeedbackMessages &second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// A UDP port on 127.0.0.1 where nobody listens (free a moment ago).
quint16 dead_port()
{
    QUdpSocket probe;
    // Port 0 lets the system choose a free port, which localPort() then tells.
    probe.bind(QHostAddress(QHostAddress::LocalHost), 0);
    const quint16 port = probe.localPort();
    // The port is read before this, since a closed socket no longer knows it. The probe has to be
    // closed: while it is bound, the system takes datagrams for that port and reports nothing
    // unreachable.
    probe.close();
    return port;
}

} // namespace

// Each test makes its own sender and peers, so the tests share no state and can run in any order.
// The first ones check pure message building and encoding; the later ones need loopback sockets. A
// slot ending in "_data" fills the table for the slot of the same name, which then runs once for
// each row.
class TestFeedbackSender : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs built messages with their expected lines: the address, the type tags, then
    // the arguments joined by '|'. The tags matter as much as the values, because they show which
    // OSC type goes out.
    void messages_for_each_change_data()
    {
        QTest::addColumn<FeedbackMessages>("messages");
        QTest::addColumn<QStringList>("lines");

        // 1 h 2 min 3 s is 3600 + 120 + 3 = 3723 seconds. The extra half second shows that the
        // seconds keep their fraction while the text has whole seconds, and 3723.5 fits a 32-bit
        // float exactly.
        const FeedbackStopwatch running{true, QStringLiteral("01:02:03"), 3723.5};
        const FeedbackStopwatch stopped{false, QStringLiteral("00:00:00"), 0.0};
        QTest::newRow("stopwatch running")
            << stopwatch_messages(running)
            << QStringList{"/corvane/running i 1", "/corvane/timer s 01:02:03",
                           "/corvane/timer/seconds f 3723.5"};
        QTest::newRow("stopwatch stopped")
            << stopwatch_messages(stopped)
            << QStringList{"/corvane/running i 0", "/corvane/timer s 00:00:00",
                           "/corvane/timer/seconds f 0"};
        // A tick leaves out "/corvane/running", which goes out with the whole stopwatch.
        QTest::newRow("tick") << tick_messages(running)
                              << QStringList{"/corvane/timer s 01:02:03",
                                             "/corvane/timer/seconds f 3723.5"};
        // Two ticks in one row: NaN and -4.0 must both go out as 0, so four lines are expected.
        // The text is sent as given in both.
        QTest::newRow("seconds never NaN or negative")
            << joined(tick_messages({true, QStringLiteral("00:00:00"), std::nan("")}),
                      tick_messages({true, QStringLiteral("00:00:00"), -4.0}))
            << QStringList{"/corvane/timer s 00:00:00", "/corvane/timer/seconds f 0",
                           "/corvane/timer s 00:00:00", "/corvane/timer/seconds f 0"};
        // A row that is no marker makes one message with four strings: kind, name and the two
        // times.
        QTest::newRow("start row")
            << row_messages(row("start", "Start"))
            << QStringList{"/corvane/event ssss start|Start|20:00:05|00:01:02"};
        // A marker makes a second message with its number and name. The escaped bytes are an en
        // dash in UTF-8, so the row also shows that text beyond ASCII survives.
        QTest::newRow("numbered marker")
            << row_messages(row("marker", QString::fromUtf8("Act 2 \xe2\x80\x93 Scene 1"), 7))
            << QStringList{
                   QString::fromUtf8(
                       "/corvane/event ssss marker|Act 2 \xe2\x80\x93 Scene 1|20:00:05|00:01:02"),
                   QString::fromUtf8("/corvane/marker is 7|Act 2 \xe2\x80\x93 Scene 1")};
        // The name "12.5" is not read as a number; with the optional empty, the number sent is 0.
        QTest::newRow("cue marker has number 0")
            << row_messages(row("marker", "12.5"))
            << QStringList{"/corvane/event ssss marker|12.5|20:00:05|00:01:02",
                           "/corvane/marker is 0|12.5"};
        // The largest 64-bit value cannot go into an 'i' argument, so the tag changes to 'h' and
        // the number arrives whole instead of being cut to 32 bits.
        QTest::newRow("marker number past 32 bits")
            << row_messages(row("marker", "Far", std::numeric_limits<std::int64_t>::max()))
            << QStringList{"/corvane/event ssss marker|Far|20:00:05|00:01:02",
                           "/corvane/marker hs 9223372036854775807|Far"};
        // A null kind still takes its place as an empty string. The message keeps four arguments,
        // so a receiver can go by position.
        QTest::newRow("row without a kind")
            << row_messages(row(QString(), "Old row"))
            << QStringList{"/corvane/event ssss |Old row|20:00:05|00:01:02"};

        // Without a last event or marker there are still five messages, with empty strings and
        // number 0. That way a receiver can clear what it showed before.
        QTest::newRow("full state of an empty show")
            << full_state_messages({stopped, std::nullopt, std::nullopt})
            << QStringList{"/corvane/running i 0", "/corvane/timer s 00:00:00",
                           "/corvane/timer/seconds f 0", "/corvane/event ssss |||",
                           "/corvane/marker is 0|"};
        // The event line comes from the last event and the marker line from the last marker. The
        // marker adds no event line of its own, so the full state stays at five messages.
        QTest::newRow("full state")
            << full_state_messages({running, row("stop", "Stop"), row("marker", "Fly out", 3)})
            << QStringList{"/corvane/running i 1", "/corvane/timer s 01:02:03",
                           "/corvane/timer/seconds f 3723.5",
                           "/corvane/event ssss stop|Stop|20:00:05|00:01:02",
                           "/corvane/marker is 3|Fly out"};
    }
    void messages_for_each_change()
    {
        QFETCH(FeedbackMessages, messages);
        QFETCH(QStringList, lines);
        // Comparing lines of text rather than structures makes a failure show the message that
        // differs.
        QCOMPARE(lines_of(messages), lines);
    }

    // Compares the encoder with bytes that the test support's own builder makes, so a mistake
    // would have to be in both to pass.
    void encoding_matches_the_wire_format()
    {
        // Mixes widths and a negative number, so wrong byte order, padding or argument order
        // shows. OSC pads strings with zeros to a multiple of four: the address takes 16 bytes,
        // the tags ",ihfs" 8 and the arguments 4 + 8 + 4 + 4, which makes 44.
        const FeedbackMessage message{
            "/corvane/marker", {std::int32_t{-2}, std::int64_t{5}, 1.25F, std::string("ab")}};
        QCOMPARE(
            encode_feedback_message(message),
            OscMessage("/corvane/marker").int32(-2).int64(5).float32(1.25F).string("ab").bytes());
    }

    // The limit is 200 bytes of UTF-8, not 200 characters, and a cut must not split a character.
    // The rows reach the limit with characters of one to four bytes, exactly on it and across it.
    void text_arguments_are_capped_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("sent");
        const QString euro = QString::fromUtf8("\xe2\x82\xac");     // 3 bytes
        const QString e_acute = QString::fromUtf8("\xc3\xa9");      // 2 bytes
        const QString face = QString::fromUtf8("\xf0\x9f\x98\x80"); // 4 bytes
        QTest::newRow("short") << "Act 2"
                               << "Act 2";
        QTest::newRow("60,000 ASCII characters") << QString(60000, 'x') << QString(200, 'x');
        // 66 × 3 + 2 = 200 bytes, so nothing is cut. The next row has one byte more and loses its
        // last letter.
        QTest::newRow("exactly 200 bytes") << euro.repeated(66) + "ab" << euro.repeated(66) + "ab";
        QTest::newRow("201 bytes") << euro.repeated(66) + "abc" << euro.repeated(66) + "ab";
        // 150 characters make 300 bytes; 100 of them fill the 200 exactly.
        QTest::newRow("two-byte characters") << e_acute.repeated(150) << e_acute.repeated(100);
        // 1 + 66 × 3 = 199 bytes. One more euro sign would make 202, so the text ends one byte
        // short of the limit.
        QTest::newRow("three-byte across the limit")
            << "a" + euro.repeated(100) << "a" + euro.repeated(66);
        QTest::newRow("four-byte on the limit") << face.repeated(60) << face.repeated(50);
        // 2 + 49 × 4 = 198 bytes; a fiftieth face would make 202. The row above, without the two
        // letters, has room for 50 faces.
        QTest::newRow("four-byte across the limit")
            << "ab" + face.repeated(60) << "ab" + face.repeated(49);
    }
    void text_arguments_are_capped()
    {
        QFETCH(QString, text);
        QFETCH(QString, sent);
        // Checks the table itself: an expected text above the limit would make the comparison
        // below meaningless.
        QVERIFY(sent.toUtf8().size() <= 200);
        // Every text of every message: the row's four, the marker's name,
        // the stopwatch's text.
        const FeedbackRow long_row{"marker", text, text, text, 7};
        // The same row serves as last event and last marker, so one call puts the long text into
        // the timer, the name, both times and the marker's name.
        const FeedbackMessages messages =
            full_state_messages({{true, text, 1.0}, long_row, long_row});
        // The kind "marker" is short and stays whole. This makes the event message the longest: 16
        // bytes of address, 8 of tags, 8 for the kind and 3 × 204 for the capped texts, 644 in
        // all.
        const QString row_texts = "marker|" + sent + '|' + sent + '|' + sent;
        QCOMPARE(lines_of(messages),
                 (QStringList{"/corvane/running i 1", "/corvane/timer s " + sent,
                              "/corvane/timer/seconds f 1", "/corvane/event ssss " + row_texts,
                              "/corvane/marker is 7|" + sent}));
        // One answer fits in one ordinary datagram each, whatever the show.
        for (const FeedbackMessage &message : messages)
            QVERIFY(encode_feedback_message(message).size() <= 1472);
    }

    // Answers and target messages leave through the same sender. Here answers pile up around every
    // marker, and the target must still get each marker, whole and in order.
    void answers_never_crowd_out_the_targets()
    {
        OscPeer target;
        OscPeer asker;
        FeedbackSender sender;
        sender.set_targets({{"127.0.0.1", target.port()}});
        // Answers far longer than the full state, asked for much faster than
        // they can be sent, around each marker.
        const FeedbackMessages long_answer(
            100, FeedbackMessage{FEEDBACK_TIMER, {std::string("00:00:00")}});
        const auto flood = [&] {
            // Twice the queue's limit in calls, with 100 messages in each, so the answers ask for
            // more room than the queue has.
            for (std::size_t i = 0; i < 2 * FeedbackSender::QUEUE_LIMIT; ++i)
                sender.answer("127.0.0.1", asker.port(), long_answer);
        };
        QStringList expected;
        for (int number = 1; number <= 4; ++number) {
            flood();
            // The number is part of the name and of the marker message, so a lost, repeated or
            // swapped marker changes the lines compared at the end.
            const FeedbackMessages marker =
                row_messages(row("marker", QStringLiteral("Cue %1").arg(number), number));
            sender.send(marker);
            expected << lines_of(marker);
        }
        // One more flood after the last marker, which would show if late answers pushed out
        // messages still waiting.
        flood();
        // Four markers of two messages each: eight lines.
        QCOMPARE(target.take(int(expected.size())), expected);
        // Answers went out as well, as far as there was room for them.
        QVERIFY(!asker.take(1).isEmpty());
    }

    void sends_in_order_to_every_target_from_its_own_port()
    {
        OscPeer first;
        OscPeer second;
        FeedbackSender sender;
        // The port is there before any target is set, so the test can compare it with the port the
        // peers see.
        QVERIFY(sender.local_port() > 0);
        FeedbackShow show;
        show.state = {{true, "00:00:01", 1.0}, row("start", "Start"), std::nullopt};
        const FeedbackMessages messages = full_state_messages(show.state);
        // The show is handed over before the targets, because the sender takes from it the full
        // state for a name that has just been resolved.
        sender.set_show(show);
        // One target is a numeric address, the other a name that needs a lookup. The two are told
        // apart below.
        sender.set_targets({{"127.0.0.1", first.port()}, {"localhost", second.port()}});
        // The name is looked up on its own thread; once it resolves, the
        // sender gives it the full state of the show it holds, to it alone
        // (a plain target: today's five messages).
        QCOMPARE(second.take(5, 10s), lines_of(messages));
        // The numeric target got nothing from being set, and the named one got its full state
        // once.
        QCOMPARE(first.take_for(100ms), QStringList{});
        QCOMPARE(second.take_for(100ms), QStringList{});

        sender.send(messages);
        QCOMPARE(first.take(5), lines_of(messages));
        // Peers may answer to the port a message came from, so feedback has to leave from the
        // sender's own port.
        for (const quint16 from : first.sender_ports)
            QCOMPARE(int(from), sender.local_port());
        QCOMPARE(second.take(5), lines_of(messages));
        const FeedbackMessages tick = tick_messages({true, "00:00:02", 2.0});
        sender.send(tick);
        QCOMPARE(first.take(2), lines_of(tick));
        QCOMPARE(second.take(2), lines_of(tick));
        QVERIFY(sender.unreachable_targets().isEmpty());
    }

    void answer_goes_to_the_asker_alone()
    {
        OscPeer target;
        OscPeer asker;
        FeedbackSender sender;
        sender.set_targets({{"127.0.0.1", target.port()}});
        const FeedbackMessages state =
            full_state_messages({{false, "00:00:00", 0.0}, std::nullopt, std::nullopt});
        sender.answer("127.0.0.1", asker.port(), state);
        QCOMPARE(asker.take(5), lines_of(state));
        // Listening for a while is the way to show that nothing came; the answer has already
        // reached the asker by then.
        QCOMPARE(target.take_for(100ms), QStringList{});
    }

    void no_targets_sends_nothing()
    {
        OscPeer peer;
        FeedbackSender sender;
        sender.set_targets({{"127.0.0.1", peer.port()}});
        // The new list replaces the old one, so an empty list takes the peer away again.
        sender.set_targets({});
        sender.send(tick_messages({true, "00:00:02", 2.0}));
        QCOMPARE(peer.take_for(100ms), QStringList{});
    }

    // The reason is just the beginning of the text for the second row: what follows the colon
    // comes from the system's resolver and differs between machines. The ".invalid" domain is
    // reserved and does not resolve.
    void unreachable_targets_are_reported_once_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("reason");
        QTest::newRow("nobody listens") << "127.0.0.1"
                                        << "(port unreachable)";
        QTest::newRow("name does not resolve") << "no-such-deck.invalid"
                                               << "(the name does not resolve: ";
    }
    // One target fails while a good one beside it must keep getting its ticks. The failure is to
    // be listed once and printed once, however many ticks follow.
    void unreachable_targets_are_reported_once()
    {
        QFETCH(QString, host);
        QFETCH(QString, reason);
        // Just the row with the dead port depends on ICMP; the row with the unknown name runs on
        // every build.
        if (host == "127.0.0.1" && !FeedbackSocket::hears_unreachable_ports())
            QSKIP("this build does not hear ICMP port unreachable");
        OscPeer good;
        const int port = dead_port();
        const QString label = host + ':' + QString::number(port);
        // Begins before the sender exists and is finished after the inner block has destroyed it,
        // so the sender's whole output is counted.
        StdoutCapture capture;
        QStringList unreachable;
        int sent_ticks = 0;
        {
            FeedbackSender sender;
            // The failing target stands first, so an error there would show if it held up the one
            // behind it.
            sender.set_targets({{host, port}, {"127.0.0.1", good.port()}});
            // Each round: a change; the good target gets every one of them.
            for (int round = 0; round < 20; ++round) {
                sender.send(tick_messages({true, "00:00:01", 1.0}));
                ++sent_ticks;
                if (good.take(2).size() != 2)
                    break;
                // Goes through at least six rounds, 0 to 5, even if the failure is reported at
                // once, so that several ticks meet the bad target.
                if (round >= 5 && !sender.unreachable_targets().isEmpty())
                    break;
                QTest::qWait(50);
            }
            // A name lookup can take longer than the rounds above, hence the further wait of up to
            // five seconds.
            QTRY_VERIFY_WITH_TIMEOUT(!sender.unreachable_targets().isEmpty(), 5000);
            // Five more ticks after the report, which would bring a second line on the console if
            // each failure were printed.
            for (int round = 0; round < 5; ++round) {
                sender.send(tick_messages({true, "00:00:01", 1.0}));
                ++sent_ticks;
                QCOMPARE(good.take(2).size(), 2);
            }
            // Copied out here because the sender is gone after this block.
            unreachable = sender.unreachable_targets();
        }
        const QString output = capture.finish();
        QCOMPARE(unreachable.size(), 1);
        QVERIFY2(unreachable[0].startsWith(label + " " + reason), qPrintable(unreachable[0]));
        const QString console = "OSC feedback: target " + label + " is unreachable " + reason;
        QVERIFY2(output.count(console) == 1, qPrintable(output));
        QVERIFY(sent_ticks > 1);
    }

    // Follows one port through dead, alive and dead again. Each change of state is to be printed
    // once, and repeated failures in between add nothing.
    void reported_again_only_after_recovering()
    {
        if (!FeedbackSocket::hears_unreachable_ports())
            QSKIP("this build does not hear ICMP port unreachable");
        const quint16 port = dead_port();
        const QString label = QStringLiteral("127.0.0.1:%1").arg(port);
        StdoutCapture capture;
        FeedbackSender sender(200ms);
        sender.set_targets({{"127.0.0.1", port}});
        // Sends a tick every 20 ms until `done` holds, at most 5 s.
        const auto send_until = [&sender](const std::function<bool()> &done) {
            // 250 rounds of 20 ms make the five seconds. The condition is tested before each tick,
            // so nothing is sent if it already holds.
            for (int i = 0; i < 250 && !done(); ++i) {
                sender.send_tick(tick_messages({true, "00:00:01", 1.0}));
                QTest::qWait(20);
            }
            return done();
        };
        const auto unreachable = [&sender] { return !sender.unreachable_targets().isEmpty(); };
        QVERIFY(send_until(unreachable));
        // More failures of the same target say nothing new.
        int more = 0;
        // The counter passes 20 on the 21st test, so 20 more ticks go out, about 400 ms. The
        // result is not needed; the call just keeps the failures coming.
        send_until([&more] { return ++more > 20; });
        QVERIFY(unreachable());
        {
            // Binding the same port is enough to bring the target back: the system then takes the
            // datagrams, even though nobody reads them. The end of the block closes the socket,
            // and the port is dead again for the wait that follows.
            QUdpSocket listener;
            QVERIFY(listener.bind(QHostAddress(QHostAddress::LocalHost), port));
            QVERIFY(send_until([&] { return !unreachable(); }));
        }
        QVERIFY(send_until(unreachable));
        const QString output = capture.finish();
        // Two reports: the first failure and the one after the recovery. The 20 ticks in between
        // must not add a third.
        QCOMPARE(
            output.count("OSC feedback: target " + label + " is unreachable (port unreachable)"),
            2);
        QCOMPARE(output.count("OSC feedback: target " + label + " is reachable again"), 1);
    }

    void state_request_names_the_asker_and_is_counted()
    {
        OSCSignals signals_object;
        OSCReceiver receiver(&signals_object, DEFAULT_OSC_PORT);
        const int port = free_udp_port();
        receiver.start(port);
        // The spy is in place before the question is sent, so the signal cannot be missed.
        QSignalSpy asked(&signals_object, &OSCSignals::state_request);
        UdpSender asker;
        QVERIFY(asker.send(port, OscMessage("/corvane/state").bytes()));
        // The datagram arrives some time after send() returns, so the test keeps the event loop
        // running until the signal is there.
        QTRY_COMPARE(asked.count(), 1);
        QCOMPARE(asked[0][0].toString(), QStringLiteral("127.0.0.1"));
        // The second argument is the port the question came from, which is where an answer has to
        // go.
        QCOMPARE(asked[0][1].toInt(), int(asker.local_port()));
        QTRY_COMPARE(receiver.diagnostics().rx_count, 1);

        // Disarmed, a question is still taken: it changes nothing of the show.
        receiver.set_armed(false);
        QVERIFY(asker.send(port, OscMessage("/corvane/state").bytes()));
        QTRY_COMPARE(asked.count(), 2);
        QCOMPARE(receiver.diagnostics().rx_count, 2);
        receiver.stop();
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so its moc output
// has to be included here, after the class.
CORVANE_TEST_MAIN_CORE(TestFeedbackSender)
#include "test_feedback_sender.moc"
