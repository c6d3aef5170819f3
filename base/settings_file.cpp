/*
 * Reads single values out of an open QSettings and writes groups of them to an INI file. The
 * readers go through the value's text, so a malformed entry yields the caller's fallback instead
 * of an error. The writer opens its own QSettings, hands it to the callback and turns the
 * resulting status into a message.
 */
#include "base/settings_file.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

namespace corvane {

bool read_settings_bool(const QSettings &file, const QString &key, bool fallback)
{
    const QVariant value = file.value(key);
    if (!value.isValid())
        return fallback;
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return fallback;
}

QStringList read_settings_words(const QSettings &file, const QString &key)
{
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    QStringList words;
    // An unquoted comma makes QSettings return a list, spaces alone a single string; splitting
    // each entry covers both, so "a b, c" gives three words.
    for (const QString &value : file.value(key).toStringList())
        words.append(value.split(separators, Qt::SkipEmptyParts));
    return words;
}

int read_settings_int(const QSettings &file, const QString &key, int low, int high, int fallback)
{
    bool ok = false;
    // With low 1 and high 60, " 5 " gives 5, while "0", "3.5" and a missing key give the fallback.
    const int value = file.value(key).toString().trimmed().toInt(&ok);
    return ok && value >= low && value <= high ? value : fallback;
}

std::optional<QString> write_settings_file(const QString &path,
                                           const std::function<void(QSettings &)> &write)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return QStringLiteral("cannot create the folder %1").arg(folder);
    QSettings file(path, QSettings::IniFormat);
    write(file);
    // setValue() only changes memory, so a failed write shows in the status only after this.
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
