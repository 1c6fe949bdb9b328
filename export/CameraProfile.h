#pragma once

#include "Adaptation.h"
#include "ColorModel.h"
#include "Processor.h"

// A colour model as an ICC input profile sees it: camera values through a
// per-channel shaper u = ((lin - lo) / (hi - lo))^(1/3), where lin is the
// tone curve's linear value and [lo, hi] its range over the camera values
// 0 to 255, then a colour table from the three u to L*a*b* D50. The cube
// root spreads the table's points evenly in lightness, where a table in the
// linear values would leave the dark colours with few points.
struct CameraProfileModel {
    explicit CameraProfileModel(const ColorModel& model);

    // Channel c's (0 B, 1 G, 2 R) shaper at camera value v (0 to 255).
    double Shaper(int c, double v) const;
    // L*, a*, b* against D50 at the shaper values u (B, G, R order).
    void LabAtShaped(const double u[3], double lab[3]) const;
    // L*, a*, b* against D50 of camera B, G, R (0-255 scale): the model's X,
    // Y, Z adapted with Bradford from its white to D50.
    void Lab(const double bgr[3], double lab[3]) const;

    ColorModel model;
    Pipeline toD50;  // the model's steps to L*a*b* D50
    double lo[3], hi[3];
};
