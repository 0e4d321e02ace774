// The registry of child bodies and what the child object does the same way
// on every platform.
#include "child.h"

#include <cstdio>
#include <cstring>
#include <map>

namespace velmar_test {

namespace {

std::map<std::string, child_body::function> &bodies() {
    static std::map<std::string, child_body::function> registered;
    return registered;
}

constexpr char child_option[] = "--velmar-child=";

}  // namespace

child_body::child_body(const char *name, function run) : name_(name) {
    if (!bodies().emplace(name_, std::move(run)).second) {
        std::fprintf(stderr, "child body %s is defined twice\n", name);
        std::abort();
    }
}

int run_child_if_asked(int argc, char **argv) {
    if (argc < 2 || std::strncmp(argv[1], child_option, sizeof child_option - 1) != 0) return -1;
    auto body = bodies().find(argv[1] + sizeof child_option - 1);
    if (body == bodies().end()) {
        std::fprintf(stderr, "no child body %s\n", argv[1]);
        return 125;
    }
    return body->second(child_args(argv + 2, argv + argc));
}

std::string child_option_for(const child_body &body) { return child_option + body.name(); }

std::string child::read_line(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0 || !read_some(pending_, left)) return {};
    }
}

bool child::read_some(std::string &into, std::chrono::milliseconds timeout) {
    if (ended_ || from_ == -1) return false;
    char buffer[4096];
    long n = read_raw(buffer, sizeof buffer, timeout);
    if (n == 0) {
        ended_ = true;
        return false;
    }
    if (n > 0) into.append(buffer, static_cast<size_t>(n));
    return true;
}

}  // namespace velmar_test
