/* Writes a 4x3 grey PGM with one bright speck, removes it and checks the result. */
#include <specklecut.h>

#include <stdio.h>
#include <string.h>

/* The header's version is the package's (the pkg-config build passes none). */
#if defined(EXPECTED_MAJOR) && (SPECKLECUT_VERSION_MAJOR != EXPECTED_MAJOR || SPECKLECUT_VERSION_MINOR != EXPECTED_MINOR)
#error "specklecut.h does not carry the version of its package"
#endif

int main(int argc, char** argv)
{
    /* A 4 x 3 image row by row. The 200 at index 5 is row 1, column 1, a bright region of one
       pixel surrounded by 0. */
    static const unsigned char pixels[12] = {0, 0, 0, 0, 0, 200, 0, 0, 0, 0, 0, 0};
    char source[4096];
    char target[4096];
    unsigned char out[12];
    char header[32];
    FILE* f;
    int status;

    if (argc != 2) {
        fprintf(stderr, "usage: consumer FOLDER\n");
        return 2;
    }
    snprintf(source, sizeof source, "%s/speck.pgm", argv[1]);
    snprintf(target, sizeof target, "%s/clean.pgm", argv[1]);
    f = fopen(source, "wb");
    if (!f) {
        fprintf(stderr, "cannot write %s\n", source);
        return 2;
    }
    /* P5 is binary grey PGM: width 4, height 3, maximum value 255, then the 12 pixel bytes. */
    fputs("P5\n4 3\n255\n", f);
    fwrite(pixels, 1, sizeof pixels, f);
    fclose(f);

    /* Limit 1, polarity 1 and 8-connectivity: the lone 200 is a region of 1, within the limit, and
       becomes 0. */
    status = RemoveSmallRegion(source, target, 1, 1, 1);
    if (status != SPECKLECUT_OK) {
        fprintf(stderr, "RemoveSmallRegion returned %d\n", status);
        return 1;
    }
    f = fopen(target, "rb");
    /* The three fgets calls consume the P5 line, the size line and the maximum line, so each must
       be written on a line of its own. The 12 bytes after them must all be 0. */
    if (!f || !fgets(header, sizeof header, f) || strcmp(header, "P5\n") != 0 || !fgets(header, sizeof header, f) ||
        !fgets(header, sizeof header, f) || fread(out, 1, sizeof out, f) != sizeof out) {
        fprintf(stderr, "%s is not the expected grey PGM\n", target);
        return 1;
    }
    fclose(f);
    for (int i = 0; i < 12; ++i) {
        if (out[i] != 0) {
            fprintf(stderr, "pixel %d of %s is %d, expected 0\n", i, target, out[i]);
            return 1;
        }
    }
    printf("ok\n");
    return 0;
}
