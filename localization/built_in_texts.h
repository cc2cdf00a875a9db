// Translations built into the program for the texts that are its own. The
// calling program starts the updater with the language file it installed
// itself, which knows only the texts of the original dialog: what it lacks
// comes from here, in the same words as the shipped language file.
#pragma once

#include <string_view>
#include <unordered_map>

#include "common/wide_text.h"

// Views, not pointers, for the texts looked up: their lengths are known
// when the program is built, so most rows are passed over on the length.
struct BuiltInText {
    // Tested for equality against the requested language on each pass over the table, so the rows
    // of one language need not stand together, and a further language needs new rows but no new
    // code. The rows here carry "German" or "French"; a request for, say, "Italian" matches none
    // of them, which gives an empty map and then nullptr from a single lookup, not an error. The
    // name must be spelled the same in each row of a language, since a row with a differing name
    // would silently drop out of that language's map.
    std::u16string_view language;
    // The lookup key, matched as a whole string: "Printer" and "Printers" are separate keys, and a
    // colon, the closing dots or a space counts as part of the text. It therefore has to equal the
    // text the program looks up, as listed in kProgramTexts, and a wording changed there must be
    // changed in each language's row here, or the lookup misses. Literals split over several
    // source lines are joined without a separator, so the space at the end of a piece belongs to
    // the key. The view owns nothing; it stays valid because it refers to a literal that lives as
    // long as the program.
    std::u16string_view english;
    const char16_t* translation;
};

