#pragma once

// What every part of settings.ini shares: reading a value by hand-edit-proof
// rules (a bad value falls back), and writing a group of values with one
// answer for what went wrong.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QSettings;

namespace corvane {

// "true"/"1" and "false"/"0" (any case, spaces around); anything else, or
// no value, is the fallback.
bool read_settings_bool(const QSettings &file, const QString &key, bool fallback);

// A whole number within low..high; anything else, or no value, is the
// fallback.
int read_settings_int(const QSettings &file, const QString &key, int low, int high, int fallback);

// Words (names, addresses) listed under `key`: one, several separated by
// commas or white space, or a list as QSettings writes one; none when the
// key is missing.
QStringList read_settings_words(const QSettings &file, const QString &key);

// Creates the file's folder, lets write set the values, and writes the file
// at once. None on success, else a sentence for the operator.
std::optional<QString> write_settings_file(const QString &path,
                                           const std::function<void(QSettings &)> &write);

} // namespace corvane
