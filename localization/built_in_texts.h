// Translations built into the program for the texts that are its own. The
// calling program starts the updater with the language file it installed
// itself, which knows only the texts of the original dialog: what it lacks
// comes from here, in the same words as the shipped language file.
#pragma once

#include "common/wide_text.h"

struct BuiltInText {
    const char16_t* language;
    const char16_t* english;
    const char16_t* translation;
};

// The same words as the shipped language file, for the texts that are this
// program's own.
inline constexpr BuiltInText kBuiltInTexts[] = {
    {u"German",
     u"The card printer cannot be opened: permission denied. Install the udev rule and reconnect "
     u"the printer.",
     u"Der Kartendrucker darf nicht ge\u00F6ffnet werden (keine Berechtigung). Bitte die "
     u"udev-Regel "
     u"installieren und den Drucker neu anschlie\u00DFen."},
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
    {u"French",
     u"The card printer cannot be opened: permission denied. Install the udev rule and reconnect "
     u"the printer.",
     u"Acc\u00E8s refus\u00E9 \u00E0 l'imprimante de cartes. Installez la r\u00E8gle udev puis "
     u"rebranchez "
     u"l'imprimante."},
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
};

// The built-in translation of `english` into `language` (the section's name,
// "German"), or nullptr.
const char16_t* BuiltInTranslation(const WString& language, const WString& english);
