// The application: start-up from the hand-off to the modal dialog.
#pragma once

class CPellatonApp {
public:
    // Runs the whole program; false always (there is no message loop after
    // the dialog).
    bool InitInstance();
};

extern CPellatonApp theApp;

// Returns every global of the program to its state at program start, closing
// the link first (tests run the program many times in one process).
void ResetProgramState();
