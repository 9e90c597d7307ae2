#pragma once
// The message a step fails with; a step that succeeds fails the test.
#include "Errors.h"

#include <QString>

#include <gtest/gtest.h>

template <typename Step>
QString FailureOf(Step&& step)
{
    try {
        step();
    } catch (const EZelkError& e) {
        return e.Message();
    }
    ADD_FAILURE() << "the step did not fail";
    return {};
}
