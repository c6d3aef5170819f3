#pragma once

// Helpers for tests that drive the real main window: a hand-wound clock, a
// state file prepared before the window starts (so each window listens on a
// free port of its own), and access to modal boxes.

#include "app/mainwindow.h"
#include "base/clocks.h"
#include "show/event_record.h"
#include "support/osc_wire.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest/QtTest>

#include <functional>
#include <memory>

namespace corvane::test {

struct FakeClock
{
    double monotonic = 5000.0;
    qint64 wall_ms = 1765738800000; // a fixed evening instant
    // Moves the wall clock on by this much after each reading (0: it stands).
    qint64 wall_step_ms = 0;
    void advance(double seconds)
    {
        monotonic += seconds;
        wall_ms += static_cast<qint64>(seconds * 1000.0);
    }
    Clocks clocks()
    {
        return Clocks{[this] { return monotonic; },
                      [this] {
                          const qint64 now = wall_ms;
                          wall_ms += wall_step_ms;
                          return now;
                      }};
    }
};

inline QString state_folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

inline QString state_path()
{
    return state_folder() + QStringLiteral("/state.json");
}

inline void remove_state_files()
{
    QFile::remove(state_path());
}

inline void write_state_text(const QByteArray &json)
{
    QDir().mkpath(state_folder());
    QFile file(state_path());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(json);
}

inline QByteArray read_state_text()
{
    QFile file(state_path());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Starts a window with a state file that names a free receive port.
inline std::unique_ptr<MainWindow> make_window(FakeClock &clock, int *port_out = nullptr,
                                               const QByteArray &extra_members = {},
                                               WindowHooks hooks = {})
{
    const int port = free_udp_port();
    if (port_out)
        *port_out = port;
    QByteArray json = "{\"osc_port\": " + QByteArray::number(port);
    if (!extra_members.isEmpty())
        json += ", " + extra_members;
    json += "}";
    write_state_text(json);
    return std::make_unique<MainWindow>(clock.clocks(), std::move(hooks));
}

inline QString cell(const MainWindow &window, int row, int column)
{
    const QTableWidgetItem *item = window.event_table->item(row, column);
    return item ? item->text() : QStringLiteral("<none>");
}

inline QStringList event_names(const MainWindow &window)
{
    QStringList names;
    for (int row = 0; row < window.event_table->rowCount(); ++row)
        names << cell(window, row, 0);
    return names;
}

inline QVariant hidden(const MainWindow &window, int row, int role)
{
    const QTableWidgetItem *item = window.event_table->item(row, 0);
    return item ? item->data(role) : QVariant();
}

// The box that waits for an answer: a modal one, or a warning that holds
// only its own dialog (shown without modality).
inline QWidget *waiting_box()
{
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMessageBox *>(top) && top->isVisible())
            return top;
    }
    return nullptr;
}

// Runs `act` on the next box that opens (from inside its event loop when it
// has one).
inline void on_next_modal(std::function<void(QWidget *)> act, int attempts = 200)
{
    QTimer::singleShot(10, [act, attempts] {
        QWidget *modal = waiting_box();
        if (!modal) {
            if (attempts > 0)
                on_next_modal(act, attempts - 1);
            return;
        }
        act(modal);
    });
}

// Presses the standard button of the next message box that opens.
inline void answer_next_box(QMessageBox::StandardButton button, QString *title = nullptr,
                            QString *text = nullptr)
{
    on_next_modal([button, title, text](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box)
            return;
        if (title)
            *title = box->windowTitle();
        if (text)
            *text = box->text();
        if (QAbstractButton *b = box->button(button))
            b->click();
    });
}

} // namespace corvane::test
