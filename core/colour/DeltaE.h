#pragma once

// Colour differences between two CIE L*a*b* colours (L*, a*, b* in that
// order, same white).

// CIE 1976: the Euclidean distance in L*a*b*.
double DeltaE76(const double lab1[3], const double lab2[3]);

// CIEDE2000 with the parametric factors kL = kC = kH = 1, as Sharma, Wu and
// Dalal (2005) state it (their test pairs are in the tests). Symmetric in
// its two colours.
double DeltaE00(const double lab1[3], const double lab2[3]);
