/*
 * Turns the program's arguments into one CommandLine, or ends early with an exit code after
 * writing help, the version or an error to the given streams. Options are bound to fields of that
 * result and to a few local strings, so parsing fills them directly, and checks the parser does
 * not make follow in order, the first failure ending the work. Without a command the result stands
 * for the hand-off flow, which tolerates unknown words unless the first that is not an option
 * resembles a command. With a command, a leftover word is an error. Some checks rewrite the result
 * that later ones read, so their order matters.
 */
#include "main/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/update_all_command.h"

namespace {

// Edits (insert, delete, replace, swap two neighbours) from one word to the
// other: "lsit" is one from "list".
std::size_t EditDistance(const std::string& a, const std::string& b) {
    // Cell d[i][j] holds the distance between the first i characters of a and the first j of b, so
    // the answer ends up in the last cell. The extra row and column stand for the empty prefix,
    // which also lets empty words through without a special case.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    // Reaching an empty word from i characters takes i deletions, and the next loop's row takes j
    // insertions. The main loops read these borders, so they must be filled first.
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Equal characters carry the diagonal value over unchanged; unequal ones add one
            // replacement. The line after weighs this against deleting from a and inserting from
            // b.
            const std::size_t replace = d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, replace});
            // Two neighbours that stand crosswise count as one edit on top of the prefixes before
            // both. For "lsit" and "list" this holds at i = 3, j = 3: d[1][1] is 0, so the cell
            // becomes 1, where two replacements would have made it 2. The tests for i and j above
            // 1 keep the indexes from going below zero.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// What a word left over by the hand-off flow most likely meant: a command's
// name two edits away at most, or the help option for "help"; empty when it
// looks like none (an installer's word, say), which the flow ignores.
std::string MeantInstead(const std::string& word) {
    // Longer words than the names could not have been typed for them;
    // short ones are two edits from too much.
    if (word.size() < 3 || word.size() > 9) return std::string();
    // The nearest name, the first of equals: "udpates" is one swap from
    // "updates" but also only two edits from "update".
    std::string best;
    // One more than the two edits allowed: with the strict comparison below, a name three edits
    // away never replaces the empty result, and a later name at the same distance does not
    // displace an earlier one. The order of kCommandNames therefore decides ties.
    std::size_t bestDistance = 3;
    for (const char* name : kCommandNames) {
        const std::size_t distance = EditDistance(word, name);
        if (distance < bestDistance) {
            best = name;
            bestDistance = distance;
        }
    }
    return best;
}

// More printers than this at once would be threads for nothing: no station
// has that many on its buses.
constexpr std::size_t kMaxJobs = 1000;

// "--jobs"'s number: digits only, 1 to kMaxJobs.
std::optional<std::size_t> ParseJobs(const std::string& text) {
    // At most four digits keeps the sum at 9999 or less, so it cannot overflow before the range
    // check. Leading zeros count towards the length: "0008" gives 8, "00008" is refused.
    if (text.empty() || text.size() > 4) return std::nullopt;
    std::size_t count = 0;
    for (const char c : text) {
        // A sign, a blank or a decimal point ends here too, so "+4" and "4 " are refused instead
        // of being read as 4.
        if (c < '0' || c > '9') return std::nullopt;
        count = count * 10 + static_cast<std::size_t>(c - '0');
    }
    // The length test still lets 0 and 1001 to 9999 through; this is where they are refused, while
    // "1000" passes.
    if (count == 0 || count > kMaxJobs) return std::nullopt;
    return count;
}

}  // namespace

