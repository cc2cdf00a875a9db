// The program's global objects, all in one place so that they are built in
// this order before start-up and destroyed in the reverse order at exit:
// the USB printer table goes first, then the global device, whose destructor
// closes the pipes, then the message interface.
#include "app/hand_off.h"
#include "app/pellaton_app.h"
#include "link/printer_table.h"
#include "link/usb_device.h"
#include "localization/translation_table.h"
#include "protocol/msg_if.h"

CTranslationTable g_translationTable;
const WString g_strLanguageFileName = u"\\language.ini";
const WString g_strBannerFileName = u"\\Banner\\Banner_Small.bmp";
WString g_strLanguageName;
WString g_strLanguageFile;
WString g_strBannerPath;
WString g_strPrinterName;
CTessivonMsgIF g_msgIF;
CUSBDevice g_usbDevice;
CPellatonApp theApp;
USBPrinterEntry g_usbPrinters[kMaxUsbPrinters];

bool g_bHandOffOpened = false;
int g_nSelectedPrinter = 0;

void ResetProgramState() {
    g_msgIF.Reset();
    g_usbDevice.Close();
    g_translationTable.Clear();
    g_strLanguageName.clear();
    g_strLanguageFile.clear();
    g_strBannerPath.clear();
    g_strPrinterName.clear();
    for (USBPrinterEntry& entry : g_usbPrinters) entry = USBPrinterEntry();
    g_bHandOffOpened = false;
    g_nSelectedPrinter = 0;
    g_bNtFamily = true;
}
