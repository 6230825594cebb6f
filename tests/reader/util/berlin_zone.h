#pragma once
// Room tests/reader/util/: helpers shared by the reader tests.
// Local times in the expectations are those of Central European time, whatever the
// caller's zone: every test program that includes this runs in Europe/Berlin.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace qvtest {

class PinnedZone : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }
};
inline const auto* const g_pinnedZone = ::testing::AddGlobalTestEnvironment(new PinnedZone);

}  // namespace qvtest