// The same words as the shipped language file, for the texts that are this
// program's own.
inline constexpr BuiltInText kBuiltInTexts[] = {
    {u"German", u"Choice [u = update, e = exit, Enter = exit]:",
     u"Auswahl [u = aktualisieren, e = beenden, Eingabetaste = beenden]:"},
    {u"German", u"(default)", u"(Standard)"},
    {u"German", u"Retry or Cancel? [r/c]:",
     u"Wiederholen oder Abbrechen? [r = wiederholen, c = abbrechen]:"},
    {u"German", u"Sending firmware:", u"Firmware wird gesendet:"},
    {u"German", u"Waiting for the printer to take the firmware:",
     u"Der Drucker \u00FCbernimmt die Firmware:"},
    {u"German", u"s left", u"s verbleiben"},
    {u"German", u"Waiting for the printer to answer...", u"Warten auf die Antwort des Druckers..."},
    {u"German", u"The updater cannot use its data folder",
     u"Das Aktualisierungsprogramm kann seinen Datenordner nicht verwenden"},
    {u"German", u"the hand-off file printer.txt cannot be deleted",
     u"die \u00DCbergabedatei printer.txt l\u00E4sst sich nicht l\u00F6schen"},
    {u"German", u"the result file FWoutput.txt of an earlier run cannot be deleted",
     u"die Ergebnisdatei FWoutput.txt eines fr\u00FCheren Laufs l\u00E4sst sich nicht "
     u"l\u00F6schen"},
    {u"German", u"the path of the result file FWoutput.txt is too long for this system",
     u"der Pfad der Ergebnisdatei FWoutput.txt ist f\u00FCr dieses System zu lang"},
    {u"German", u"Nothing was sent to the printer.", u"An den Drucker wurde nichts gesendet."},
    {u"German",
     u"no file can be created and deleted in it, so the result of an update could not reach the "
     u"calling program",
     u"darin lassen sich keine Dateien anlegen und l\u00F6schen, daher k\u00F6nnte das Ergebnis "
     u"einer "
     u"Aktualisierung das aufrufende Programm nicht erreichen"},
    {u"German",
     u"it does not exist or is not a folder, so the result of an update could not reach the "
     u"calling program",
     u"er existiert nicht oder ist kein Ordner, daher k\u00F6nnte das Ergebnis einer "
     u"Aktualisierung das "
     u"aufrufende Programm nicht erreichen"},
    {u"German",
     u"Ask an administrator to give you the right to create and delete files in this folder.",
     u"Bitten Sie einen Administrator um das Recht, in diesem Ordner Dateien anzulegen und zu "
     u"l\u00F6schen."},
    {u"German",
     u"Ask an administrator to add you to the group tessivon (sudo adduser USER tessivon), then "
     u"log in again.",
     u"Bitten Sie einen Administrator, Sie in die Gruppe tessivon aufzunehmen (sudo adduser USER "
     u"tessivon), und melden Sie sich dann neu an."},
    {u"German",
     u"The printer did not report its firmware version: it does not answer, or its answer cannot "
     u"be read. Nothing was sent to it. Check that it is turned on and connected, then start the "
     u"update again.",
     u"Der Drucker hat seine Firmware-Version nicht gemeldet: Er antwortet nicht, oder seine "
     u"Antwort ist nicht lesbar. Es wurde nichts an ihn gesendet. Pr\u00FCfen Sie, ob er "
     u"eingeschaltet "
     u"und angeschlossen ist, und starten Sie die Aktualisierung erneut."},
    {u"German", u"The printer was not changed.", u"Der Drucker wurde nicht ver\u00E4ndert."},
    {u"German", u"It still runs firmware", u"Er arbeitet weiter mit der Firmware"},
    {u"German", u"Sending the firmware to the printer...",
     u"Die Firmware wird an den Drucker gesendet..."},
    {u"German", u"The printer is installing the firmware:",
     u"Der Drucker installiert die Firmware:"},
    {u"German", u"Do not switch off or unplug the printer.",
     u"Schalten Sie den Drucker nicht aus und trennen Sie ihn nicht."},
    {u"German", u"Cancel", u"Abbrechen"},
    {u"German", u"The card printer cannot be opened: permission denied.",
     u"Der Kartendrucker darf nicht ge\u00F6ffnet werden (keine Berechtigung)."},
    {u"German", u"Install the udev rule and reconnect the printer.",
     u"Bitte die udev-Regel installieren und den Drucker neu anschlie\u00DFen."},
    {u"German",
     u"Close any other program that uses the printer, or run the updater as a user who "
     u"may use the printer, then try again.",
     u"Schlie\u00DFen Sie jedes andere Programm, das den Drucker verwendet, oder "
     u"starten Sie das Aktualisierungsprogramm als ein Benutzer, der den Drucker "
     u"verwenden darf, und versuchen Sie es dann erneut."},
    {u"German", u"Ask an administrator to give you access to the printer, then reconnect it.",
     u"Bitten Sie einen Administrator, Ihnen Zugriff auf den Drucker zu geben, und "
     u"schlie\u00DFen Sie ihn dann neu an."},
    {u"German", u"Type c and Enter to stop waiting.",
     u"Geben Sie c ein und dr\u00FCcken Sie die Eingabetaste, um nicht l\u00E4nger zu "
     u"warten."},
    {u"German", u"You stopped waiting for the printer.",
     u"Sie haben das Warten auf den Drucker beendet."},
    {u"German",
     u"Tessivon Updater brings the firmware of a card printer attached by USB up to "
     u"date.",
     u"Tessivon Updater bringt die Firmware eines per USB angeschlossenen "
     u"Kartendruckers auf den neuesten Stand."},
    {u"German",
     u"It is not started from this menu to do its work: the printer-management program "
     u"starts it when it offers a firmware update.",
     u"F\u00FCr seine Arbeit wird es nicht aus diesem Men\u00FC gestartet: Das "
     u"Druckerverwaltungsprogramm startet es, wenn es eine Firmware-Aktualisierung "
     u"anbietet."},
    {u"German",
     u"That program leaves the printer's name in the hand-off file printer.txt in the "
     u"data folder, starts the updater in the folder of the update description "
     u"Updatefile.txt, and reads the outcome from FWoutput.txt.",
     u"Dieses Programm legt den Namen des Druckers in der \u00DCbergabedatei "
     u"printer.txt im Datenordner ab, startet das Aktualisierungsprogramm im Ordner der "
     u"Beschreibung Updatefile.txt und liest das Ergebnis aus FWoutput.txt."},
    {u"German", u"An administrator can also update from a terminal:",
     u"Ein Administrator kann auch in einem Terminal aktualisieren:"},
    {u"German", u"tessivon-updater --help tells more", u"mehr mit tessivon-updater --help"},
    {u"German", u"This machine, for this user:", u"Dieser Rechner, f\u00FCr diesen Benutzer:"},
    {u"German", u"problem", u"Problem"},
    {u"German", u"Fix:", u"Abhilfe:"},
    {u"German", u"Everything is ready for an update.",
     u"Alles ist f\u00FCr eine Aktualisierung bereit."},
    {u"German", u"Until these are mended, an update from the printer-management program may fail.",
     u"Solange diese Punkte nicht behoben sind, kann eine Aktualisierung aus dem "
     u"Druckerverwaltungsprogramm fehlschlagen."},
    {u"German", u"Printers", u"Drucker"},
    {u"German", u"History", u"Verlauf"},
    {u"German", u"Catalog:", u"Katalog:"},
    {u"German", u"Choose catalog...", u"Katalog w\u00E4hlen..."},
    {u"German", u"Refresh", u"Neu einlesen"},
    {u"German", u"Update all", u"Alle aktualisieren"},
    {u"German", u"Stop", u"Anhalten"},
    {u"German", u"About", u"Info"},
    {u"German", u"Name", u"Bezeichnung"},
    {u"German", u"Serial number", u"Seriennummer"},
    {u"German", u"State", u"Zustand"},
    {u"German", u"Installed", u"Installiert"},
    {u"German", u"Offered", u"Angeboten"},
    {u"German", u"Action", u"Aktion"},
    {u"German", u"Progress", u"Fortschritt"},
    {u"German", u"Time", u"Zeit"},
    {u"German", u"Printer", u"Ger\u00E4t"},
    {u"German", u"Versions", u"Versionen"},
    {u"German", u"Outcome", u"Ergebnis"},
    {u"German", u"Reason", u"Grund"},
    {u"German", u"Release notes:", u"Versionshinweise:"},
    {u"German", u"signed by a trusted key",
     u"mit einem vertrauensw\u00FCrdigen Schl\u00FCssel signiert"},
    {u"German", u"not signed by a trusted key",
     u"nicht mit einem vertrauensw\u00FCrdigen Schl\u00FCssel signiert"},
    {u"German", u"firmware files", u"Firmware-Dateien"},
    {u"German", u"(no name)", u"(ohne Namen)"},
    {u"German", u"ready", u"bereit"},
    {u"German", u"busy", u"belegt"},
    {u"German", u"permission denied", u"keine Berechtigung"},
    {u"German", u"silent", u"antwortet nicht"},
    {u"German", u"gone", u"getrennt"},
    {u"German", u"no catalog", u"kein Katalog"},
    {u"German", u"will be updated to", u"wird aktualisiert auf"},
    {u"German", u"up to date", u"aktuell"},
    {u"German", u"no firmware of its family in the catalog",
     u"keine Firmware ihrer Familie im Katalog"},
    {u"German", u"cannot be opened", u"l\u00E4sst sich nicht \u00F6ffnen"},
    {u"German", u"version unknown", u"Version unbekannt"},
    {u"German", u"waiting for its turn", u"wartet, bis es an der Reihe ist"},
    {u"German", u"checking", u"wird gepr\u00FCft"},
    {u"German", u"waiting for the printer's confirmation",
     u"wartet auf die Best\u00E4tigung des Druckers"},
    {u"German", u"updated", u"aktualisiert"},
    {u"German", u"failed", u"fehlgeschlagen"},
    {u"German", u"refused", u"abgelehnt"},
    {u"German", u"cancelled", u"abgebrochen"},
    {u"German", u"interrupted", u"unterbrochen"},
    {u"German", u"Updated: the printer took the firmware and restarted.",
     u"Aktualisiert: Der Drucker hat die Firmware \u00FCbernommen und neu gestartet."},
    {u"German", u"Check that it is turned on and connected, then update it again.",
     u"Pr\u00FCfen Sie, ob er eingeschaltet und angeschlossen ist, und aktualisieren Sie ihn "
     u"erneut."},
    {u"German", u"Send the new firmware to these printers?",
     u"Die neue Firmware an diese Drucker senden?"},
    {u"German", u"No printer is behind the catalog: nothing to update.",
     u"Kein Drucker ist hinter dem Katalog zur\u00FCck: nichts zu aktualisieren."},
    {u"German",
     u"A printer is installing its new firmware and restarting. Do not switch it off or unplug it: "
     u"the updater waits until it is done.",
     u"Ein Drucker installiert seine neue Firmware und startet neu. Schalten Sie ihn nicht aus und "
     u"trennen Sie ihn nicht: Das Aktualisierungsprogramm wartet, bis er fertig ist."},
    {u"German", u"Nothing further is sent to the other printers.",
     u"An die \u00FCbrigen Drucker wird nichts mehr gesendet."},
    {u"German", u"The firmware catalog cannot be used:",
     u"Der Firmware-Katalog kann nicht verwendet werden:"},
    {u"German",
     u"No firmware catalog is named: choose its folder, or name it as catalog in updater.conf.",
     u"Kein Firmware-Katalog angegeben: W\u00E4hlen Sie seinen Ordner, oder tragen Sie ihn als "
     u"catalog in updater.conf ein."},
    {u"German", u"The history cannot be read:", u"Der Verlauf kann nicht gelesen werden:"},
    {u"French", u"Choice [u = update, e = exit, Enter = exit]:",
     u"Choix [u = mettre \u00E0 jour, e = quitter, Entr\u00E9e = quitter] :"},
    {u"French", u"(default)", u"(par d\u00E9faut)"},
    {u"French", u"Retry or Cancel? [r/c]:",
     u"R\u00E9essayer ou annuler ? [r = r\u00E9essayer, c = annuler] :"},
    {u"French", u"Sending firmware:", u"Envoi du micrologiciel :"},
    {u"French", u"Waiting for the printer to take the firmware:",
     u"L'imprimante installe le micrologiciel :"},
    {u"French", u"s left", u"s restantes"},
    {u"French", u"Waiting for the printer to answer...",
     u"Attente de la r\u00E9ponse de l'imprimante..."},
    {u"French", u"The updater cannot use its data folder",
     u"La mise \u00E0 jour ne peut pas utiliser son dossier de donn\u00E9es"},
    {u"French", u"the hand-off file printer.txt cannot be deleted",
     u"le fichier de transmission printer.txt ne peut pas \u00EAtre supprim\u00E9"},
    {u"French", u"the result file FWoutput.txt of an earlier run cannot be deleted",
     u"le fichier de r\u00E9sultat FWoutput.txt d'une ex\u00E9cution pr\u00E9c\u00E9dente ne peut "
     u"pas \u00EAtre supprim\u00E9"},
    {u"French", u"the path of the result file FWoutput.txt is too long for this system",
     u"le chemin du fichier de r\u00E9sultat FWoutput.txt est trop long pour ce syst\u00E8me"},
    {u"French", u"Nothing was sent to the printer.",
     u"Rien n'a \u00E9t\u00E9 envoy\u00E9 \u00E0 l'imprimante."},
    {u"French",
     u"no file can be created and deleted in it, so the result of an update could not reach the "
     u"calling program",
     u"aucun fichier ne peut y \u00EAtre cr\u00E9\u00E9 ni supprim\u00E9, le r\u00E9sultat d'une "
     u"mise \u00E0 jour ne pourrait "
     u"donc pas parvenir au programme appelant"},
    {u"French",
     u"it does not exist or is not a folder, so the result of an update could not reach the "
     u"calling program",
     u"il n'existe pas ou n'est pas un dossier, le r\u00E9sultat d'une mise \u00E0 jour ne "
     u"pourrait donc pas "
     u"parvenir au programme appelant"},
    {u"French",
     u"Ask an administrator to give you the right to create and delete files in this folder.",
     u"Demandez \u00E0 un administrateur le droit de cr\u00E9er et de supprimer des fichiers dans "
     u"ce "
     u"dossier."},
    {u"French",
     u"Ask an administrator to add you to the group tessivon (sudo adduser USER tessivon), then "
     u"log in again.",
     u"Demandez \u00E0 un administrateur de vous ajouter au groupe tessivon (sudo adduser USER "
     u"tessivon), puis reconnectez-vous."},
    {u"French",
     u"The printer did not report its firmware version: it does not answer, or its answer cannot "
     u"be read. Nothing was sent to it. Check that it is turned on and connected, then start the "
     u"update again.",
     u"L'imprimante n'a pas indiqu\u00E9 la version de son micrologiciel : elle ne r\u00E9pond "
     u"pas, ou sa "
     u"r\u00E9ponse est illisible. Rien ne lui a \u00E9t\u00E9 envoy\u00E9. V\u00E9rifiez qu'elle "
     u"est allum\u00E9e et branch\u00E9e, "
     u"puis relancez la mise \u00E0 jour."},
    {u"French", u"The printer was not changed.",
     u"L'imprimante n'a pas \u00E9t\u00E9 modifi\u00E9e."},
    {u"French", u"It still runs firmware", u"Elle fonctionne toujours avec le micrologiciel"},
    {u"French", u"Sending the firmware to the printer...",
     u"Envoi du micrologiciel \u00E0 l'imprimante..."},
    {u"French", u"The printer is installing the firmware:",
     u"Installation du micrologiciel par l'imprimante :"},
    {u"French", u"Do not switch off or unplug the printer.",
     u"N'\u00E9teignez pas et ne d\u00E9branchez pas l'imprimante."},
    {u"French", u"Cancel", u"Annuler"},
    {u"French", u"The card printer cannot be opened: permission denied.",
     u"Acc\u00E8s refus\u00E9 \u00E0 l'imprimante de cartes."},
    {u"French", u"Install the udev rule and reconnect the printer.",
     u"Installez la r\u00E8gle udev puis rebranchez l'imprimante."},
    {u"French",
     u"Close any other program that uses the printer, or run the updater as a user who "
     u"may use the printer, then try again.",
     u"Fermez tout autre programme qui utilise l'imprimante, ou lancez la mise \u00E0 "
     u"jour sous un utilisateur autoris\u00E9 \u00E0 utiliser l'imprimante, puis "
     u"r\u00E9essayez."},
    {u"French", u"Ask an administrator to give you access to the printer, then reconnect it.",
     u"Demandez \u00E0 un administrateur de vous donner acc\u00E8s \u00E0 l'imprimante, "
     u"puis rebranchez-la."},
    {u"French", u"Type c and Enter to stop waiting.",
     u"Tapez c puis Entr\u00E9e pour ne plus attendre."},
    {u"French", u"You stopped waiting for the printer.",
     u"Vous avez cess\u00E9 d'attendre l'imprimante."},
    {u"French",
     u"Tessivon Updater brings the firmware of a card printer attached by USB up to "
     u"date.",
     u"Tessivon Updater met \u00E0 jour le micrologiciel d'une imprimante de cartes "
     u"branch\u00E9e en USB."},
    {u"French",
     u"It is not started from this menu to do its work: the printer-management program "
     u"starts it when it offers a firmware update.",
     u"Ce n'est pas depuis ce menu qu'il fait son travail : le programme de gestion de "
     u"l'imprimante le lance lorsqu'il propose une mise \u00E0 jour du micrologiciel."},
    {u"French",
     u"That program leaves the printer's name in the hand-off file printer.txt in the "
     u"data folder, starts the updater in the folder of the update description "
     u"Updatefile.txt, and reads the outcome from FWoutput.txt.",
     u"Ce programme d\u00E9pose le nom de l'imprimante dans le fichier de transmission "
     u"printer.txt du dossier de donn\u00E9es, lance la mise \u00E0 jour dans le "
     u"dossier de la description Updatefile.txt et lit le r\u00E9sultat dans "
     u"FWoutput.txt."},
    {u"French", u"An administrator can also update from a terminal:",
     u"Un administrateur peut aussi mettre \u00E0 jour depuis un terminal :"},
    {u"French", u"tessivon-updater --help tells more",
     u"plus de d\u00E9tails avec tessivon-updater --help"},
    {u"French", u"This machine, for this user:", u"Cette machine, pour cet utilisateur :"},
    {u"French", u"problem", u"probl\u00E8me"},
    {u"French", u"Fix:", u"Solution :"},
    {u"French", u"Everything is ready for an update.",
     u"Tout est pr\u00EAt pour une mise \u00E0 jour."},
    {u"French", u"Until these are mended, an update from the printer-management program may fail.",
     u"Tant que ces points ne sont pas corrig\u00E9s, une mise \u00E0 jour depuis le "
     u"programme de gestion de l'imprimante peut \u00E9chouer."},
    {u"French", u"Printers", u"Imprimantes"},
    {u"French", u"History", u"Historique"},
    {u"French", u"Catalog:", u"Catalogue :"},
    {u"French", u"Choose catalog...", u"Choisir le catalogue..."},
    {u"French", u"Refresh", u"Actualiser"},
    {u"French", u"Update all", u"Tout mettre \u00E0 jour"},
    {u"French", u"Stop", u"Arr\u00EAter"},
    {u"French", u"About", u"\u00C0 propos"},
    {u"French", u"Name", u"Nom"},
    {u"French", u"Serial number", u"Num\u00E9ro de s\u00E9rie"},
    {u"French", u"State", u"\u00C9tat"},
    {u"French", u"Installed", u"Install\u00E9e"},
    {u"French", u"Offered", u"Propos\u00E9e"},
    {u"French", u"Action", u"Action pr\u00E9vue"},
    {u"French", u"Progress", u"Progression"},
    {u"French", u"Time", u"Heure"},
    {u"French", u"Printer", u"Imprimante"},
    {u"French", u"Versions", u"Versions concern\u00E9es"},
    {u"French", u"Outcome", u"R\u00E9sultat"},
    {u"French", u"Reason", u"Motif"},
    {u"French", u"Release notes:", u"Notes de version :"},
    {u"French", u"signed by a trusted key", u"sign\u00E9 par une cl\u00E9 de confiance"},
    {u"French", u"not signed by a trusted key", u"non sign\u00E9 par une cl\u00E9 de confiance"},
    {u"French", u"firmware files", u"fichiers de micrologiciel"},
    {u"French", u"(no name)", u"(sans nom)"},
    {u"French", u"ready", u"pr\u00EAte"},
    {u"French", u"busy", u"occup\u00E9e"},
    {u"French", u"permission denied", u"acc\u00E8s refus\u00E9"},
    {u"French", u"silent", u"muette"},
    {u"French", u"gone", u"d\u00E9connect\u00E9e"},
    {u"French", u"no catalog", u"aucun catalogue"},
    {u"French", u"will be updated to", u"sera mise \u00E0 jour vers"},
    {u"French", u"up to date", u"\u00E0 jour"},
    {u"French", u"no firmware of its family in the catalog",
     u"aucun micrologiciel de sa famille dans le catalogue"},
    {u"French", u"cannot be opened", u"ne peut pas \u00EAtre ouverte"},
    {u"French", u"version unknown", u"version inconnue"},
    {u"French", u"waiting for its turn", u"attend son tour"},
    {u"French", u"checking", u"v\u00E9rification"},
    {u"French", u"waiting for the printer's confirmation",
     u"attente de la confirmation de l'imprimante"},
    {u"French", u"updated", u"mise \u00E0 jour effectu\u00E9e"},
    {u"French", u"failed", u"\u00E9chec"},
    {u"French", u"refused", u"refus\u00E9e"},
    {u"French", u"cancelled", u"annul\u00E9e"},
    {u"French", u"interrupted", u"interrompue"},
    {u"French", u"Updated: the printer took the firmware and restarted.",
     u"Mise \u00E0 jour effectu\u00E9e : l'imprimante a pris le micrologiciel et a "
     u"red\u00E9marr\u00E9."},
    {u"French", u"Check that it is turned on and connected, then update it again.",
     u"V\u00E9rifiez qu'elle est allum\u00E9e et branch\u00E9e, puis relancez sa mise \u00E0 "
     u"jour."},
    {u"French", u"Send the new firmware to these printers?",
     u"Envoyer le nouveau micrologiciel \u00E0 ces imprimantes ?"},
    {u"French", u"No printer is behind the catalog: nothing to update.",
     u"Aucune imprimante n'est en retard sur le catalogue : rien \u00E0 mettre \u00E0 jour."},
    {u"French",
     u"A printer is installing its new firmware and restarting. Do not switch it off or unplug it: "
     u"the updater waits until it is done.",
     u"Une imprimante installe son nouveau micrologiciel et red\u00E9marre. Ne l'\u00E9teignez pas "
     u"et ne la d\u00E9branchez pas : la mise \u00E0 jour attend qu'elle ait termin\u00E9."},
    {u"French", u"Nothing further is sent to the other printers.",
     u"Rien de plus n'est envoy\u00E9 aux autres imprimantes."},
    {u"French", u"The firmware catalog cannot be used:",
     u"Le catalogue de micrologiciels ne peut pas \u00EAtre utilis\u00E9 :"},
    {u"French",
     u"No firmware catalog is named: choose its folder, or name it as catalog in updater.conf.",
     u"Aucun catalogue de micrologiciels n'est indiqu\u00E9 : choisissez son dossier, ou "
     u"indiquez-le comme catalog dans updater.conf."},
    {u"French", u"The history cannot be read:", u"L'historique ne peut pas \u00EAtre lu :"},
};

// The built-in translation of `english` into `language` (the section's name,
// "German"), or nullptr.
// The program's own translations into `language` by their English text (the
// first row of a text counts), to be looked up without a pass over the rows.
// The views point into kBuiltInTexts.
std::unordered_map<std::u16string_view, const char16_t*> BuiltInTranslationsInto(
    const WString& language);

// Builds the whole map for `language`, looks up one text and discards the map, so each call costs
// a pass over all rows; for many texts, call BuiltInTranslationsInto once and keep its map. For
// "Cancel" it gives "Abbrechen" with "German" and "Annuler" with "French"; for "Exit" it gives
// nullptr, because that text has no row here, and the caller has to be ready for that. The
// arguments need to live just for the call, as the result refers to the table's literal and not to
// them. The caller must not free it.
const char16_t* BuiltInTranslation(const WString& language, const WString& english);
