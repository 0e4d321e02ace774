// velmario record: the command line of listen and send.
#include <memory>
#include <string>

#include "record.h"

namespace velmario {

namespace {
// A host named on the command line: an empty one names nothing.
CLI::Validator not_empty(const std::string &what) {
    // The name is captured by value because the validator outlives this call. An empty answer
    // accepts the value, and any other text is the usage error.
    return CLI::Validator(
        [what](std::string &value) -> std::string {
            return value.empty() ? what + " is empty; give an address or a host name" : std::string();
        },
        "TEXT");
}

// --print-bytes: a count of bytes, or "all" (kept as -1).
CLI::Validator print_bytes_value() {
    // The range starts at 0, which leaves -1 free to stand for "all": payload_part and the
    // listener's record_line take a negative count as no limit.
    const CLI::Validator count = whole_number(0, static_cast<long long>(record_payload_limit));
    return CLI::Validator(
        [count](std::string &value) -> std::string {
            // The word is rewritten in place to a number the int option can parse, so this
            // validator has to be attached with transform; check would discard the change.
            if (value == "all") {
                value = "-1";
                return {};
            }
            std::string why = count(value);
            return why.empty() ? why : why + ", or all";
        },
        "N|all");
}
}  // namespace

// Builds the two subcommands and ties each to its run function. The callbacks run during the parse
// and store the exit status through the reference, so result must outlive the parse of app.
void add_record_commands(CLI::App &app, int &result) {
    CLI::App *record = app.add_subcommand("record", "Typed records over TCP (length, type byte, payload)");
    record->require_subcommand(1);

    // The options are bound to fields of this object by reference. The callback's copy of the
    // pointer keeps them alive after this function returns.
    auto l = std::make_shared<listen_options>();
    CLI::App *listen = record->add_subcommand(
        "listen",
        "Accept connections and print each record received; the first line names the address "
        "and port listened on (port 0: one the system picks)");
    listen->add_option("--host", l->host, "listen on this address only (default 0.0.0.0: every interface)")
        ->check(not_empty("--host"));
    // Port 0 is allowed here, since the listener reads back the port the system picked; send has
    // to name a real one and starts at 1.
    listen->add_option("--port", l->port, "TCP port")->required()->transform(whole_number(0, 65535));
    listen->add_flag("--echo", l->echo, "send each record back to its sender");
    // Starts at 1 because the server reads a count of 0 as no limit.
    listen->add_option("--count", l->count, "stop after this many records (default: serve until stopped)")
        ->transform(whole_number(1, 1000000000));
    // The same value also bounds how long the ending listener waits for standard output to take
    // its last lines.
    listen
        ->add_option("--timeout", l->timeout,
                     "seconds a connection has for each record, its wait included, and with --echo to take "
                     "some of each record sent back; a connection that misses one is dropped (default 60)")
        ->transform(whole_number(1, 86400));
    // The share of one address is connections - connections / 4: 12 of 16, but all 3 of 3. A low
    // limit of open descriptors may reduce the number further at the start.
    listen
        ->add_option("--connections", l->connections,
                     "serve at most this many connections at once, of one address at most three quarters; "
                     "others wait up to the time-out (default 16)")
        ->transform(whole_number(1, 1024));
    listen->add_flag(
        "--json", l->json,
        "one JSON object a line for each event: listening, connection, waiting, refused, record, "
        "closed, drop, error, unprinted");
    listen
        ->add_option(
            "--print-bytes", l->print_bytes,
            "print at most this many bytes of each payload, or all; the rest is counted (default 256)")
        ->transform(print_bytes_value());
    // run_listen takes the options by value, so what it lowers to fit the descriptor limit stays
    // in its own copy.
    listen->callback([l, &result] { result = run_listen(*l); });

    auto s = std::make_shared<send_options>();
    CLI::App *send = record->add_subcommand("send", "Send one record and print the reply");
    send->add_option("HOST", s->host, "server address or name")->required()->check(not_empty("HOST"));
    send->add_option("PORT", s->port, "server port")->required()->transform(whole_number(1, 65535));
    // The type travels as a single byte, hence the upper bound.
    send->add_option("--type", s->type, "record type, 0 to 255 (default 1)")->transform(whole_number(0, 255));
    CLI::Option_group *what = send->add_option_group("payload", "what the record carries (give one)");
    // Payloads given on the command line are checked as it is read: a
    // payload no receiver takes, or no hexadecimal text, is a usage error.
    const CLI::Validator payload_size(
        [](std::string &value) -> std::string {
            if (value.size() <= record_payload_limit) return {};
            return "the text holds more than " + std::to_string(record_payload_limit) +
                   " bytes, the most a record may carry (a receiver refuses more); nothing was sent";
        },
        "TEXT");
    const CLI::Validator payload_hex(
        [](std::string &value) -> std::string {
            // Digits are checked before the length, so that a stray character is named with its
            // place: "12g4" is refused for the g at offset 2. The text quoted back is cut to 40
            // characters.
            for (size_t i = 0; i < value.size(); ++i)
                if (!is_hex_digit(static_cast<unsigned char>(value[i])))
                    return "\"" + value.substr(0, 40) + (value.size() > 40 ? "..." : "") +
                           "\" is no hexadecimal text: " + shown_byte(static_cast<unsigned char>(value[i])) +
                           " at offset " + std::to_string(i) + " is no hexadecimal digit";
            if (value.size() % 2 != 0)
                return "a hexadecimal text needs two digits a byte; this one has " +
                       counted(static_cast<long long>(value.size()), "digit");
            // Two digits make a byte, so the limit is held against half the text's length.
            if (value.size() / 2 > record_payload_limit)
                return "the hexadecimal text holds more than " + std::to_string(record_payload_limit) +
                       " bytes, the most a record may carry (a receiver refuses more); nothing was sent";
            return {};
        },
        "HEX");
    what->add_option("--text", s->text, "the payload as text")->check(payload_size);
    what->add_option("--hex", s->hex, "the payload as hexadecimal text")->check(payload_hex);
    // No size check is possible before the file is read; load_payload stops just past the limit
    // and refuses it there, still before connecting.
    what->add_option("--file", s->file, "the payload is this file's content; - for standard input");
    // Exactly one of the three. load_payload tests text and hex and otherwise dereferences file
    // untested, so it relies on this.
    what->require_option(1);
    // Connection, sends and reply each get the full time, so a run may last longer than the number
    // given. It cannot be 0, which as a socket send time-out would mean no limit.
    send->add_option("--timeout", s->timeout,
                     "seconds to wait for the connection, for each send, and for the whole reply (default 5)")
        ->transform(whole_number(1, 3600));
    // The exit status then tells only that the record was sent and its line printed.
    send->add_flag("--no-reply", s->no_reply, "expect no reply: end once the record is sent");
    send->add_option("--print-bytes", s->print_bytes,
                     "print at most this many bytes of the reply, or all; the rest is counted (default 256)")
        ->transform(print_bytes_value());
    send->callback([s, &result] { result = run_send(*s); });
}

}  // namespace velmario
