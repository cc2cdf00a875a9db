// Resource ids of the update dialog for the resource script, which cannot
// read C++. The code uses platform/dialog_description.h; a unit test holds
// these numbers to it.
#pragma once

#define IDR_MAINFRAME 4
#define IDD_UPDATER_DIALOG 102
#define IDB_BANNER 147
#define IDB_BACKGROUND 148

#define IDC_UPDATE 1000
#define IDC_CURRENT_VERSION 1002
#define IDC_UPDATE_VERSION 1003
#define IDC_BANNER 1006
#define IDC_PRINTER 1010
#define IDC_LBL_CURRENT_VERSION 1015
#define IDC_LBL_UPDATE_VERSION 1016
#define IDC_LBL_QUESTION 1017
#define IDC_LBL_TARGET_PRINTER 1018
#define IDC_LBL_TITLE 1019
#define IDC_PROGRESS 1020
#define IDC_LBL_PROGRESS_PHASE 1021
#define IDC_LBL_KEEP_CONNECTED 1022
