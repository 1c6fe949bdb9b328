#include "Lab.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string G6(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

}  // namespace

TEST(XYZToLab, WorkedExamples)
{
    struct Case {
        double x, y, z;
        const char *l, *a, *b;
    };
    const Case cases[] = {
        {92.219, 100.0, 95.965, "100", "0", "0"},
        {0.0, 0.0, 0.0, "0", "0", "0"},
        {46.1095, 50.0, 47.9825, "76.0693", "0", "0"},
        {50.0, 50.0, 50.0, "76.0693", "10.8615", "-2.19435"},
        {-1.0, -1.0, -1.0, "-9.03292", "-3.28515", "0.654833"},
    };
    for (const Case& c : cases) {
        const cv::Scalar lab = XYZToLab(cv::Scalar(c.x, c.y, c.z, 123.0));
        EXPECT_EQ(G6(lab[0]), c.l) << c.x << " " << c.y << " " << c.z;
        EXPECT_EQ(G6(lab[1]), c.a) << c.x << " " << c.y << " " << c.z;
        EXPECT_EQ(G6(lab[2]), c.b) << c.x << " " << c.y << " " << c.z;
    }
    // The white and black are exact, not merely rounded.
    EXPECT_EQ(XYZToLab(cv::Scalar(92.219, 100.0, 95.965))[0], 100.0);
    EXPECT_EQ(XYZToLab(cv::Scalar(0, 0, 0))[0], 0.0);
}

// Around the threshold 0.008856 the two branches meet: the function keeps
// rising, and the small step the classic constants leave stays small, so a
// swapped branch or constant shows.
TEST(LabF, RisesThroughTheThresholdWhereTheBranchesMeet)
{
    double previous = LabF(0.0);
    for (double t = 0.0; t <= 0.02; t += 1e-5) {
        const double f = LabF(t);
        EXPECT_GE(f, previous - 1e-5) << "t = " << t;
        previous = f;
    }
    EXPECT_NEAR(LabF(0.008856), LabF(0.0088561), 1e-4);
    EXPECT_NEAR(LabF(0.0), 16.0 / 116.0, 1e-15);
    EXPECT_NEAR(LabF(8.0), 2.0, 1e-15);
    EXPECT_NEAR(LabF(-0.01), 16.0 / 116.0 - 0.07787, 1e-12);  // below zero: the straight line, continued
}
