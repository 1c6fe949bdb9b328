/* Compiled as C: the public header must work from C, and the call must link. */
#include "specklecut.h"

/* Declared before its definition so the C compiler sees a prototype for an external function that
   the header does not declare. */
int CallRemoveSmallRegionFromC(const char* source, const char* target, int sizeLimit, int polarity,
                               int eightConnected);

int CallRemoveSmallRegionFromC(const char* source, const char* target, int sizeLimit, int polarity,
                               int eightConnected)
{
    /* Forwards every argument unchanged and returns RemoveSmallRegion's status as it is. */
    return RemoveSmallRegion(source, target, sizeLimit, polarity, eightConnected);
}

int CallRemoveSmallRegionBufferFromC(const unsigned char* source, size_t sourceStride, unsigned char* target,
                                     size_t targetStride, int width, int height, int sizeLimit, int polarity,
                                     int eightConnected);

/* The buffer variant takes each image's row stride as size_t beside the width and height, and
   passes all nine arguments straight through. */
int CallRemoveSmallRegionBufferFromC(const unsigned char* source, size_t sourceStride, unsigned char* target,
                                     size_t targetStride, int width, int height, int sizeLimit, int polarity,
                                     int eightConnected)
{
    return RemoveSmallRegionBuffer(source, sourceStride, target, targetStride, width, height, sizeLimit, polarity,
                                   eightConnected);
}
