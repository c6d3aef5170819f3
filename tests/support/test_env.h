#pragma once

// Every test program runs in a home of its own: a fresh temporary folder for
// HOME and the XDG data, cache, config and runtime folders, so nothing a test
// does touches a real user's files, and the offscreen platform unless told
// otherwise.

#include "base/app_info.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <QtTest/QtTest>

namespace corvane::test {

class IsolatedHome
{
public:
    IsolatedHome()
    {
        const QString root = _dir.path();
        const auto set = [&root](const char *name, const char *sub) {
            const QString path = root + QLatin1Char('/') + QLatin1String(sub);
            QDir().mkpath(path);
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ExeOwner);
            qputenv(name, path.toUtf8());
        };
        set("HOME", "home");
        set("XDG_DATA_HOME", "data");
        set("XDG_CACHE_HOME", "cache");
        set("XDG_CONFIG_HOME", "config");
        set("XDG_RUNTIME_DIR", "runtime");
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QString path() const { return _dir.path(); }

private:
    QTemporaryDir _dir;
};

using corvane::set_application_identity;

} // namespace corvane::test

// main() for a test of widget-free code.
#define CORVANE_TEST_MAIN_CORE(TestObject)                                                         \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        corvane::test::IsolatedHome home;                                                          \
        QCoreApplication app(argc, argv);                                                          \
        corvane::test::set_application_identity();                                                 \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }

// main() for a test that shows widgets (offscreen platform).
#define CORVANE_TEST_MAIN_WIDGETS(TestObject)                                                      \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        corvane::test::IsolatedHome home;                                                          \
        QApplication app(argc, argv);                                                              \
        corvane::test::set_application_identity();                                                 \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
