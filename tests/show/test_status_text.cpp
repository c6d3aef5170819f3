/*
 * Checks the status wording for the OSC receiver and the cue inputs, and the length of the
 * stopwatch segment now running. QtTest runs each slot once per row of the "_data" slot named
 * after it; the slot builds the status from the row, calls one function and compares the result.
 * An invalid QVariant in a row stands for an absent value, such as a tooltip that is to stay as it
 * is or a stopwatch without a start.
 */
#include "show/clock_text.h"
#include "show/status_text.h"
#include "show/stopwatch.h"

#include "support/test_env.h"

using namespace corvane;

namespace {

constexpr double EPOCH = 1712345678.25; // wall-clock seconds

} // namespace

class TestStatusText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The port, the packet count and the error count are the same for each row and are set in
    // osc_line(), so the 53001, 7 and 2 in these texts must match the values there.
    void osc_line_data()
    {
        QTest::addColumn<bool>("alive");
        QTest::addColumn<bool>("armed");
        QTest::addColumn<bool>("heard");
        QTest::addColumn<QString>("last_error");
        QTest::addColumn<int>("limited"); // dropped over a sender's rate limit
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariant>("tooltip"); // invalid: the shown one stays

        // Made with the program's own formatter, so the expected text does not depend on the
        // machine's time zone. These rows check where the time stands, not how it is formatted.
        const QString time = epoch_time_of_day(EPOCH);
        // The tooltip of a live receiver; only the time of the last packet varies.
        const auto listening_tip = [](const QString &last) {
            return QVariant(QStringLiteral("Recognised OSC packets received by Corvane.\n"
                                           "Last packet: %1\nReceiver errors this session: 2")
                                .arg(last));
        };
        QTest::newRow("listening")
            << true << true << true << QString() << 0
            << QStringLiteral("UDP 53001 • LISTENING • RX 7 • ") + time << listening_tip(time);
        // Dropped packets are shown in both places: a short mark at the end of the line and a
        // sentence at the end of the tooltip. With a count of 0, as above, neither appears.
        QTest::newRow("listening, a sender over its rate limit")
            << true << true << true << QString() << 5
            << QStringLiteral("UDP 53001 • LISTENING • RX 7 • ") + time +
                   QStringLiteral(" • LIMITED 5")
            << QVariant(listening_tip(time).toString() +
                        QStringLiteral("\nDropped over a sender's rate limit: 5"));
        // Without a last packet, dashes take the place of the time in both the line and the
        // tooltip.
        QTest::newRow("disarmed, nothing heard yet")
            << true << false << false << QString() << 0
            << QStringLiteral("UDP 53001 • DISARMED • RX 7 • --:--:--")
            << listening_tip(QStringLiteral("--:--:--"));
        QTest::newRow("running with an old error: the error is not shown")
            << true << true << true << QStringLiteral("Could not bind UDP 53001: in use") << 0
            << QStringLiteral("UDP 53001 • LISTENING • RX 7 • ") + time << listening_tip(time);
        // A stopped receiver outranks being armed: the line says only that it stopped, without a
        // packet time, and the error text becomes the whole tooltip.
        QTest::newRow("stopped with an error")
            << false << true << true << QStringLiteral("Could not bind UDP 53001: in use") << 0
            << QStringLiteral("UDP 53001 • RECEIVER STOPPED • RX 7")
            << QVariant(QStringLiteral("Could not bind UDP 53001: in use"));
        // With no error to show, the result carries no tooltip, which differs from an empty one
        // that would clear the text on screen.
        QTest::newRow("stopped without an error: tooltip stays")
            << false << false << false << QString() << 0
            << QStringLiteral("UDP 53001 • RECEIVER STOPPED • RX 7") << QVariant();
        QTest::newRow("stopped: no count of what was limited")
            << false << false << false << QString() << 5
            << QStringLiteral("UDP 53001 • RECEIVER STOPPED • RX 7") << QVariant();
    }
    void osc_line()
    {
        QFETCH(bool, alive);
        QFETCH(bool, armed);
        QFETCH(bool, heard);
        QFETCH(QString, last_error);
        QFETCH(int, limited);
        QFETCH(QString, text);
        QFETCH(QVariant, tooltip);
        ReceiverStatus status;
        status.port = 53001;
        status.armed = armed;
        status.alive = alive;
        status.rx_count = 7;
        // Left unset otherwise, which is how the status says that no packet has come yet.
        if (heard)
            status.last_rx_epoch = EPOCH;
        status.error_count = 2;
        status.last_error = last_error;
        status.rate_limited = limited;
        const StatusLine line = osc_status_line(status);
        QCOMPARE(line.text, text);
        // Presence is compared before content, so a missing tooltip cannot pass for an empty one.
        QCOMPARE(line.tooltip.has_value(), tooltip.isValid());
        if (line.tooltip)
            QCOMPARE(*line.tooltip, tooltip.toString());
    }

    void cue_line_data()
    {
        QTest::addColumn<bool>("qlab");
        QTest::addColumn<int>("link");
        QTest::addColumn<bool>("eos");
        QTest::addColumn<bool>("eos_heard");
        QTest::addColumn<bool>("running_only");
        QTest::addColumn<bool>("with_last");
        QTest::addColumn<QString>("text");

        // The link state travels through the table as an int and is cast back in cue_line(), which
        // spares the enum a column type of its own.
        const int waiting = int(QLabLink::Waiting);
        const int active = int(QLabLink::Active);
        const int error = int(QLabLink::Error);
        const QString last = QStringLiteral(" • LAST EOS 2/7 @ ") + epoch_time_of_day(EPOCH);
        // With both inputs disabled, the link error, the heard flag, the filter and the latest cue
        // are all left out.
        QTest::newRow("both off, whatever else")
            << false << error << false << true << true << true << "CUE INPUTS • OFF";
        QTest::newRow("qlab waiting") << true << waiting << false << false << true << false
                                      << "CUE INPUTS • QLAB WAITING • RUNNING ONLY • 0 CUES";
        // "RUNNING ONLY" appears only when the filter is on; nothing is written for its opposite.
        QTest::newRow("qlab active, always")
            << true << active << false << false << false << false << "CUE INPUTS • QLAB • 0 CUES";
        QTest::newRow("qlab error") << true << error << false << false << false << false
                                    << "CUE INPUTS • QLAB ERROR • 0 CUES";
        // The link is Active here but QLab is disabled, so its state must not show. Eos is enabled
        // without having been heard, which reads as waiting.
        QTest::newRow("eos waiting") << false << active << true << false << false << false
                                     << "CUE INPUTS • EOS WAITING • 0 CUES";
        // An active link and an Eos that has been heard are named without a state. The source
        // "eos" is written in capitals before the cue in the closing part.
        QTest::newRow("both, with the latest cue")
            << true << active << true << true << true << true
            << QStringLiteral("CUE INPUTS • QLAB + EOS • RUNNING ONLY • 3 CUES") + last;
    }
    void cue_line()
    {
        QFETCH(bool, qlab);
        QFETCH(int, link);
        QFETCH(bool, eos);
        QFETCH(bool, eos_heard);
        QFETCH(bool, running_only);
        QFETCH(bool, with_last);
        QFETCH(QString, text);
        CueInputsStatus inputs;
        inputs.qlab_enabled = qlab;
        inputs.qlab = static_cast<QLabLink>(link);
        inputs.eos_enabled = eos;
        inputs.eos_heard = eos_heard;
        inputs.running_only = running_only;
        // Left at its defaults, this gives "0 CUES" and no latest cue.
        CueDiagnostics cues;
        if (with_last)
            cues = CueDiagnostics{3, EPOCH, QStringLiteral("2/7"), QStringLiteral("eos")};
        QCOMPARE(cue_status_text(inputs, cues), text);
    }

    // A segment needs both the running flag and a start. At the 5012.5 that segment() passes as
    // now, a start at 5000 gives 12.5 seconds; with either one missing there is no segment, rather
    // than one of zero length.
    void segment_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<QVariant>("start");   // invalid: none
        QTest::addColumn<QVariant>("segment"); // invalid: none
        QTest::newRow("running") << true << QVariant(5000.0) << QVariant(12.5);
        QTest::newRow("stopped with a start left") << false << QVariant(5000.0) << QVariant();
        QTest::newRow("running without a start") << true << QVariant() << QVariant();
        QTest::newRow("stopped") << false << QVariant() << QVariant();
    }
    void segment()
    {
        QFETCH(bool, running);
        QFETCH(QVariant, start);
        QFETCH(QVariant, segment);
        const std::optional<double> from =
            start.isValid() ? std::optional<double>(start.toDouble()) : std::nullopt;
        const auto found = running_segment(running, from, 5012.5);
        QCOMPARE(found.has_value(), segment.isValid());
        if (found)
            QCOMPARE(*found, segment.toDouble());
    }
};

CORVANE_TEST_MAIN_CORE(TestStatusText)
#include "test_status_text.moc"
