#pragma once

#include "velvane/Status.h"

#include <gtest/gtest.h>

// A call's Status as an assertion: ASSERT_TRUE(Succeeded(velvane::Calibrate(...)))
// shows the failure's message.
inline ::testing::AssertionResult Succeeded(const velvane::Status& status)
{
    if (status) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << status.Message();
}
