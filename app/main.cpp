#include "app/mainwindow.h"
#include "app/resource_paths.h"
#include "base/app_info.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    corvane::set_application_identity();
#ifdef CORVANE_APP_ID
    // Lets the desktop match the window to the installed menu entry and icon.
    QApplication::setDesktopFileName(QStringLiteral(CORVANE_APP_ID));
#endif
    if (const auto icon = corvane::find_icon_path())
        QApplication::setWindowIcon(QIcon(*icon));
    corvane::MainWindow window;
    window.show();
    return QApplication::exec();
}
