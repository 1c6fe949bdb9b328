/*
 * specklecut_clean: cleans a mask with libspecklecut, as a program of one's own
 * would call it.
 *
 *   specklecut_clean MASK.png CLEAN.png MAX_SPECKLE MAX_HOLE
 *
 * Removes the regions of non-zero pixels (10 and above) of at most MAX_SPECKLE
 * pixels, then fills the holes (regions of pixels of 10 and below) of at most
 * MAX_HOLE pixels with 255; regions connect through edges and corners. Exit
 * status 0 when CLEAN.png is written, 1 when specklecut refused, 2 on a usage
 * error.
 */
#include <specklecut.h>

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

static int Count(const char* text, int* out)
{
    char* end = NULL;
    errno = 0;
    const long v = strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || v < 0 || v > INT_MAX) {
        return 0;
    }
    *out = (int)v;
    return 1;
}

int main(int argc, char** argv)
{
    int speckle = 0, hole = 0;
    if (argc != 5 || !Count(argv[3], &speckle) || !Count(argv[4], &hole)) {
        fprintf(stderr,
                "Usage: specklecut_clean MASK.png CLEAN.png MAX_SPECKLE MAX_HOLE\n"
                "  (MAX_SPECKLE, MAX_HOLE: region sizes in pixels, 0 to keep them all)\n");
        return 2;
    }
    /* Speckles: bright regions (polarity 1) filled with 0; then holes: dark
     * regions (polarity 0) of the cleaned mask filled with 255. */
    int status = RemoveSmallRegion(argv[1], argv[2], speckle, 1, 1);
    if (status == SPECKLECUT_OK) {
        status = RemoveSmallRegion(argv[2], argv[2], hole, 0, 1);
    }
    if (status != SPECKLECUT_OK) {
        fprintf(stderr, "specklecut_clean: RemoveSmallRegion(%s -> %s) failed with status %d.\n", argv[1], argv[2],
                status);
        return 1;
    }
    return 0;
}
