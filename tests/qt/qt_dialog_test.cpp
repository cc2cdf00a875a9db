// The Qt dialog and boxes, driven by a small stand-in for the dialog's logic.
// Runs on the offscreen platform.
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>
#include <iterator>
#include <map>
#include <numeric>

#include "frontends/qt/qt_images.h"
#include "platform/dialog_description.h"
#include "qt_test_support.h"

using namespace qt_test;
using platform::MbButtons;
using platform::MbIcon;
using platform::MbResult;
using platform::ProgressPhase;

namespace {

// Does what the real logic does to the view, in the same shape: translates
// the template texts, sets the fonts and fields, and ends the dialog on its
// commands (Escape ends it with the cancel result and records nothing).
class FakeLogic : public platform::IDialogLogic {
public:
    // Keyed by the exact text a control holds before OnInitDialog touches it. A text with no entry
    // is written back unchanged, so an empty map leaves the dialog in its template language.
    std::map<QString, QString> translations;
    QString printerName = QStringLiteral("Tessivon C200 Card Printer");
    // Runs as the last step of OnInitDialog, after texts, fonts and fields are set, so a test can
    // put up boxes or override what was filled in.
    std::function<void(platform::IDialogView&)> extraInit;
    // Stands in for the update itself. It runs inside command 1000 and must call EndDialog on the
    // view if the update is to close the dialog.
    std::function<void(platform::IDialogView&)> onUpdate;
    std::vector<int> commands;
    // Not owned. It is null until OnInitDialog stores the dialog, and OnCommand uses it unchecked,
    // so initialisation has to come before the first command.
    platform::IDialogView* view = nullptr;

    // The window caption is not among the ids translated here, which is why the test of the
    // translated texts still expects the English caption beside a German heading in control 1019.
    bool OnInitDialog(platform::IDialogView& dialogView) override {
        view = &dialogView;
        for (int id : {1019, 1018, 1015, 1016, 1017, 1000, 1}) {
            const QString text = Q(view->GetControlText(id));
            const auto it = translations.find(text);
            view->SetControlText(id, W(it == translations.end() ? text : it->second));
        }
        view->SetControlText(1010, W(printerName));
        // Font sizes are given in tenths of a point: 130 is read back as 13.0 points and the 80
        // used below as 8.0.
        view->SetControlFont(1019, u"Arial Black", 130);
        for (int id : {1015, 1018, 1017, 1016})
            view->SetControlFont(id, u"Microsoft Sans Serif", 80);
        view->SetWindowIcons();
        view->SetControlText(1002, u"E1.05");
        view->SetControlText(1003, u"E2.10");
        if (extraInit) extraInit(*view);
        return true;
    }

    // Every command is recorded before it is acted on, the cancel command from Escape included.
    // Command 1000 leaves the dialog open, while any other id closes it and becomes RunModal's
    // result.
    void OnCommand(int commandId) override {
        commands.push_back(commandId);
        if (commandId == 1000) {
            if (onUpdate) onUpdate(*view);
            return;
        }
        view->EndDialog(commandId);
    }
};

// The cast gives null when the control is of another class, so the tests check the result first
// wherever the widget's type is itself in question.
QLabel* LabelOf(QtDialog& dialog, int id) { return qobject_cast<QLabel*>(dialog.Control(id)); }
QLineEdit* EditOf(QtDialog& dialog, int id) { return qobject_cast<QLineEdit*>(dialog.Control(id)); }
QPushButton* ButtonOf(QtDialog& dialog, int id) {
    return qobject_cast<QPushButton*>(dialog.Control(id));
}

}  // namespace

