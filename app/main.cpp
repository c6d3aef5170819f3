#include "app/mainwindow.h"
#include "app/resource_paths.h"
#include "base/app_info.h"
#include "base/console.h"
#include "base/termination_signals.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // From here on SIGTERM, SIGINT and SIGHUP wait for the event loop, which
    // closes the window with them (below) instead of ending on the spot.
    corvane::TerminationSignals termination;
    corvane::set_application_identity();
#ifdef CORVANE_APP_ID
    // Lets the desktop match the window to the installed menu entry and icon.
    QApplication::setDesktopFileName(QStringLiteral(CORVANE_APP_ID));
#endif
    if (const auto icon = corvane::find_icon_path())
        QApplication::setWindowIcon(QIcon(*icon));
    corvane::MainWindow window;
    // As the close button does: QLab withdrawn, the last save, the stopped
    // state to the feedback targets; the event loop ends with the window.
    QObject::connect(&termination, &corvane::TerminationSignals::received, &window,
                     [&window](int signal_number) {
                         if (window.isHidden())
                             return; // closed already
                         corvane::print_line(
                             QStringLiteral("%1 received: closing the window.")
                                 .arg(corvane::TerminationSignals::name(signal_number)));
                         window.close();
                     });
    window.show();
    return QApplication::exec();
}
