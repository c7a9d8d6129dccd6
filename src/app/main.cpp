#include "app/CSkriptablageApp.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    CSkriptablageApp app;
    if (!app.InitInstance()) {
        return 1;
    }
    return QApplication::exec();
}
