// The same job as `velvane PHOTO CALIB_PHOTO OUT.txt`, done with OpenCV
// contrib's colour-checker detector (cv::mcc::CCheckerDetector) and
// colour-correction model (cv::ccm::ColorCorrectionModel), for the speed
// comparison of scripts/bench.sh only: find the chart in the calibration
// photograph, fit the model to its 24 patches, convert every pixel of the
// photograph to CIE L*a*b* and write one text line per image row, values as
// a C++ stream writes them (6 significant digits), separated by ", ".
//
//   bench_peer_mcc PHOTO CALIB_PHOTO OUT.txt
//
// Prints the time of each phase on standard error.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/mcc.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_peer_mcc PHOTO CALIB_PHOTO OUT.txt\n");
        return 2;
    }
    auto start = std::chrono::steady_clock::now();
    const cv::Mat calib = cv::imread(argv[2], cv::IMREAD_COLOR);
    if (calib.empty()) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    const cv::Ptr<cv::mcc::CCheckerDetector> detector = cv::mcc::CCheckerDetector::create();
    if (!detector->process(calib, cv::mcc::MCC24, 1)) {
        std::fprintf(stderr, "no chart found in %s\n", argv[2]);
        return 1;
    }
    const cv::Ptr<cv::mcc::CChecker> checker = detector->getBestColorChecker();
    const cv::Mat charts = checker->getChartsRGB();
    cv::Mat patches = charts.col(1).clone().reshape(3, charts.rows / 3);
    patches /= 255.0;
    std::fprintf(stderr, "detection %.3f s\n", Seconds(start));

    start = std::chrono::steady_clock::now();
    cv::ccm::ColorCorrectionModel model(patches, cv::ccm::COLORCHECKER_Macbeth);
    model.run();
    std::fprintf(stderr, "fit %.3f s (loss %.3f)\n", Seconds(start), model.getLoss());

    start = std::chrono::steady_clock::now();
    const cv::Mat photo = cv::imread(argv[1], cv::IMREAD_COLOR);
    if (photo.empty()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    cv::Mat rgb;
    cv::cvtColor(photo, rgb, cv::COLOR_BGR2RGB);
    rgb.convertTo(rgb, CV_64F, 1.0 / 255.0);
    const cv::Mat corrected = model.infer(rgb);  // sRGB, gamma-encoded, in [0, 1]
    cv::Mat lab;
    corrected.convertTo(lab, CV_32F);
    cv::cvtColor(lab, lab, cv::COLOR_RGB2Lab);
    std::fprintf(stderr, "conversion %.3f s\n", Seconds(start));

    start = std::chrono::steady_clock::now();
    std::ofstream out(argv[3]);
    for (int y = 0; y < lab.rows; ++y) {
        const cv::Vec3f* row = lab.ptr<cv::Vec3f>(y);
        for (int x = 0; x < lab.cols; ++x) {
            for (int c = 0; c < 3; ++c) {
                out << static_cast<double>(row[x][c]);
                if (x != lab.cols - 1 || c != 2) {
                    out << ", ";
                }
            }
        }
        out << '\n';
    }
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[3]);
        return 1;
    }
    std::fprintf(stderr, "output %.3f s\n", Seconds(start));
    return 0;
}
