// The Qt tests: the dialog against a stand-in logic, then whole program runs
// against the simulated printer.
#include <QApplication>
#include <QString>

int RunDialogTests(int argc, char** argv);
int RunProgramTests(int argc, char** argv);
int RunPrintersWindowTests(int argc, char** argv);

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // One suite alone (its cases may then be named on the command line):
    // the printers window at another scale.
    if (qEnvironmentVariable("TESSIVON_QT_SUITE") == QLatin1String("printers-window")) {
        return RunPrintersWindowTests(argc, argv) == 0 ? 0 : 1;
    }
    int failures = RunDialogTests(argc, argv);
    failures += RunProgramTests(argc, argv);
    failures += RunPrintersWindowTests(argc, argv);
    return failures == 0 ? 0 : 1;
}
