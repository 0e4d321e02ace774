// velmario: looks at counter files, talks to record servers and shows the
// library's codes and time forms, all through libVelmarIO_v20's own calls.
#include <clocale>
#include <csignal>
#include <cstdio>

#include "tool.h"

namespace {

// Names a word that is no command of the level it stands at ("velmario
// frob", "velmario serial frob") together with the commands there are; CLI11
// would only say that a command is required.  Answers true when it did.
bool refuse_unknown_command(const CLI::App &app, int argc, char **argv) {
    const CLI::App *level = &app;
    std::string path = "velmario";
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word == "--") return false;
        if (!word.empty() && word[0] == '-') continue;  // the levels with commands take only flags
        std::vector<const CLI::App *> commands = level->get_subcommands(
            [](const CLI::App *command) { return !command->get_name().empty(); });  // not option groups
        if (commands.empty()) return false;
        const CLI::App *next = nullptr;
        std::string known;
        for (const CLI::App *command : commands) {
            if (command->check_name(word)) next = command;
            known += (known.empty() ? "" : ", ") + command->get_name();
        }
        if (next == nullptr) {
            std::fprintf(stderr, "velmario: '%s' is no command of %s; the commands are %s\n",
                         velmario::escaped(word).c_str(), path.c_str(), known.c_str());
            std::fprintf(stderr, "Run with --help for more information.\n");
            return true;
        }
        level = next;
        path += " " + next->get_name();
    }
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    // A closed standard stream would hand its number to the first file or
    // socket opened, and the tool's output would go into that.
    if (!velmario::open_closed_standard_streams()) return velmario::exit_failed;
    // The character set of the terminal, for Korean texts; LC_TIME stays "C",
    // so the library's time texts keep their standard day and AM/PM names.
    std::setlocale(LC_CTYPE, "");
    // A reader of standard output that goes away (| head) makes the write
    // fail with EPIPE, which the command reports as it reports any output
    // that could not be written, rather than ending the tool unheard.
    std::signal(SIGPIPE, SIG_IGN);

    CLI::App app{
        "velmario - the VelmarIO tool: serial counter files, typed records over TCP,\n"
        "hexadecimal text, time forms and the library's error codes."};
    // Subcommands copy the parent's failure message when they are made.
    app.failure_message([](const CLI::App *, const CLI::Error &e) {
        return "velmario: " + velmario::escaped(e.what()) + "\nRun with --help for more information.\n";
    });
    app.set_version_flag("--version", velmario::version_text(),
                         "Print the tool's and the library's versions");
    app.require_subcommand(1);
    int result = velmario::exit_ok;
    velmario::add_demo_command(app, result);
    velmario::add_serial_commands(app, result);
    velmario::add_record_commands(app, result);
    velmario::add_text_commands(app, result);
    velmario::add_explain_command(app, result);

    if (refuse_unknown_command(app, argc, argv)) return velmario::exit_usage;
    velmar::trace_scope trace;
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        velmario::out(app.help());  // the help of the command named
        return velmario::finish_output(velmario::exit_ok, "the help text");
    } catch (const CLI::CallForAllHelp &) {
        velmario::out(app.help("", CLI::AppFormatMode::All));
        return velmario::finish_output(velmario::exit_ok, "the help text");
    } catch (const CLI::CallForVersion &e) {
        velmario::out_line(e.what());
        return velmario::finish_output(velmario::exit_ok, "the version text");
    } catch (const CLI::ParseError &e) {
        result = app.exit(e) == 0 ? velmario::exit_ok : velmario::exit_usage;
    }
    return velmario::finish_output(result, "the output");
}