// Works in stages: declare the options, answer "help" by hand, parse, settle which command was
// given, then check combinations and paths. Options hold references to `line` and to local
// strings, so these must stay alive and in place until the parse is over.
CommandLine ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                             std::ostream& err) {
    CommandLine line;
    CLI::App cli{
        "Firmware updater for card printers on USB.\n"
        "Started by the printer-management program, which leaves the hand-off file\n"
        "\"printer.txt\" in the data folder (<common application data>/Tessivon Updater;\n"
        "the environment variable TESSIVON_COMMON_APPDATA replaces the common folder).\n"
        "Reads \"Updatefile.txt\" in the current directory, updates the named printer\n"
        "and leaves the outcome in \"FWoutput.txt\" in the data folder.",
        "tessivon-updater"};
    // The value is optional, so an empty simulationFile does not tell whether the option was
    // given. That is why line.simulate is set from the option's count after the parse.
    cli.add_option("--simulate", line.simulationFile,
                   "Run against simulated printers instead of the machine's USB and printer "
                   "list. FILE is a JSON description of the devices, or a capture of a "
                   "printer (--record's, usbmon's, Wireshark's, USBPcap's) that then answers "
                   "as it did; without FILE, one printer \"Card Printer 1\" (serial SIM0001, "
                   "firmware E1.05) in real time.")
        ->expected(0, 1)
        ->type_name("[=FILE]");
    cli.add_option("--record", line.recordFile,
                   "Write what goes over the printer's pipes to FILE, a USB capture (pcap) that "
                   "Wireshark opens and --simulate=FILE replays: the printer's identity, each "
                   "request and answer with its time and result, and a firmware transfer as "
                   "its length and SHA-256. FILE must not exist yet.")
        ->type_name("FILE");
    // The parser accepts this flag on its own; that it needs --record is checked after the parse.
    cli.add_flag("--record-payload", line.recordPayload,
                 "With --record: keep the firmware's bytes too, not only their digest.");
    cli.set_version_flag("--version", std::string("tessivon-updater ") + TESSIVON_VERSION,
                         "Print the program's version and end.");
    cli.add_flag("--console", line.console, "Show the dialog as text on the terminal.");
    cli.add_flag("--gui", line.gui,
                 "Show the graphical dialog (the default when a display is available).");

    // The administrator's commands. Made before extras are allowed, so they
    // do not inherit that; --simulate may stand after their names too.
    CLI::App* list = cli.add_subcommand(
        "list",
        "List every attached card printer: serial, installed name, whether it can be opened "
        "now, firmware version.");
    list->add_flag("--json", line.listJson, "One JSON document instead of a table.");
    CLI::App* update =
        cli.add_subcommand("update", "Update one printer's firmware without the dialog.");
    // Bound to a list, so the parser takes several names in every kind of update. The limit to a
    // single name, when --all is not given, is enforced after the parse.
    CLI::Option* printer =
        update
            ->add_option("--printer", line.printerNames,
                         "The printer's installed name, or else its USB serial. Required without "
                         "--all; with --all, only the printers named (repeat it for several).")
            ->type_name("NAME");
    CLI::Option* firmware = update
                                ->add_option("--firmware", line.firmwareFile,
                                             "The firmware file to send. Required without --all.")
                                ->type_name("FILE");
    CLI::Option* offer =
        update
            ->add_option("--offer", line.request.offer,
                         "The firmware's version (its first letter must match the printer's). "
                         "Required without --all.")
            ->type_name("VERSION");
    CLI::Option* all = update->add_flag(
        "--all", line.all,
        "Instead of one printer: every attached printer that the firmware catalog has a newer "
        "version for, several at once (see --jobs), after one question for the whole plan.");
    // Taken as text and converted by ParseJobs after the parse, so that a bad number gets a
    // message naming the range. When the option is absent, line.jobs keeps the value it started
    // with.
    std::string jobsText;
    CLI::Option* jobs =
        update
            ->add_option("--jobs", jobsText,
                         "With --all: update at most N printers at once, each over a link of its "
                         "own (default: " +
                             std::to_string(kDefaultUpdateJobs) + ").")
            ->type_name("N");
    CLI::Option* allCatalog =
        update
            ->add_option("--catalog", line.catalogFolder,
                         "With --all: the catalog's folder (holding catalog.json); without it, "
                         "\"catalog\" of updater.conf.")
            ->type_name("DIR");
    // Held as text so that a value longer than one letter can be seen and refused below, not cut
    // down to its first character.
    std::string familyText;
    CLI::Option* family =
        update
            ->add_option("--family", familyText,
                         "With --all: only printers of this family (the first letter of their "
                         "version).")
            ->type_name("LETTER");
    update->add_flag("-y,--yes", line.request.yes,
                     "Ask no question. Without it the question needs standard input to be a "
                     "terminal: otherwise the update is refused (exit code 2).");
    CLI::Option* allowOlder = update->add_flag(
        "--allow-older", line.request.allowOlder,
        "Send firmware older than the version the printer runs (refused otherwise).");
    CLI::Option* allowReinstall =
        update->add_flag("--allow-reinstall", line.request.allowReinstall,
                         "Send the very version the printer runs (refused otherwise).");
    update->add_flag("--quiet", line.request.quiet,
                     "No progress bar and no commentary; errors are still said.");
    update->add_flag("--verify", line.request.verify,
                     "After the restart, reconnect (for at most 60 s) and read the version "
                     "again; with --all, each updated printer's.");
    // Separate from the program's own --version flag: after "update" the name means this option
    // and takes a value. It reaches line.catalogVersion only once the run is known to use the
    // catalog, so that field being unset means the newest version.
    std::string versionText;
    CLI::Option* catalogVersion =
        update
            ->add_option("--version", versionText,
                         "With --all, or with --printer and --catalog: the catalog's entry of this "
                         "version instead of the newest; with --allow-older and --allow-reinstall "
                         "also for printers that run a newer version or this one (a rollback).")
            ->type_name("V");
    // An update from the catalog takes the catalog's file and version.
    for (CLI::Option* one : {firmware, offer}) {
        // Such a pair is refused by the parser itself, as a parse error. --all and --catalog do
        // not exclude each other, since the folder may be named for a run over all printers.
        all->excludes(one);
        allCatalog->excludes(one);
        catalogVersion->excludes(one);
    }
    update->add_flag("--json", line.request.json, "One JSON document at the end instead of text.");
    CLI::App* history =
        cli.add_subcommand("history", "Show the update history of this machine's data folder.");
    history->add_flag("--json", line.historyJson, "One JSON document instead of lines.");
    CLI::App* updates = cli.add_subcommand(
        "updates",
        "For every attached printer: its firmware version, the newest version of its family "
        "in the firmware catalog, and whether it would be updated. Sends nothing but the "
        "question for the version.");
    // Fills the same field as --catalog of "update" and "window". They can share it because a line
    // naming two commands is refused further down.
    updates
        ->add_option("--catalog", line.catalogFolder,
                     "The catalog's folder (holding catalog.json); without it, \"catalog\" of "
                     "updater.conf.")
        ->type_name("DIR");
    updates->add_flag("--json", line.updatesJson, "One JSON document instead of a table.");
    CLI::App* check = cli.add_subcommand(
        "check",
        "Check whether this machine and this user are set up for an update: the data folder, "
        "the udev rule (Linux), each attached printer, the language file of a waiting hand-off "
        "and the administrator's configuration (trusted keys, policy). One line per finding, "
        "each failing one with its fix; exit code 0 when all pass, 1 otherwise.");
    check->add_flag("--json", line.checkJson, "One JSON document instead of lines.");
    CLI::App* about = cli.add_subcommand(
        "about",
        "Show, in a message box, what the program is for, how the printer-management program "
        "starts it, and check's findings (the desktop menu's entry).");
    CLI::App* window = cli.add_subcommand(
        "window",
        "Open the printers window (the desktop menu's entry): every attached printer with its "
        "state, firmware version, the catalog's offer and what an update would do; update one "
        "or all of them, and see the history. Needs a graphical display.");
    window
        ->add_option("--catalog", line.catalogFolder,
                     "The catalog's folder (holding catalog.json); without it, \"catalog\" of "
                     "updater.conf. The window can choose another.")
        ->type_name("DIR");
    CLI::App* catalog = cli.add_subcommand(
        "catalog",
        "For the firmware's publisher: add a firmware file to a catalog, or verify a catalog "
        "folder as the stations will take it. Signing stays with minisign.");
    // A bare "catalog" thus fails in the parse. Otherwise none of the assignments after the parse
    // would apply, and the line would pass for the hand-off flow.
    catalog->require_subcommand(1);
    CLI::App* catalogAdd = catalog->add_subcommand(
        "add",
        "Add FILE (already in DIR) to DIR/catalog.json as version V: its size and SHA-256 are "
        "computed, the catalog is written whole and replaced at once. A version the catalog "
        "has, or a file it names for another version, is refused.");
    // DIR goes into the same field for "add" and "verify", so one path check at the end covers
    // both.
    catalogAdd->add_option("DIR", line.publishFolder, "The catalog's folder.")->required();
    catalogAdd->add_option("FILE", line.publishFile, "The firmware file, in DIR.")->required();
    catalogAdd
        ->add_option("--version", line.publishVersion,
                     "The firmware's version: its family letter and dotted numbers (E2.10).")
        ->type_name("V")
        ->required();
    catalogAdd->add_option("--notes", line.publishNotes, "One line about the release.")
        ->type_name("TEXT");
    CLI::App* catalogVerify = catalog->add_subcommand(
        "verify",
        "Check every entry of DIR/catalog.json (its file, size and SHA-256) and the "
        "signatures, against the key given or else the keys this machine trusts. Exit code 0 "
        "when all pass, 1 otherwise.");
    catalogVerify->add_option("DIR", line.publishFolder, "The catalog's folder.")->required();
    catalogVerify
        ->add_option("--key", line.verifyKey,
                     "The publisher's public key file (minisign's), instead of the machine's "
                     "trusted keys.")
        ->type_name("FILE");
    catalogVerify->add_flag("--json", line.verifyJson, "One JSON document instead of lines.");
    // Used three times below: to set the fallthrough, to look up "help COMMAND", and to find a
    // second command on the line. A new top-level command has to be added here as well, or it is
    // left out of all three.
    const std::vector<CLI::App*> commands{list,  update, history, updates,
                                          check, about,  window,  catalog};
    // What a command does not know is handed up to the program's own options, so "list --simulate"
    // works. What is unknown there too ends in cli.remaining(), where the check for stray words
    // finds it. The two subcommands of "catalog" are not in the list and do not hand their options
    // up.
    for (CLI::App* command : commands) command->fallthrough();

    // Every message of the program starts with its name, the parser's own
    // too, so that a log of many programs tells whose it is.
    cli.failure_message([](const CLI::App*, const CLI::Error& error) {
        return "tessivon-updater: " + std::string(error.what()) + " (see --help)\n";
    });
    // The calling program may pass switches of its own (an installer's "/S",
    // say); they must never stop an update, so anything unknown is ignored.
    cli.allow_extras();
    // "help" and "help COMMAND", as git and dnf take them: the first word
    // that is not an option.
    for (int i = 1; i < argc; ++i) {
        // This scan runs before the parser, which has no "help" command: it would take "help list"
        // as the command "list" with a stray word beside it. Words starting with "-" or "/" are
        // passed over, and the first other word decides.
        const std::string word = argv[i];
        if (word.empty() || word[0] == '-' || word[0] == '/') continue;
        if (word != "help") break;
        // Names the app whose help is printed and hides the outer `about`, which is the command of
        // that name. It stays the whole program when nothing follows "help".
        CLI::App* about = &cli;
        if (i + 1 < argc) {
            const std::string name = argv[i + 1];
            const auto named =
                std::find_if(commands.begin(), commands.end(),
                             [&](const CLI::App* command) { return command->get_name() == name; });
            // Only top-level names are known here, so "help catalog" prints that command's help
            // while "help verify" is refused.
            if (named == commands.end()) {
                err << "tessivon-updater: help: no command \"" << name << "\" (see --help)\n";
                line.exitCode = kExitUsage;
                return line;
            }
            about = *named;
        }
        out << about->help();
        line.exitCode = 0;
        return line;
    }
    // The parser reports requests for help or the version as exceptions too, so the handler below
    // serves success and failure alike.
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // --help, --help-all and --version print and end with success;
        // every other misuse of the updater's own options is a wrong command line.
        const int helpCode = cli.exit(error, out, err);
        // cli.exit has already written the text by now, errors in the form set by failure_message.
        // The parser has different codes for different kinds of error; they are folded into
        // kExitUsage here, and only its success code is passed on.
        line.exitCode = error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)
                            ? helpCode
                            : kExitUsage;
        return line;
    }
    line.simulate = cli.count("--simulate") > 0;
    // With two commands on the line the later assignment wins, whatever order they were typed in.
    // This does no harm, as the check below refuses such a line: "list update" sets kUpdate here
    // and is then rejected with "update" as the stray word after "list".
    if (list->parsed()) line.command = Command::kList;
    if (update->parsed()) line.command = Command::kUpdate;
    if (history->parsed()) line.command = Command::kHistory;
    if (updates->parsed()) line.command = Command::kUpdates;
    if (check->parsed()) line.command = Command::kCheck;
    if (about->parsed()) line.command = Command::kAbout;
    if (window->parsed()) line.command = Command::kWindow;
    if (catalogAdd->parsed()) line.command = Command::kCatalogAdd;
    if (catalogVerify->parsed()) line.command = Command::kCatalogVerify;
    if (line.command != Command::kHandOff) {
        // Only the hand-off flow forgives what it does not know: a command
        // from a person or a script is taken exactly. A second command's
        // name after the first is a stray word too, not a change of mind.
        // The parser lists the commands in the order given, but not one
        // named after "--": the first named is then whichever it lists.
        std::vector<CLI::App*> named;
        // At least one entry results, because each command value other than kHandOff comes from a
        // parsed command in this list or from a subcommand of "catalog", whose parent counts as
        // parsed as well. That makes named.front() below valid.
        for (CLI::App* command : commands) {
            if (command->parsed()) named.push_back(command);
        }
        const std::vector<CLI::App*> given = cli.get_subcommands();
        CLI::App* first = given.empty() ? named.front() : given.front();
        std::string stray;
        for (CLI::App* command : named) {
            if (command != first && stray.empty()) stray = command->get_name();
        }
        // A second command's name is reported before other leftovers. Options unknown to the
        // program count as leftovers here as well, so a mistyped flag stops a command instead of
        // being dropped.
        if (stray.empty() && !cli.remaining().empty()) stray = cli.remaining().front();
        if (!stray.empty()) {
            err << "tessivon-updater: unknown argument \"" << stray << "\" after the command \""
                << first->get_name() << "\" (see --help)\n";
            line.exitCode = kExitUsage;
            return line;
        }
    }
    if (line.command == Command::kHandOff) {
        // The calling program's own words are ignored, as ever; a person's
        // mistyped command must not start a printer search instead. Only the
        // first word that is not an option counts.
        for (const std::string& word : cli.remaining()) {
            // Switches are passed over before the one word that counts is chosen: with "/S updte"
            // the word looked at is "updte", one insertion away from "update".
            if (word.empty() || word[0] == '-' || word[0] == '/') continue;
            if (const std::string meant = MeantInstead(word); !meant.empty()) {
                err << "tessivon-updater: unknown command \"" << word << "\"; did you mean \""
                    << meant << "\"? (see --help)\n";
                line.exitCode = kExitUsage;
                return line;
            }
            break;
        }
    }
    if (line.recordPayload && line.recordFile.empty()) {
        err << "tessivon-updater: --record-payload belongs to --record\n";
        line.exitCode = kExitUsage;
        return line;
    }
    // This runs for every line that gets this far, also when --record was not given.
    // ForeignPathProblem must therefore find nothing wrong with an empty name, or ordinary runs
    // would be refused. Its text completes the sentence of the message.
    if (const std::string problem = ForeignPathProblem(line.recordFile); !problem.empty()) {
        err << "tessivon-updater: the name given to --record " << problem << "\n";
        line.exitCode = kExitUsage;
        return line;
    }
    if (line.console && line.gui) {
        err << "tessivon-updater: --console and --gui exclude each other\n";
        line.exitCode = kExitUsage;
        return line;
    }

    // This has to come before the checks that ask for line.all, since it sets it: "update
    // --printer X --catalog D" goes on as a run over all printers with X as the only name in
    // printerNames. Without --printer it is refused, so naming a catalog alone does not update
    // every printer.
    if (line.command == Command::kUpdate && !line.all && allCatalog->count() > 0) {
        // One printer from the catalog: the run of all printers, limited to
        // the one named.
        if (printer->count() != 1) {
            err << "tessivon-updater: update --catalog takes one --printer (or --all)\n";
            line.exitCode = kExitUsage;
            return line;
        }
        line.all = true;
    }
    if (line.command == Command::kUpdate && catalogVersion->count() > 0) {
        // line.all also covers the single printer from a catalog here, because the step above has
        // just set it. A plain "update --printer X --version V" is refused.
        if (!line.all) {
            err << "tessivon-updater: --version belongs to update --all or update --catalog\n";
            line.exitCode = kExitUsage;
            return line;
        }
        line.catalogVersion = versionText;
    }
    // Depends on catalogVersion having been filled just above. An update with --firmware is not
    // affected, as line.all is false there and the two flags stand by themselves.
    if (line.command == Command::kUpdate && line.all && !line.catalogVersion &&
        (allowOlder->count() > 0 || allowReinstall->count() > 0)) {
        err << "tessivon-updater: with the catalog, --allow-older and --allow-reinstall need "
               "--version (the catalog's newest is never older than a printer behind it)\n";
        line.exitCode = kExitUsage;
        return line;
    }
    if (line.command == Command::kUpdate && !line.all) {
        // Only the first missing option is reported, in the order of this list: a bare "update"
        // names --printer, and --firmware comes up once that is given.
        for (const auto& [given, name] :
             {std::pair<bool, const char*>{printer->count() > 0, "--printer"},
              {firmware->count() > 0, "--firmware"},
              {offer->count() > 0, "--offer"}}) {
            if (!given) {
                err << "tessivon-updater: update needs " << name
                    << " (or --all for every printer; see update --help)\n";
                line.exitCode = kExitUsage;
                return line;
            }
        }
    }
    if (line.command == Command::kUpdate && !line.all) {
        // The loop above has returned if --printer was missing, so front() below has an element to
        // read. For a run over all printers printerName is not set here, and printerNames serves
        // as the selection.
        if (line.printerNames.size() > 1) {
            err << "tessivon-updater: update takes one --printer (several with --all)\n";
            line.exitCode = kExitUsage;
            return line;
        }
        line.printerName = line.printerNames.front();
    }
    if (line.command == Command::kUpdate && family->count() > 0) {
        // Exactly one ASCII letter, compared by range so that the locale has no say. It is stored
        // in the case it was typed in: "e" stays "e", and code comparing families has to allow for
        // that.
        const bool letter =
            familyText.size() == 1 && ((familyText[0] >= 'A' && familyText[0] <= 'Z') ||
                                       (familyText[0] >= 'a' && familyText[0] <= 'z'));
        if (!line.all || !letter) {
            err << "tessivon-updater: --family belongs to update --all and takes one letter (not \""
                << familyText << "\")\n";
            line.exitCode = kExitUsage;
            return line;
        }
        line.family = familyText[0];
    }
    // An empty folder tells the later code that none was named on the command line.
    if (line.command == Command::kUpdate && line.all && allCatalog->count() == 0) {
        line.catalogFolder.clear();
    }
    if (line.command == Command::kUpdate && jobs->count() > 0) {
        if (!line.all) {
            err << "tessivon-updater: --jobs belongs to update --all\n";
            line.exitCode = kExitUsage;
            return line;
        }
        // ParseJobs gives no value for text it refuses, such as "0", "1001" or "4x", and the
        // message then quotes that text as typed.
        if (const std::optional<std::size_t> count = ParseJobs(jobsText)) {
            line.jobs = *count;
        } else {
            err << "tessivon-updater: --jobs takes how many printers to update at once, a whole "
                   "number from 1 to "
                << kMaxJobs << " (not \"" << jobsText << "\")\n";
            line.exitCode = kExitUsage;
            return line;
        }
    }
    if (line.command == Command::kUpdate) {
        // Also reached by runs over all printers, where the name is empty because --all and
        // --catalog exclude --firmware.
        if (const std::string problem = ForeignPathProblem(line.firmwareFile); !problem.empty()) {
            err << "tessivon-updater: the name given to --firmware " << problem << "\n";
            line.exitCode = kExitUsage;
            return line;
        }
    }
    if (line.command == Command::kCatalogAdd || line.command == Command::kCatalogVerify) {
        // One list serves both subcommands: for "add" the key is empty, for "verify" the FILE is,
        // and an empty name has to pass.
        for (const auto& [given, what] :
             {std::pair<const std::string*, const char*>{&line.publishFolder, "DIR"},
              {&line.publishFile, "FILE"},
              {&line.verifyKey, "--key"}}) {
            if (const std::string problem = ForeignPathProblem(*given); !problem.empty()) {
                err << "tessivon-updater: the name given as " << what << " " << problem << "\n";
                line.exitCode = kExitUsage;
                return line;
            }
        }
    }
    // These are the commands that take --catalog. line.all stands for "update" here, including the
    // single printer turned into a catalog run above, so the folder is checked whichever command
    // named it.
    if (line.command == Command::kUpdates || line.command == Command::kWindow || line.all) {
        if (const std::string problem = ForeignPathProblem(line.catalogFolder); !problem.empty()) {
            err << "tessivon-updater: the name given to --catalog " << problem << "\n";
            line.exitCode = kExitUsage;
            return line;
        }
    }

    // Each return before this one has set exitCode, to 0 after "help". Here it still has its
    // initial value, and the line is ready to be carried out.
    return line;
}
