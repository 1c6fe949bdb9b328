// velvane_threshold_mask: a mask of the pixels near one colour, to measure
// with `velvane measure --mask`.
//
//   velvane_threshold_mask PHOTO B,G,R TOLERANCE MASK.png
//
// A pixel whose B, G and R (8-bit) each lie within TOLERANCE of the given
// colour is 255 in the mask, every other pixel 0. The mask is as crude as a
// threshold is: clean it (tools/specklecut_clean.c) before measuring.

#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    int b = 0, g = 0, r = 0, tolerance = 0;
    char end = 0;
    if (argc != 5 || std::sscanf(argv[2], "%d,%d,%d%c", &b, &g, &r, &end) != 3 ||
        std::sscanf(argv[3], "%d%c", &tolerance, &end) != 1 || tolerance < 0) {
        std::fprintf(stderr, "Usage: velvane_threshold_mask PHOTO B,G,R TOLERANCE MASK.png\n");
        return 2;
    }
    const cv::Mat photo = cv::imread(argv[1], cv::IMREAD_COLOR);
    if (photo.empty()) {
        std::fprintf(stderr, "velvane_threshold_mask: can't read %s.\n", argv[1]);
        return 1;
    }
    cv::Mat mask;
    cv::inRange(photo, cv::Scalar(b - tolerance, g - tolerance, r - tolerance),
                cv::Scalar(b + tolerance, g + tolerance, r + tolerance), mask);
    if (!cv::imwrite(argv[4], mask)) {
        std::fprintf(stderr, "velvane_threshold_mask: can't write %s.\n", argv[4]);
        return 1;
    }
    return 0;
}
