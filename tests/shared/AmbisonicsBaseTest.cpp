#include "AmbisonicsBase.h"

#include <gtest/gtest.h>

TEST (AmbisonicsBase, FrontDirectionAtOrderOne)
{
    std::vector<float> gains;
    AmbisonicsBase::ambiChannelsSN3D (0.0f, 0.0f, 1, gains);
    ASSERT_EQ (gains.size(), 4u);
    EXPECT_FLOAT_EQ (gains[3], 1.0f);
}
