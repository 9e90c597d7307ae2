#pragma once
// The message a step fails with; a step that succeeds fails the test, and one that fails with
// another kind of exception than E lets it through to the test.
#include "Errors.h"

#include <QString>

#include <gtest/gtest.h>

template <typename E = EZelkError, typename Step>
QString FailureOf(Step&& step)
{
    try {
        step();
    } catch (const E& e) {
        return e.Message();
    }
    ADD_FAILURE() << "the step did not fail";
    return {};
}
