// checked_environment.h -- a test program's one-time set-up, which ends the
// program when it fails, and leaves no write to a closed pipe able to end it.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

// After a failed global set-up GoogleTest skips every test, and CTest counts a
// skipped test as no failure: a suite that could not start would pass, having
// run nothing. So the program ends here instead, the failure printed above.
class CheckedEnvironment : public ::testing::Environment {
public:
    void SetUp() final
    {
        // A write to a helper program that has ended (a keyboard, say) then
        // fails with EPIPE, and the test says which helper is gone, where
        // SIGPIPE would end the program with no word. Children start with
        // every signal at its default. (Windows has no such signal.)
#ifdef SIGPIPE
        std::signal(SIGPIPE, SIG_IGN);
#endif
        set_up();
        if (::testing::Test::HasFailure()) {
            std::fprintf(stderr, "the test program's set-up failed: no test ran\n");
            std::exit(EXIT_FAILURE);
        }
    }

protected:
    virtual void set_up() = 0;
};
