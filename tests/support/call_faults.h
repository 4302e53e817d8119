// Runs with a preloaded shim of tests/shims that fails one system call: the
// first call, then the second, ... until a run makes fewer calls than that.
// The shim marks a run in which it fired; what it fails and how it marks is
// the caller's (see preload() in world.h).
#ifndef HLV_TESTS_CALL_FAULTS_H
#define HLV_TESTS_CALL_FAULTS_H

#include <gtest/gtest.h>

#include <functional>
#include <string>

// Runs `run_failing_at(at)` for at = 1, 2, ... (each inside a trace of
// "`what` fails at call N") until a run in which the shim no longer fired
// (it ran out of calls): run_failing_at starts that run, judges it and
// returns whether the shim fired. Returns the number of that last run; the
// test fails when every run up to `calls_max` fired.
inline int fail_each_call_in_turn(const std::string& what, int calls_max,
                                  const std::function<bool(int at)>& run_failing_at)
{
    int at = 1;
    for (; at <= calls_max; at++) {
        SCOPED_TRACE(what + " fails at call " + std::to_string(at));
        if (!run_failing_at(at))
            break;
    }
    EXPECT_LE(at, calls_max) << "every run failed: the shim never ran out of calls";
    return at;
}

#endif
