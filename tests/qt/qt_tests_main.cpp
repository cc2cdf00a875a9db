// The Qt tests: the dialog against a stand-in logic, then whole program runs
// against the simulated printer.
#include <QApplication>

int RunDialogTests(int argc, char** argv);
int RunProgramTests(int argc, char** argv);

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int failures = RunDialogTests(argc, argv);
    failures += RunProgramTests(argc, argv);
    return failures == 0 ? 0 : 1;
}
