// The built velmario run as a child process of a test, with pipes on the
// streams the test reads, every wait bounded.  tool_process is the running
// tool; run_tool runs one command to its end and gives what it wrote.
//
//     velmar_test::outcome o = velmar_test::run_tool({"errors"});
//     EXPECT_EQ(o.status, 0) << o.err;
#ifndef VELMARIO_TEST_TOOL_PROCESS_H
#define VELMARIO_TEST_TOOL_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace velmar_test {

// What a run of the tool left.
struct outcome {
    int status = -1;  // exit status (128 + the signal that ended it); -1 when the tool had to be killed
    std::string out, err;
};

// How the tool is started: its environment, and where its standard output
// and standard error go when not to the test's pipes.
struct launch {
    std::vector<std::string> env;
    std::string stdout_path;  // a file (/dev/null, /dev/full) instead of a pipe
    int stderr_fd = -1;       // a descriptor of the test's instead of a pipe
    int stdout_fd = -1;       // the same for standard output
};

// The rest of how the child is set up, for the tests that need more.
struct tool_setup {
    bool input_pipe = true;             // false: standard input is the test's own
    bool merged = false;                // standard error into the pipe of standard output
    bool default_pipe_signal = true;    // false: SIGPIPE as the test has it (ignored)
    std::function<void()> before_exec;  // runs in the child just before the tool starts
};

// The tool running as a child process.  Its standard streams go into pipes
// of the test's, unless launch or tool_setup say otherwise; a tool still
// running when the object ends is killed.  From the first one on, the test
// program ignores SIGPIPE: a write to the standard input of a tool that
// ended fails with EPIPE instead of ending the test.
class tool_process {
public:
    using clock = std::chrono::steady_clock;

    explicit tool_process(const std::vector<std::string> &args, const launch &how = {},
                          const tool_setup &setup = {});
    ~tool_process();
    tool_process(const tool_process &) = delete;
    tool_process &operator=(const tool_process &) = delete;

    pid_t pid() const { return pid_; }

    // Gives bytes to the tool's standard input and ends it.
    void input(const std::string &bytes);
    // Gives bytes to the tool's standard input, reading what the tool writes
    // meanwhile so that neither side waits on a full pipe; for at most limit.
    void feed(const std::string &bytes, std::chrono::milliseconds limit = std::chrono::seconds(90));
    // Ends the tool's standard input.
    void end_input();

    // Reads what is ready on either stream, at most out_chunk bytes of
    // standard output; false once both ended or the deadline passed.
    bool pump(clock::time_point deadline, std::size_t out_chunk = 65536);
    // Reads what is ready on standard output (standard error with
    // from_err) by until; false when nothing came or the stream ended.
    bool read_some(bool from_err, clock::time_point until);
    // Stops reading standard output, as a reader that goes away.
    void close_out();
    bool reading() const { return from_out_ >= 0 || from_err_ >= 0; }
    // The next line of standard output, or "" when none comes within limit.
    std::string read_line(std::chrono::milliseconds limit = std::chrono::seconds(20));

    // Waits for the tool to end (it is killed with the object when it does
    // not within limit) and returns what it wrote; standard output from
    // where read_line stopped.  Standard input is ended first.
    outcome finish(std::chrono::milliseconds limit = std::chrono::seconds(90));

    // The exit status once the tool ended (128 + the signal that ended it),
    // else -1; it does not wait.
    int exit_status();
    // exit_status, asked until the tool ends or the deadline passes.
    int wait(clock::time_point deadline);
    void send_signal(int number);
    // The most memory the running tool has held so far, in KB (0 if unknown).
    long peak_memory_kb() const;

    std::string out, err;  // what the tool wrote to its two streams so far

private:
    static void drop(int &fd);

    pid_t pid_ = -1;
    int status_ = -1;
    int to_ = -1, from_out_ = -1, from_err_ = -1;
    std::size_t taken_ = 0;  // of out, by read_line
};

// One command run to its end: input given, both streams read (standard
// output up to lines_read lines when that is 0 or more, and then closed,
// as a reader that goes away closes it, | head -N), killed after limit.
struct run_options {
    std::string input;
    launch how;
    std::chrono::milliseconds limit = std::chrono::seconds(90);
    int lines_read = -1;
};
outcome run_tool(const std::vector<std::string> &args, const run_options &options = {});

// Text and file helpers the tool's tests share.
inline bool has(const std::string &text, const std::string &piece) {
    return text.find(piece) != std::string::npos;
}
inline std::string first_line(const std::string &text) { return text.substr(0, text.find('\n')); }
std::string read_file(const std::string &path);  // "" when it cannot be read
void write_file(const std::string &path, const std::string &bytes);

}  // namespace velmar_test

#endif