// Each private slot is one test that builds its own front end and logic, so nothing carries over
// between them. RunModal blocks until the dialog ends, so the work to do in the open dialog is
// handed to WhenShown beforehand, and results gathered by reference are checked after RunModal
// returns.
class QtDialogTest : public QObject {
    Q_OBJECT

private:
    // QApplication takes argc by reference and needs argc and argv valid for as long as it lives,
    // so they are members that outlast every test's front end, not temporaries.
    int m_argc = 1;
    char m_arg0[16] = "qt-dialog-test";
    char* m_argv[2] = {m_arg0, nullptr};

private slots:
    // Translated texts on the labels and buttons, the caption as it is, the
    // fields, the fonts and colours, the window's kind; Escape ends it with
    // the cancel result through the logic.
    void showsTranslatedTemplateAndEscapeCancels() {
        QtFrontEnd frontEnd(m_argc, m_argv);
        FakeLogic logic;
        logic.translations = {
            {"Firmware Updater", "Firmware-Aktualisierung"},
            {"Target Printer:", "Zieldrucker:"},
            {"Current Firmware Version:", "Aktuelle Firmware-Version:"},
            {"Firmware for Update:", "Neue Firmware:"},
            {"Do you wish to proceed with the update?", "Möchten Sie die Aktualisierung starten?"},
            {"Update", "Aktualisieren"},
            {"Exit", "Beenden"},
        };
        // A failed QCOMPARE or QVERIFY returns from the function it stands in, which here is the
        // lambda and not the test slot around it.
        WhenShown(frontEnd, [&](QtDialog& dialog) {
            QCOMPARE(dialog.windowTitle(), QStringLiteral("Firmware Updater"));
            const std::map<int, QString> expected = {
                {1019, "Firmware-Aktualisierung"},
                {1018, "Zieldrucker:"},
                {1015, "Aktuelle Firmware-Version:"},
                {1016, "Neue Firmware:"},
                {1017, "Möchten Sie die Aktualisierung starten?"},
            };
            for (const auto& [id, text] : expected) {
                // Must come before the label is used below. The message carries the control's id,
                // because the loop would otherwise not tell which label failed.
                QVERIFY2(LabelOf(dialog, id), qPrintable(QString::number(id)));
                QCOMPARE(LabelOf(dialog, id)->text(), text);
                QVERIFY(LabelOf(dialog, id)->alignment() & Qt::AlignHCenter);
            }
            QCOMPARE(ButtonOf(dialog, 1000)->text(), QStringLiteral("Aktualisieren"));
            QCOMPARE(ButtonOf(dialog, 1)->text(), QStringLiteral("Beenden"));
            // Exit being the default button means that a stray Enter leaves the program and does
            // not start an update.
            QVERIFY(ButtonOf(dialog, 1)->isDefault());
            QVERIFY(!ButtonOf(dialog, 1000)->isDefault());

            const std::map<int, QString> fields = {
                {1010, "Tessivon C200 Card Printer"}, {1002, "E1.05"}, {1003, "E2.10"}};
            for (const auto& [id, text] : fields) {
                QLineEdit* edit = EditOf(dialog, id);
                QVERIFY(edit);
                QCOMPARE(edit->text(), text);
                QVERIFY(edit->isReadOnly());
                // The mask drops the vertical alignment bits, so the comparison holds however the
                // text is placed vertically.
                QCOMPARE(edit->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
            }
            QCOMPARE(dialog.focusWidget(), dialog.Control(1010));

            QLabel* title = LabelOf(dialog, 1019);
            QCOMPARE(title->font().family(), QStringLiteral("Arial Black"));
            QCOMPARE(title->font().pointSizeF(), 13.0);
            QCOMPARE(title->palette().color(QPalette::WindowText), QColor(0, 190, 255));
            for (int id : {1015, 1016, 1017, 1018}) {
                QCOMPARE(LabelOf(dialog, id)->font().family(),
                         QStringLiteral("Microsoft Sans Serif"));
                QCOMPARE(LabelOf(dialog, id)->font().pointSizeF(), 8.0);
                // Only the title has a colour of its own. The other labels must follow the
                // dialog's palette, whatever that is on the platform running the test.
                QCOMPARE(LabelOf(dialog, id)->palette().color(QPalette::WindowText),
                         dialog.palette().color(QPalette::WindowText));
            }

            const Qt::WindowFlags flags = dialog.windowFlags();
            QVERIFY(flags & Qt::WindowStaysOnTopHint);
            // With this flag Qt adds no default title bar buttons of its own, so the close button
            // is absent unless asked for by name.
            QVERIFY(flags & Qt::CustomizeWindowHint);
            QVERIFY(!(flags & Qt::WindowCloseButtonHint));
            QVERIFY(!dialog.windowIcon().isNull());

            // 223 x 174 dialog units of the 8-point dialog font.
            const QFontMetrics metrics(dialog.font());
            QCOMPARE(dialog.font().pointSize(), 8);
            // Average letter width over the 52 letters, with 26 added so that the division rounds
            // to nearest: an advance of 300 pixels gives 326 / 52 = 6, where plain division would
            // give 5.
            const int baseX = (metrics.horizontalAdvance(QStringLiteral(
                                   "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) +
                               26) /
                              52;
            // A horizontal unit is a quarter of the average width and a vertical one an eighth of
            // the font height, both rounded to nearest. With a width of 6 and a height of 13, this
            // is 1340 / 4 = 335 by 2266 / 8 = 283 pixels.
            QCOMPARE(dialog.size(), QSize((223 * baseX + 2) / 4, (174 * metrics.height() + 4) / 8));

            QTest::keyClick(dialog.Control(1010), Qt::Key_Escape);
        });
        const int result = frontEnd.Dialogs().RunModal(logic);
        QCOMPARE(result, platform::kIdCancel);
        // Exactly one entry: Escape reaches the logic as a command, once, and it is the logic that
        // ends the dialog.
        QCOMPARE(logic.commands, std::vector<int>{platform::kIdCancel});
    }

    // Every control stands where the dialog description puts it (a picture at
    // its own pixel size), and Tab follows the table's order.
    void controlsFollowTheTemplateTable() {
        QtFrontEnd frontEnd(m_argc, m_argv);
        FakeLogic logic;
        WhenShown(frontEnd, [&](QtDialog& dialog) {
            // Expected places are computed with the dialog's own units, so the test holds for
            // whatever font metrics the machine has.
            const frontends::qt::DialogUnits& units = dialog.Units();
            for (const platform::ControlDescription& control : platform::kUpdateDialogControls) {
                const QRect area = units.Map(control.x, control.y, control.width, control.height);
                if (control.kind == platform::ControlKind::kGroupBox) {
                    // The group box is looked up by class and not by id. findChild returns one
                    // match, so this check suits a table with a single group box.
                    const auto* group = dialog.findChild<QGroupBox*>();
                    QVERIFY(group);
                    QCOMPARE(group->geometry(), area);
                    continue;
                }
                if (control.id <= 0) continue;  // painted by the dialog
                QWidget* widget = dialog.Control(control.id);
                QVERIFY2(widget, qPrintable(QString::number(control.id)));
                if (control.kind == platform::ControlKind::kPicture) {
                    QCOMPARE(widget->pos(), area.topLeft());
                } else {
                    QCOMPARE(widget->geometry(), area);
                }
            }
            QCOMPARE(dialog.Control(1020), dialog.Progress());

            // Tab walks the fields, then the buttons, and comes round again.
            const int tabOrder[] = {1010, 1002, 1003, 1000, 1, 1010};
            for (std::size_t i = 0; i + 1 < std::size(tabOrder); ++i) {
                // Qt's focus chain also links widgets that Tab passes over, such as labels, so the
                // loop below skips on to the next one that accepts Tab. The chain is circular,
                // which is what lets the last button lead back to field 1010.
                QWidget* next = dialog.Control(tabOrder[i])->nextInFocusChain();
                while (!(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
                QCOMPARE(next, dialog.Control(tabOrder[i + 1]));
            }

            QTest::keyClick(dialog.Control(1010), Qt::Key_Escape);
        });
        frontEnd.Dialogs().RunModal(logic);
    }

    // Enter in a field presses the default button, Exit (command 1).
    void enterPressesExit() {
        QtFrontEnd frontEnd(m_argc, m_argv);
        FakeLogic logic;
        // The key goes to a read-only field and not to the button, so the test passes only if the
        // dialog hands Enter on to its default button.
        WhenShown(frontEnd,
                  [&](QtDialog& dialog) { QTest::keyClick(dialog.Control(1002), Qt::Key_Return); });
        QCOMPARE(frontEnd.Dialogs().RunModal(logic), platform::kIdOk);
        QCOMPARE(logic.commands, std::vector<int>{platform::kIdOk});
    }

    // The labels have no background of their own: the picture shows through,
    // and after a shorter text nothing of the longer one stays on screen.
    void labelsLeaveNoTraceOfOldText() {
        QtFrontEnd frontEnd(m_argc, m_argv);
        FakeLogic logic;
        WhenShown(frontEnd, [&](QtDialog& dialog) {
            const auto onScreen = [&dialog] {
                // The window's back buffer: what was painted so far.
                return dialog.screen()
                    ->grabWindow(dialog.winId())
                    .toImage()
                    .convertToFormat(QImage::Format_RGB32);
            };
            const QImage background = frontends::qt::MakeBackgroundImage();
            // The background picture starts at this row of the window and at column 0. A window
            // pixel (x, y) is therefore compared with picture pixel (x, y - backgroundTop): with a
            // top of 41, window row 60 belongs to picture row 19.
            const int backgroundTop = dialog.Units().Y(25);
            const QRect area = LabelOf(dialog, 1017)->geometry();
            // Columns well left and right of a short centred text.
            const int margin = area.width() * 3 / 10;
            const auto differingPixels = [&](const QImage& shown) {
                int count = 0;
                // QRect's bottom() and right() are the last row and column inside the rectangle,
                // so both loops include them.
                for (int y = area.top(); y <= area.bottom(); ++y) {
                    for (int x = area.left(); x <= area.right(); ++x) {
                        // Skips the middle, where the short text itself may stand. For a label 200
                        // pixels wide the margin is 60, so 80 columns in the centre are ignored
                        // and 60 on each side are compared.
                        if (x >= area.left() + margin && x <= area.right() - margin) continue;
                        if (shown.pixel(x, y) != background.pixel(x, y - backgroundTop)) ++count;
                    }
                }
                return count;
            };
            // The long text comes first to prove that the measurement sees text in the outer
            // columns. Without that, the zero expected after the short text would show nothing.
            dialog.SetControlText(1017, u"A much longer question than the one it had before it");
            // Setting a text only schedules a repaint. The events must be handled before the grab,
            // or it would still hold the earlier picture.
            QCoreApplication::processEvents();
            QVERIFY2(differingPixels(onScreen()) > 0, "the long text was not painted");
            dialog.SetControlText(1017, u"Short");
            QCoreApplication::processEvents();
            QCOMPARE(differingPixels(onScreen()), 0);
            QTest::keyClick(dialog.Control(1010), Qt::Key_Escape);
        });
        frontEnd.Dialogs().RunModal(logic);
    }

    // The banner file replaces the built-in banner at its own pixel size; a
    // file that is missing or not a bitmap leaves the built-in one.
    void bannerFromBitmapFile() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // The size differs from the built-in banner's 335 x 41, so the size alone tells which of
        // the two is showing.
        QImage picture(400, 52, QImage::Format_RGB32);
        picture.fill(QColor(200, 30, 40));
        QVERIFY(picture.save(folder.filePath("banner.bmp"), "BMP"));
        // The same picture in another format: a valid image that must still be refused, because
        // only bitmaps are accepted.
        QVERIFY(picture.save(folder.filePath("banner.png"), "PNG"));

        QtFrontEnd frontEnd(m_argc, m_argv);
        FakeLogic logic;
        WhenShown(frontEnd, [&](QtDialog& dialog) {
            auto* banner = qobject_cast<QLabel*>(dialog.Control(1006));
            QVERIFY(banner);
            const QSize builtIn = banner->pixmap().size();
            QCOMPARE(builtIn, QSize(335, 41));
            QVERIFY(!dialog.SetPictureFromFile(1006, W(folder.filePath("missing.bmp"))));
            QVERIFY(!dialog.SetPictureFromFile(1006, W(folder.filePath("banner.png"))));
            QCOMPARE(banner->pixmap().size(), builtIn);
            // The program writes its paths with backslashes.
            QString windowsPath = folder.filePath("banner.bmp");
            // Where the system's separator is a slash, this path names the file only if the dialog
            // converts the backslashes itself.
            windowsPath.replace('/', '\\');
            QVERIFY(dialog.SetPictureFromFile(1006, W(windowsPath)));
            QCOMPARE(banner->pixmap().size(), QSize(400, 52));
            // The label has to grow with its picture, or the larger banner would be cut off at the
            // old size.
            QCOMPARE(banner->size(), QSize(400, 52));
            QCOMPARE(banner->pixmap().toImage().pixelColor(10, 10), QColor(200, 30, 40));
            QTest::keyClick(dialog.Control(1010), Qt::Key_Escape);
        });
        frontEnd.Dialogs().RunModal(logic);
    }

    // Every box shown while the dialog exists is the dialog's, the boxes of
    // the layers below it (a lost printer's prompt) as well as its own; boxes
    // before and after it have no owner. Caption, text, buttons and icon as
    // asked, and the answer that closed them.
    void messageBoxes() {
        QtFrontEnd frontEnd(m_argc, m_argv);
        platform::IMessageBoxes& boxes = frontEnd.MessageBoxes();
        FakeLogic logic;
        // Both results start as kCancel, an answer neither box should give, so a box that was
        // never shown cannot pass for an answered one.
        MbResult ownedResult = MbResult::kCancel;
        MbResult layerResult = MbResult::kCancel;
        // The hook runs during OnInitDialog, so the dialog already exists. The first box is asked
        // for through the view, the second through the front end's general boxes as a lower layer
        // would, and both must end up owned by the dialog.
        logic.extraInit = [&](platform::IDialogView& view) {
            ownedResult = view.MessageBox(u"Fehler beim Öffnen der Datendatei!",
                                          u"Firmware Updater", MbButtons::kOk, MbIcon::kNone);
            layerResult = boxes.Show(u"The printer was disconnected.", u"Firmware Updater",
                                     MbButtons::kRetryCancel, MbIcon::kExclamation);
        };
        BoxAnswerer answerer([&](QMessageBox& box) {
            // Retry the first connection prompts, cancel the last by Escape.
            if (box.text().contains("again")) return QMessageBox::NoButton;
            // The check for "again" has to stand before this one, since the last connection prompt
            // has the warning icon too and would otherwise be answered with Retry.
            if (box.icon() == QMessageBox::Warning) return QMessageBox::Retry;
            return QMessageBox::Ok;
        });
        QCOMPARE(boxes.Show(u"Cannot connect to the printer.", u"Firmware Updater",
                            MbButtons::kRetryCancel, MbIcon::kExclamation),
                 MbResult::kRetry);
        WhenShown(frontEnd,
                  [&](QtDialog& dialog) { QTest::keyClick(dialog.Control(1010), Qt::Key_Escape); });
        QCOMPARE(frontEnd.Dialogs().RunModal(logic), platform::kIdCancel);
        QCOMPARE(ownedResult, MbResult::kOk);
        QCOMPARE(layerResult, MbResult::kRetry);

        QCOMPARE(boxes.Show(u"Cannot connect to the printer again.", u"Firmware Updater",
                            MbButtons::kRetryCancel, MbIcon::kExclamation),
                 MbResult::kCancel);
        QCOMPARE(boxes.Show(u"The printer is not attached.", u"Firmware Updater", MbButtons::kOk,
                            MbIcon::kNone),
                 MbResult::kOk);

        struct Expected {
            const char* text;
            bool bOwnedByDialog;
            QMessageBox::Icon icon;
            int nButtons;
        };
        // In the order the boxes appear: one before the dialog, two from extraInit, two after it
        // has closed.
        const Expected expected[] = {
            {"Cannot connect to the printer.", false, QMessageBox::Warning, 2},
            {"Fehler beim Öffnen der Datendatei!", true, QMessageBox::NoIcon, 1},
            {"The printer was disconnected.", true, QMessageBox::Warning, 2},
            {"Cannot connect to the printer again.", false, QMessageBox::Warning, 2},
            {"The printer is not attached.", false, QMessageBox::NoIcon, 1},
        };
        // Checked before the loop, which indexes the seen boxes by the expected ones' positions.
        QCOMPARE(answerer.seen.size(), std::size(expected));
        for (std::size_t i = 0; i < std::size(expected); ++i) {
            const SeenBox& seen = answerer.seen[i];
            QCOMPARE(seen.text, QString::fromUtf8(expected[i].text));
            QCOMPARE(seen.caption, QStringLiteral("Firmware Updater"));
            QCOMPARE(seen.bOwnedByDialog, expected[i].bOwnedByDialog);
            if (!expected[i].bOwnedByDialog) QCOMPARE(seen.owner, nullptr);
            QCOMPARE(seen.icon, expected[i].icon);
            QCOMPARE(seen.buttons.size(), expected[i].nButtons);
        }
    }

    // Qt's own texts (the standard buttons) follow the hand-off's language
    // name, read as the language file's section is: without its last
    // character. Languages Qt is not asked to speak, and a missing
    // translation file, leave them English.
    void qtTranslationFollowsTheHandOffLanguage_data() {
        QTest::addColumn<QString>("languageName");
        QTest::addColumn<QString>("code");
        // The last character is dropped whatever it is: "German\r" becomes "German" and gives
        // "de".
        QTest::newRow("German") << QStringLiteral("German\r") << QStringLiteral("de");
        QTest::newRow("French") << QStringLiteral("French\r") << QStringLiteral("fr");
        QTest::newRow("English") << QStringLiteral("English\r") << QString();
        QTest::newRow("Spanish") << QStringLiteral("Spanish\r") << QString();
        // Here the dropped character is a real letter, leaving "Germa", which matches no language
        // and gives an empty code.
        QTest::newRow("no extra character") << QStringLiteral("German") << QString();
        QTest::newRow("no language") << QString() << QString();
    }
    void qtTranslationFollowsTheHandOffLanguage() {
        QFETCH(QString, languageName);
        QFETCH(QString, code);
        QCOMPARE(frontends::qt::QtLanguageCode(W(languageName)), code);

        const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        QTranslator translator;
        // Loading must succeed exactly for the names that have a code, so German and French need
        // their files in Qt's translations folder on the machine running the test.
        QCOMPARE(frontends::qt::LoadQtTranslation(translator, W(languageName), folder),
                 !code.isEmpty());
        if (!code.isEmpty()) {
            // An unknown text comes back as a null string, so this shows that the entry was found,
            // and the next check that it is not simply the English word.
            QVERIFY(translator.translate("QPlatformTheme", "Cancel") != QString());
            QVERIFY(translator.translate("QPlatformTheme", "Cancel") != "Cancel");
        }
        const QTemporaryDir noTranslations;
        QTranslator missing;
        QVERIFY(!frontends::qt::LoadQtTranslation(missing, W(languageName), noTranslations.path()));
    }

    // While the firmware is sent and during the long wait the buttons are
    // off, Escape does nothing, the window keeps handling events and the bar
    // climbs to 100 %; the wait reaches the base clock whole, in slices.
    void progressDuringUpdate() {
        QtFrontEnd frontEnd(m_argc, m_argv);
        RecordingClock baseClock;
        platform::IClock& clock = frontEnd.AdaptClock(baseClock);
        FakeLogic logic;
        std::vector<int> barValues;
        // Starts true and is only ever combined with "and", so one moment with an enabled button
        // keeps it false to the end.
        bool bButtonsOffWhileSending = true;
        bool bEventsHandledDuringWait = false;
        bool bButtonsBackAfterDone = false;
        // A value no percentage can take, so a run that never reaches the success box fails the
        // comparison with 100.
        int nBarAtSuccessBox = -1;
        bool bWaitCursorDuringUpdate = false;
        QtDialog* dialog = nullptr;

        logic.onUpdate = [&](platform::IDialogView& view) {
            dialog = frontEnd.ActiveDialog();
            // The signal fires only when the value changes, so repeated reports of the same
            // progress add nothing to the list.
            QObject::connect(dialog->Progress(), &QProgressBar::valueChanged,
                             [&](int value) { barValues.push_back(value); });
            view.BeginWaitCursor();
            bWaitCursorDuringUpdate = QApplication::overrideCursor() != nullptr &&
                                      QApplication::overrideCursor()->shape() == Qt::WaitCursor;
            const std::uint64_t total = 5000;
            // Reports 0, 1024, 2048, 3072 and 4096. The next step, 5120, is past the total and
            // ends the loop.
            for (std::uint64_t sent = 0; sent <= total; sent += 1024) {
                view.ShowProgress(ProgressPhase::kSending, std::min(sent, total), total);
                bButtonsOffWhileSending = bButtonsOffWhileSending &&
                                          !dialog->Control(1000)->isEnabled() &&
                                          !dialog->Control(1)->isEnabled();
                // Neither Escape nor Enter may start another command now.
                QTest::keyClick(dialog->Control(1010), Qt::Key_Escape);
                QTest::keyClick(dialog->Control(1010), Qt::Key_Return);
            }
            // Reports the 904 bytes the loop left out, which brings the bar to 500 of its 1000
            // steps.
            view.ShowProgress(ProgressPhase::kSending, total, total);
            QVERIFY(dialog->Progress()->isVisible());
            QVERIFY(!dialog->Control(1017)->isVisible());
            view.ShowProgress(ProgressPhase::kWaiting, 0, 20000);
            QTimer::singleShot(0, [&] { bEventsHandledDuringWait = true; });
            clock.Sleep(20000);
            view.ShowProgress(ProgressPhase::kDone, 0, 0);
            // Read while the command is still running, so it is the kDone report that brings the
            // buttons back and not the command's return.
            bButtonsBackAfterDone = dialog->Control(1000)->isEnabled();
            // Integer division rounds down, so 999 of 1000 would give 99 and only a full bar gives
            // 100.
            nBarAtSuccessBox = dialog->Progress()->value() * 100 / dialog->Progress()->maximum();
            view.MessageBox(u"Successfully sent firmware to the printer.", u"Firmware Updater",
                            MbButtons::kOk, MbIcon::kNone);
            view.EndWaitCursor();
            view.EndDialog(platform::kIdOk);
        };
        BoxAnswerer answerer(QMessageBox::Ok);
        WhenShown(frontEnd, [&](QtDialog& shown) { ButtonOf(shown, 1000)->click(); });
        QCOMPARE(frontEnd.Dialogs().RunModal(logic), platform::kIdOk);

        // The Escape and Enter keys pressed during the transfer must have left no command behind,
        // not even one delivered late.
        QCOMPARE(logic.commands, std::vector<int>{1000});
        QVERIFY(bWaitCursorDuringUpdate);
        QVERIFY(bButtonsOffWhileSending);
        QVERIFY(bEventsHandledDuringWait);
        QVERIFY(bButtonsBackAfterDone);
        QCOMPARE(nBarAtSuccessBox, 100);
        // Qt keeps override cursors on a stack, so this holds only if every cursor set during the
        // update was taken off again.
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QVERIFY(!barValues.empty());
        QVERIFY(std::is_sorted(barValues.begin(), barValues.end()));
        QCOMPARE(barValues.back(), 1000);
        // Half way when the last byte has gone, before the wait.
        QVERIFY(std::find(barValues.begin(), barValues.end(), 500) != barValues.end());

        // The slices must add up to the wait asked for: 20000 ms in pieces of at most 50 means at
        // least 400 of them.
        QCOMPARE(std::accumulate(baseClock.waits.begin(), baseClock.waits.end(), 0u), 20000u);
        QVERIFY(baseClock.waits.size() > 2);
        for (std::uint32_t slice : baseClock.waits) QVERIFY(slice <= 50);
        QCOMPARE(answerer.seen.size(), size_t(1));
    }

    // The clock passes odd waits on whole and still slices long ones.
    void clockSlicesAddUp() {
        QtFrontEnd frontEnd(m_argc, m_argv);
        RecordingClock baseClock;
        platform::IClock& clock = frontEnd.AdaptClock(baseClock);
        // The values sit around the 50 ms slice limit: 49 and 50 may pass as one piece, 51 must be
        // split, and 20001 leaves an odd millisecond that must not be lost.
        for (std::uint32_t wait : {0u, 1u, 49u, 50u, 51u, 200u, 2000u, 20001u}) {
            baseClock.waits.clear();
            clock.Sleep(wait);
            QCOMPARE(std::accumulate(baseClock.waits.begin(), baseClock.waits.end(), 0u), wait);
            // Matters for the wait of 0, whose sum would be right even if nothing were passed on:
            // the base clock must still be called.
            QVERIFY(!baseClock.waits.empty());
            for (std::uint32_t slice : baseClock.waits) QVERIFY(slice <= 50);
        }
    }

    // A command that never reports the end of its long phase still gives the
    // buttons and the cursor back when it returns.
    void commandThatStopsHalfWayGivesWindowBack() {
        QtFrontEnd frontEnd(m_argc, m_argv);
        FakeLogic logic;
        // Leaves out the kDone report, EndWaitCursor and EndDialog, so whatever is restored
        // afterwards is the dialog's own doing.
        logic.onUpdate = [&](platform::IDialogView& view) {
            view.BeginWaitCursor();
            view.ShowProgress(ProgressPhase::kSending, 1024, 4096);
        };
        WhenShown(frontEnd, [&](QtDialog& dialog) {
            // click() returns only after the button's handlers have run, so the checks below see
            // the window as the finished command left it.
            ButtonOf(dialog, 1000)->click();
            QVERIFY(dialog.Control(1000)->isEnabled());
            QVERIFY(dialog.Control(1)->isEnabled());
            QVERIFY(!dialog.Progress()->isVisible());
            QVERIFY(dialog.Control(1017)->isVisible());
            QVERIFY(QApplication::overrideCursor() == nullptr);
            // And the dialog still takes its commands.
            ButtonOf(dialog, 1)->click();
        });
        QCOMPARE(frontEnd.Dialogs().RunModal(logic), platform::kIdOk);
        // The second entry shows that the dialog accepted a new command after the broken-off one.
        QCOMPARE(logic.commands, (std::vector<int>{1000, platform::kIdOk}));
    }
};

int RunDialogTests(int argc, char** argv) {
    // qExec runs the private slots and returns the number of failed tests, so 0 means that all
    // passed. Its arguments are the test runner's options, separate from the ones the front ends
    // get.
    QtDialogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "qt_dialog_test.moc"
