#pragma once

#include "ChartLayout.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// What a calibration is measured against: the X, Y, Z of the chart's
// patches (white Y = 100), the white they are relative to, and where they
// come from.
struct ChartReference {
    cv::Mat xyz;  // patches x 3 CV_64FC1 in the chart's patch order (24 for the classic chart)
    double white[3] = {};
    std::string source;  // the file as named, or the edition's name
    std::string sha256;  // of the file; empty for a built-in edition
};

// The built-in editions, by name: the ColorChecker Classic's and the SG's.
const std::vector<std::string>& ReferenceEditions();
// The chart an edition is of: "classic" or "sg"; empty for another name.
std::string EditionChart(const std::string& name);

// The classic edition called `name`; false when there is none.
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
// `statedWhite` (X, Y, Z; nullptr: none) is the white of values whose file
// names no illuminant (a D65 named only in the DESCRIPTOR); a file that
// names another one is refused.
bool ReadCgatsReference(const std::string& path, ChartReference& out, std::string& error,
                        const double* statedWhite = nullptr);

// The values of the patches of `layout`, in its patch order:
//  - LayoutReference: from a CGATS file whose SAMPLE_ID (or SAMPLE_NAME)
//    names each patch of the layout (ChartLayout::Find: A01 is A1), with
//    XYZ_X, XYZ_Y, XYZ_Z (Y up to 1 read as a fraction of 100) or LAB_L,
//    LAB_A, LAB_B, under D50 unless an ILLUMINANT property or
//    `statedWhite` says otherwise; rows that name no patch of the layout are
//    refused, as are a patch missing or given twice;
//  - LayoutEditionReference: a built-in edition of the layout's chart
//    (colorchecker-sg-2014 for `sg`);
//  - LayoutExpectedReference: the layout's own EXPECTED values (XYZ, or
//    L*a*b* under D50 or `statedWhite`).
// False with `error` (without the file's name) naming the row, the patch
// and the field at fault.
bool LayoutReference(const std::string& path, const ChartLayout& layout, const double* statedWhite,
                     ChartReference& out, std::string& error);
bool LayoutEditionReference(const std::string& name, const ChartLayout& layout, ChartReference& out,
                            std::string& error);
bool LayoutExpectedReference(const ChartLayout& layout, const double* statedWhite, ChartReference& out,
                             std::string& error);

// The patch colours under `white`: the reference's own when the whites are
// the same, else adapted with Bradford. `adaptation` gets "none" or
// "bradford".
cv::Mat AdaptedXYZ(const ChartReference& reference, const double white[3], std::string& adaptation);

// L*, a*, b* against `white` back to X, Y, Z: the inverse of XYZToLab.
void LabToXYZ(const double lab[3], const double white[3], double xyz[3]);
