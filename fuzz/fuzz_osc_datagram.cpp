// Datagram bytes into the receiver's decoding, dispatch and handlers: the
// same method table and handler code that the receive loop runs, fed from
// memory. Each datagram goes through twice, armed and disarmed: both count
// the same messages, the disarmed one emits only the questions and
// subscriptions (the same ones as the armed one), never more signals than
// counted messages, and every signal carries what its handler promises. A
// datagram that is exactly one well-formed message for one of the receiver's
// addresses (decoded by an independent reader of the wire format) must be
// counted once and emitted. The receiver's clock moves a minute on at every
// reading, so the limit on state requests never holds one back here.

#include "osc/osc_receiver.h"
#include "osc/osc_rules.h"
#include "support/osc_decode.h"
#include "support/osc_dispatcher.h"

#include <QByteArray>
#include <QDateTime>
#include <QVariant>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace corvane;

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "OSC datagram: %s\n", what);
    std::abort();
}

bool trimmed_and_not_empty(const QString &text)
{
    return !text.isEmpty() && text == text.trimmed();
}

bool trimmed(const QString &text)
{
    return text == text.trimmed();
}

// The types a "/mark" argument may travel as.
bool known_argument(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType: // an OSC type the receiver does not read
    case QMetaType::LongLong:
    case QMetaType::Bool:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::Nullptr:
    case QMetaType::QByteArray:
    case QMetaType::QChar:
    case QMetaType::QDateTime:
        return true;
    default:
        return false;
    }
}

// The system's wall clock, and a monotonic clock that moves a minute on at
// every reading.
Clocks hurried_clocks()
{
    Clocks clocks = Clocks::system();
    clocks.monotonic_seconds = [seconds = 0.0]() mutable { return seconds += 60.0; };
    return clocks;
}

struct Harness
{
    Harness() : signals(std::make_unique<OSCSignals>()), dispatcher(signals.get(), hurried_clocks())
    {
        QObject::connect(
            signals.get(), &OSCSignals::start, signals.get(), [this] { ++emitted; },
            Qt::DirectConnection);
        QObject::connect(
            signals.get(), &OSCSignals::stop, signals.get(), [this] { ++emitted; },
            Qt::DirectConnection);
        QObject::connect(
            signals.get(), &OSCSignals::reset, signals.get(), [this] { ++emitted; },
            Qt::DirectConnection);
        QObject::connect(
            signals.get(), &OSCSignals::clear, signals.get(), [this] { ++emitted; },
            Qt::DirectConnection);
        QObject::connect(
            signals.get(), &OSCSignals::mark, signals.get(),
            [this](const QString &, const QVariantList &arguments) {
                ++emitted;
                last_mark_arguments = arguments.size();
                for (const QVariant &argument : arguments) {
                    if (!known_argument(argument))
                        fail("a /mark argument of a type the log does not expect");
                }
            },
            Qt::DirectConnection);
        QObject::connect(
            signals.get(), &OSCSignals::qlab_go, signals.get(),
            [this](const QString &, const QString &cue) {
                ++emitted;
                if (!trimmed_and_not_empty(cue))
                    fail("a QLab cue number that is empty or untrimmed");
            },
            Qt::DirectConnection);
        QObject::connect(
            signals.get(), &OSCSignals::eos_cue_fire, signals.get(),
            [this](const QString &, const QString &list, const QString &cue) {
                ++emitted;
                if (!trimmed(list) || !trimmed_and_not_empty(cue))
                    fail("an Eos cue that is empty or untrimmed");
            },
            Qt::DirectConnection);
        QObject::connect(
            signals.get(), &OSCSignals::state_request, signals.get(),
            [this](const QString &, int) {
                ++emitted;
                ++questions;
            },
            Qt::DirectConnection);
        QObject::connect(
            signals.get(), &OSCSignals::subscribe, signals.get(),
            [this](const QString &, int, int seconds) {
                ++emitted;
                ++questions;
                if (seconds < MIN_SUBSCRIPTION_SECONDS || seconds > MAX_SUBSCRIPTION_SECONDS)
                    fail("subscription seconds outside their range");
            },
            Qt::DirectConnection);
        QObject::connect(
            signals.get(), &OSCSignals::unsubscribe, signals.get(),
            [this](const QString &, int) {
                ++emitted;
                ++questions;
            },
            Qt::DirectConnection);
        QObject::connect(
            signals.get(), &OSCSignals::blackout, signals.get(),
            [this](const QString &, bool) { ++emitted; }, Qt::DirectConnection);
    }

    struct Pass
    {
        qint64 counted = 0;
        int signals = 0;
        int questions = 0; // of them, questions and subscriptions
    };

    // Messages counted and signals emitted for one pass of `datagram`.
    Pass pass(const QByteArray &datagram, bool armed)
    {
        dispatcher.set_armed(armed);
        const qint64 before = dispatcher.diagnostics().rx_count;
        emitted = 0;
        questions = 0;
        last_mark_arguments = -1;
        dispatcher.dispatch(datagram);
        return {dispatcher.diagnostics().rx_count - before, emitted, questions};
    }

    std::unique_ptr<OSCSignals> signals;
    OSCDatagramDispatcher dispatcher;
    int emitted = 0;
    int questions = 0;
    qsizetype last_mark_arguments = -1;
};

bool routed_command(const QByteArray &address)
{
    return address == "/start" || address == "/stop" || address == "/reset" ||
           address == "/clear" || address == "/mark" || address == "/corvane/state" ||
           address == "/corvane/subscribe" || address == "/corvane/unsubscribe";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static Harness harness;
    const QByteArray datagram(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    const auto [armed_count, armed_signals, armed_questions] = harness.pass(datagram, true);
    const qsizetype mark_arguments = harness.last_mark_arguments;
    const auto [disarmed_count, disarmed_signals, disarmed_questions] =
        harness.pass(datagram, false);
    if (armed_count != disarmed_count)
        fail("arming changes what is counted");
    if (disarmed_signals != disarmed_questions)
        fail("a command's signal while disarmed");
    if (disarmed_questions != armed_questions)
        fail("arming changes which questions and subscriptions are taken");
    if (armed_signals > armed_count)
        fail("more signals than counted messages");

    if (const auto message = test::decode_osc_message(datagram);
        message && routed_command(message->address)) {
        if (armed_count != 1 || armed_signals != 1)
            fail("a well-formed command is not counted and emitted once");
        if (message->address == "/mark" && mark_arguments != message->type_tags.size())
            fail("a /mark that loses or gains arguments");
    }
    return 0;
}
