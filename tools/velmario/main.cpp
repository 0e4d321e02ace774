// velmario: looks at counter files, talks to record servers and shows the
// library's codes and time forms, all through libVelmarIO_v20's own calls.
#include <clocale>
#include <cstdio>

#include "tool.h"

int main(int argc, char **argv) {
    // The character set of the terminal, for Korean texts; LC_TIME stays "C",
    // so the library's time texts keep their standard day and AM/PM names.
    std::setlocale(LC_CTYPE, "");

    CLI::App app{"velmario - the VelmarIO tool: serial counter files, typed records over TCP,\n"
                 "hexadecimal text, time forms and the library's error codes."};
    app.require_subcommand(1);
    int result = velmario::exit_ok;
    velmario::add_demo_command(app, result);
    velmario::add_serial_commands(app, result);
    velmario::add_record_commands(app, result);
    velmario::add_text_commands(app, result);

    velmar::trace_scope trace;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        result = app.exit(e) == 0 ? velmario::exit_ok : velmario::exit_usage;
    }
    std::fflush(stdout);
    return result;
}
