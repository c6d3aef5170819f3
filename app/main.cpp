#include "app/core/app_info.h"
#include "app/mainwindow.h"
#include "app/resource_paths.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(corvane::APP_NAME);
    QApplication::setApplicationVersion(corvane::APP_VERSION);
    QApplication::setOrganizationName(corvane::APP_ORGANISATION);
    if (const auto icon = corvane::find_icon_path())
        QApplication::setWindowIcon(QIcon(*icon));
    corvane::MainWindow window;
    window.show();
    return QApplication::exec();
}
