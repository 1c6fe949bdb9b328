#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// What a calibration is measured against: the X, Y, Z of the chart's 24
// patches (white Y = 100), the white they are relative to, and where they
// come from.
struct ChartReference {
    cv::Mat xyz;  // 24 x 3 CV_64FC1 in the chart's patch order
    double white[3] = {};
    std::string source;  // the file as named, or the edition's name
    std::string sha256;  // of the file; empty for a built-in edition
};

// The built-in editions of the ColorChecker Classic, by name.
const std::vector<std::string>& ReferenceEditions();

// The edition called `name`; false when there is none.
bool EditionReference(const std::string& name, ChartReference& out);

// Reads a CGATS measurement file of the chart (.cie, .txt, .ti3): the rows
// are matched to the patches by SAMPLE_ID, or by SAMPLE_NAME when the file
// has no SAMPLE_ID: 1 to 24 in the chart's order; A1 to F4 with the letter
// the column and the digit the row (the chart makers' files) or A1 to D6
// with the letter the row (ArgyllCMS's), leading zeros allowed; or the
// patch's name ("dark skin", any case). The colours are XYZ_X, XYZ_Y, XYZ_Z
// (Y up to 1 read as a fraction of 100) or else LAB_L, LAB_A, LAB_B, under
// D50 unless an ILLUMINANT or ILLUMINATION_NAME property says D65.
// False with `error` (without the file's name) naming the row, the patch
// and the field at fault: a patch missing or given twice, a value that is
// not a finite number or not a colour, a row that is no patch of the chart.
bool ReadCgatsReference(const std::string& path, ChartReference& out, std::string& error);

// The patch colours under `white`: the reference's own when the whites are
// the same, else adapted with Bradford. `adaptation` gets "none" or
// "bradford".
cv::Mat AdaptedXYZ(const ChartReference& reference, const double white[3], std::string& adaptation);

// L*, a*, b* against `white` back to X, Y, Z: the inverse of XYZToLab.
void LabToXYZ(const double lab[3], const double white[3], double xyz[3]);
