/*
 * Loads and stores the tracking group of the settings file, makes its pairing key and decides
 * which senders may trigger a takeover. Reading starts from the struct's defaults and replaces
 * what the file gives; writing always stores the whole group. The key is therefore added by
 * reading everything, filling in the key and writing everything back. The takeover check works on
 * the address list as read, comparing IPv4 addresses as 32-bit numbers.
 */
#include "base/tracking_settings.h"

#include "base/address_rules.h"
#include "base/settings_file.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>

#include <array>

namespace corvane {

namespace {

const QString ROLE = QStringLiteral("tracking/role");
const QString MAIN = QStringLiteral("tracking/main");
const QString SERVE = QStringLiteral("tracking/serve");
const QString TAKEOVER = QStringLiteral("tracking/takeover_s");
const QString KEY = QStringLiteral("tracking/key");
const QString TAKEOVER_FROM = QStringLiteral("tracking/takeover_from");
const QString TAKEN_OVER_BY = QStringLiteral("tracking/taken_over_by");
const QString NEW_MAIN = QStringLiteral("tracking/new_main");

// A list as the settings file holds it: written as a list ("a, b"), or typed
// by hand with commas or spaces between the entries.
QStringList address_list(const QVariant &value)
{
    QStringList out;
    // QSettings returns a list for unquoted commas and a plain string otherwise; both end up in
    // the same splitting loop.
    const QStringList parts = value.typeId() == QMetaType::QStringList
                                  ? value.toStringList()
                                  : QStringList{value.toString()};
    for (const QString &part : parts) {
        for (const QString &entry :
             part.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts))
            out.append(entry);
    }
    return out;
}

// An IPv4 address as a number; an IPv4 address mapped into IPv6
// ("::ffff:10.0.0.5") is the IPv4 address. None for anything else.
std::optional<quint32> ipv4_of(QString text)
{
    text = text.trimmed();
    if (text.startsWith(QStringLiteral("::ffff:"), Qt::CaseInsensitive))
        text = text.mid(7);
    // The loop below checks neither the number of parts nor their range, so it relies on this
    // test.
    if (!valid_ipv4(text))
        return std::nullopt;
    quint32 value = 0;
    for (const QString &part : text.split(QLatin1Char('.')))
        value = (value << 8) | part.toUInt();
    return value;
}

} // namespace

TrackingSettings read_tracking_settings(const QString &path)
{
    TrackingSettings settings;
    if (!QFileInfo::exists(path))
        return settings;
    const QSettings file(path, QSettings::IniFormat);
    const QString role = file.value(ROLE).toString().trimmed().toLower();
    // Any other text, a misspelling included, leaves the role at main.
    if (role == QStringLiteral("backup"))
        settings.role = TrackingRole::backup;
    settings.main = file.value(MAIN).toString().trimmed();
    settings.serve = read_settings_bool(file, SERVE, settings.serve);
    settings.takeover_s = read_settings_int(file, TAKEOVER, MIN_TAKEOVER_SECONDS,
                                            MAX_TAKEOVER_SECONDS, settings.takeover_s);
    settings.key = file.value(KEY).toString().trimmed();
    settings.takeover_from = address_list(file.value(TAKEOVER_FROM));
    settings.taken_over_by = file.value(TAKEN_OVER_BY).toString().trimmed();
    settings.new_main = file.value(NEW_MAIN).toString().trimmed();
    return settings;
}

std::optional<QString> write_tracking_settings(const QString &path,
                                               const TrackingSettings &settings)
{
    // Every key is overwritten, so a caller changing one setting must start from the values read
    // from the file.
    return write_settings_file(path, [&](QSettings &file) {
        file.setValue(ROLE, settings.role == TrackingRole::backup ? QStringLiteral("backup")
                                                                  : QStringLiteral("main"));
        file.setValue(MAIN, settings.main);
        file.setValue(SERVE, settings.serve);
        file.setValue(TAKEOVER, settings.takeover_s);
        file.setValue(KEY, settings.key);
        // Stored as one string, which address_list() splits again; an empty list becomes an empty
        // string and reads back as an empty list.
        file.setValue(TAKEOVER_FROM, settings.takeover_from.join(QStringLiteral(", ")));
        file.setValue(TAKEN_OVER_BY, settings.taken_over_by);
        file.setValue(NEW_MAIN, settings.new_main);
    });
}

QString new_tracking_key()
{
    std::array<quint32, 8> words{};
    // The key is a secret, so it comes from the system generator and not from the seeded global()
    // one. Eight words of 4 bytes give 32 bytes.
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(words.data()), sizeof(words)).toHex());
}

QString tracking_key_for_serving(const QString &path)
{
    TrackingSettings settings = read_tracking_settings(path);
    if (!settings.key.isEmpty())
        return settings.key;
    settings.key = new_tracking_key();
    // A returned value is an error message, so this branch is the failure. A key that was not
    // stored must not be used, since the next call would make a different one.
    if (write_tracking_settings(path, settings))
        return QString();
    return settings.key;
}

bool takeover_allowed(const TrackingSettings &settings, const QString &sender_ip)
{
    const auto sender = ipv4_of(sender_ip);
    // A sender that is not IPv4 is refused even when the list holds a "/0" entry.
    if (!sender)
        return false;
    for (const QString &entry : settings.takeover_from) {
        const qsizetype slash = entry.indexOf(QLatin1Char('/'));
        const auto address = ipv4_of(slash < 0 ? entry : entry.left(slash));
        if (!address)
            continue;
        int bits = 32;
        if (slash >= 0) {
            bool ok = false;
            bits = entry.mid(slash + 1).toInt(&ok);
            if (!ok || bits < 0 || bits > 32)
                continue;
        }
        const quint32 mask = bits == 0 ? 0u : ~quint32(0) << (32 - bits);
        if ((*sender & mask) == (*address & mask))
            return true;
    }
    return false;
}

} // namespace corvane
