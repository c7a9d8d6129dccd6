#include "app/CSkriptablageApp.h"

#include <QApplication>
#include <QTextStream>

#include <cstring>

namespace {

// Asked for its help or version, the program answers on standard output without opening
// a window, so it works without a display too. Other arguments belong to Qt.
bool AnswersWithoutWindow(int argc, char *argv[], int *status)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            QTextStream(stdout) << QStringLiteral(
                "Aufruf: skriptablage [Qt-Optionen]\n"
                "\n"
                "MORVELANE Skriptablage: Prüfsummen der MORVELANE Skripte erfassen und prüfen.\n"
                "Ohne Fenster prüft skriptablage-check.\n"
                "\n"
                "  -h, --help   diese Hilfe\n"
                "  --version    Name und Version\n");
            *status = 0;
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            QTextStream(stdout) << "skriptablage " SKRIPTABLAGE_VERSION "\n";
            *status = 0;
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    if (int status = 0; AnswersWithoutWindow(argc, argv, &status)) {
        return status;
    }
    QApplication application(argc, argv);
    CSkriptablageApp app;
    if (!app.InitInstance()) {
        return 1;
    }
    return QApplication::exec();
}
