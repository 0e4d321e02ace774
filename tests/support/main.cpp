// The test programs' main: a child body when the command line asks for
// one, else the tests.
#include <gtest/gtest.h>

#include "child.h"

namespace velmar_test {
// The platform's start-up for a test program (the socket layer on Windows);
// before anything else.
void prepare_process(int argc, char **argv);
// The platform's part of a test program's end, before it returns its status.
void finish_process();
}  // namespace velmar_test

int main(int argc, char **argv) {
    velmar_test::prepare_process(argc, argv);
    int child_status = velmar_test::run_child_if_asked(argc, argv);
    if (child_status >= 0) return child_status;
    ::testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    velmar_test::finish_process();
    return status;
}
