#include "base/history_settings.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

namespace corvane {

namespace {

const QString CURTAIN_TIME = QStringLiteral("show/curtain_time");
const QString HOLD_THRESHOLD = QStringLiteral("history/hold_threshold_s");
const QString DEVIATION_THRESHOLD = QStringLiteral("history/deviation_threshold_s");

int read_threshold(const QSettings &file, const QString &key, int fallback)
{
    bool ok = false;
    const int value = file.value(key).toString().trimmed().toInt(&ok);
    return ok && value >= 0 && value <= MAX_THRESHOLD_S ? value : fallback;
}

} // namespace

std::optional<QTime> parse_curtain_time(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^([01][0-9]|2[0-3]):([0-5][0-9])$"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    return QTime(match.captured(1).toInt(), match.captured(2).toInt());
}

QString curtain_time_text(const std::optional<QTime> &time)
{
    if (!time || !time->isValid())
        return {};
    return time->toString(QStringLiteral("HH:mm"));
}

HistorySettings read_history_settings(const QString &path)
{
    HistorySettings settings;
    if (!QFileInfo::exists(path))
        return settings;
    const QSettings file(path, QSettings::IniFormat);
    settings.curtain_time = parse_curtain_time(file.value(CURTAIN_TIME).toString());
    settings.hold_threshold_s = read_threshold(file, HOLD_THRESHOLD, settings.hold_threshold_s);
    settings.deviation_threshold_s =
        read_threshold(file, DEVIATION_THRESHOLD, settings.deviation_threshold_s);
    return settings;
}

std::optional<QString> write_history_settings(const QString &path, const HistorySettings &settings)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return QStringLiteral("cannot create the folder %1").arg(folder);
    QSettings file(path, QSettings::IniFormat);
    file.setValue(CURTAIN_TIME, curtain_time_text(settings.curtain_time));
    file.setValue(HOLD_THRESHOLD, settings.hold_threshold_s);
    file.setValue(DEVIATION_THRESHOLD, settings.deviation_threshold_s);
    file.sync();
    switch (file.status()) {
    case QSettings::NoError:
        return std::nullopt;
    case QSettings::AccessError:
        return QStringLiteral("cannot write %1").arg(path);
    case QSettings::FormatError:
        return QStringLiteral("%1 is not a settings file").arg(path);
    }
    return QStringLiteral("cannot write %1").arg(path);
}

} // namespace corvane
