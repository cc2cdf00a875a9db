/*
 * Runs the hand-off stage, then loads the translations and creates the device before the modal
 * dialog, whose set-up already uses both.
 */
#include "app/pellaton_app.h"

#include "app/hand_off.h"
#include "app/pellaton_dlg.h"
#include "localization/translation_table.h"
#include "platform/platform.h"
#include "protocol/msg_if.h"

bool CPellatonApp::InitInstance() {
    RunHandOffStage();
    g_translationTable.Load(g_strLanguageName, g_strLanguageFile);
    g_msgIF.CreateDevice();
    CPellatonDlg dialog;
    platform::Current().dialogs->RunModal(dialog);
    return false;
}
