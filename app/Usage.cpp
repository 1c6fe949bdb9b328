/*
 * Holds the usage texts of the program and each subcommand, handed out by pointer. ProgramUsage
 * gives the general text; CommandUsage gives a subcommand's text, or nullptr for an unknown name.
 * Only the calibrate text is built at run time: one line per colour model from velvane::Models()
 * goes where its "%s" marker stands. That text is built once, on the first CommandUsage call, and
 * kept for the rest of the program; the other texts are returned exactly as written.
 */
#include "Commands.h"

#include "velvane/Calibrate.h"

#include <cstdio>
#include <string>

namespace {

// The general text gives the classic three-argument run, a synopsis per subcommand, the classic
// run's reference files and photograph formats, and the exit statuses. Its help line names the
// same five subcommands that CommandUsage recognises. Adjacent string literals are joined by the
// compiler into one array, so each line must carry its own "\n".
const char kProgramUsage[] =
    "Usage: velvane PHOTO CALIB_PHOTO OUT.txt\n"
    "       velvane calibrate [-q] [--model NAME] [--fit least-squares|ciede2000]\n"
    "                         [--preserve-white] [--chart CHART] [--reference SOURCE]\n"
    "                         [--reference-white WHITE] [--white WHITE]\n"
    "                         [--overlay OVERLAY.png] [--exhaustive-search]\n"
    "                         [--corners X1,Y1,...,X4,Y4 | --region X,Y,W,H] [--report REPORT.html]\n"
    "                         [--max-megapixels N] CALIB_PHOTO CALIBRATION.json\n"
    "       velvane convert [-q] [--format text|tiff|image] [--space SPACE] [--depth 8|16]\n"
    "                       [-o OUT | --output-dir DIR] [--max-megapixels N] CALIBRATION.json PHOTO...\n"
    "       velvane export [-q] [--icc OUT.icc [--icc-version 2|4]]\n"
    "                      [--cube OUT.cube [--cube-size N] [--space SPACE]] CALIBRATION.json\n"
    "       velvane measure [-q] [--mask MASK.png]... [--mask-dir DIR] [--labels]\n"
    "                       [--roi X,Y,W,H]... [--min-pixels N] [--overlay OUT.png]\n"
    "                       [-o OUT.csv | --json OUT.json] CALIBRATION.json PHOTO...\n"
    "       velvane report [-q] [-o REPORT.html] [--photo CALIB_PHOTO] [--pdf REPORT.pdf]\n"
    "                      [--thresholds FILE.csv] [--json VERDICTS.json] CALIBRATION.json\n"
    "       velvane help [calibrate|convert|export|measure|report]\n"
    "       velvane --version\n"
    "\n"
    "Calibrates the camera from CALIB_PHOTO, a photograph of a Macbeth ColorChecker\n"
    "chart, then writes the CIE L*a*b* of every pixel of PHOTO to OUT.txt: one line\n"
    "per image row, three values per pixel, separated by \", \".\n"
    "\n"
    "The reference data is read from the working directory: data\\CasmatchTmpl.jpg,\n"
    "data\\MacbethTmpl_korr_v2.jpg, Data\\MeasuredMacbethXYZ.csv,\n"
    "Data\\MonitorRGB4913DG.csv and Data\\MonitorXYZ4913N.csv.\n"
    "An existing OUT.txt is replaced only when the whole run succeeds.\n"
    "Photographs are read as PNG, JPEG, TIFF, BMP, WebP or PNM files of at most\n"
    "250 megapixels, turned as their EXIF orientation says: 8-bit, 16-bit (PNG,\n"
    "TIFF, PNM: a value v counts as v / 257) or 32-bit floating point (TIFF: v\n"
    "counts as v x 255); transparent pixels are refused.\n"
    "\n"
    "calibrate saves a calibration with its quality (CIEDE2000 per patch) once;\n"
    "convert applies it to any number of photographs (L*a*b* text or TIFF, or a\n"
    "colour-corrected image); export writes it as an ICC input profile or a 3D\n"
    "LUT for other tools; measure gives the colour statistics of regions of\n"
    "photographs. 'velvane help calibrate', 'velvane help convert',\n"
    "'velvane help export' and 'velvane help measure' tell more.\n"
    "\n"
    "Exit status: 0 all written, 1 the work failed (nothing of it written),\n"
    "2 usage error.\n";

// Holds exactly one "%s", on the line after "--model NAME"; CalibrateUsageText replaces it with
// the model table, so this array is never shown as it stands. The replacement uses find and
// substr, not printf, so no other "%" here is read as a conversion by that step. The --overlay
// description matches OverlayColour's bands (green up to 2, amber up to 5, red above) and
// DrawOverlay's grey flagged patches named clipped, crushed or covered.
const char kCalibrateUsage[] =
    "Usage: velvane calibrate [-q] [--model NAME] [--fit least-squares|ciede2000]\n"
    "                         [--preserve-white] [--chart CHART] [--reference SOURCE]\n"
    "                         [--reference-white WHITE] [--white WHITE]\n"
    "                         [--overlay OVERLAY.png] [--exhaustive-search]\n"
    "                         [--corners X1,Y1,...,X4,Y4 | --region X,Y,W,H] [--report REPORT.html]\n"
    "                         [--max-megapixels N] CALIB_PHOTO CALIBRATION.json\n"
    "\n"
    "Finds the chart in CALIB_PHOTO, measures its patches, fits the colour model\n"
    "and writes CALIBRATION.json: the model's coefficients, where the chart was\n"
    "found, and for every patch its measured colour, its reference and fitted\n"
    "L*a*b* and its colour differences (CIEDE2000 in-sample and leave-one-out,\n"
    "CIE76), with their mean, median, 90th percentile and maximum. Prints one\n"
    "summary line of the fit's quality and the model chosen. Reference data as\n"
    "for the classic run.\n"
    "\n"
    "A photograph whose measured patches are not a chart's (see the README's chart\n"
    "checks), with a patch outside the frame, or whose fit is singular, fails\n"
    "with exit status 1 and writes nothing. Patches the camera clipped (a channel\n"
    "at its highest level, or white and neutral 8 alike) or crushed are named,\n"
    "flagged in the file and left out of the fit; fewer than 4 neutrals left for\n"
    "the tone curves fail. A fit without one patch that fails leaves that patch\n"
    "without a leave-one-out figure (the reason in the file and on the summary\n"
    "line); the calibration is still written from the fit on all patches.\n"
    "\n"
    "Options:\n"
    "  --model NAME           the colour model (default auto):\n"
    "%s"
    "  --fit ciede2000        (default) the map of every model but classic, fitted by\n"
    "                         least squares, is refined to the lowest mean CIEDE2000\n"
    "                         over the patches (each leave-one-out fit repeats it)\n"
    "  --fit least-squares    least squares in X, Y, Z only\n"
    "  --preserve-white       the white patch maps exactly to its reference\n"
    "  --chart CHART          the chart photographed: classic (default: the 24-patch\n"
    "                         ColorChecker, also Passport, Mini, Nano), sg (the\n"
    "                         140-patch ColorChecker SG / Digital SG, 14 x 10), or a\n"
    "                         chart recognition file FILE.cht (its X/Y patch boxes:\n"
    "                         the largest regular grid among them is searched for,\n"
    "                         the other boxes placed by it; BOX_SHRINK, EXPECTED\n"
    "                         read). Another\n"
    "                         chart than classic is found by its grid of patches and\n"
    "                         the ranks of its colours; its neutrals (reference C*ab\n"
    "                         below 5, at least 4) give the tone curves; above 48\n"
    "                         usable patches the figures are 10-fold cross-validated\n"
    "                         instead of leave-one-out. The classic model and\n"
    "                         --corners are the classic chart's\n"
    "  --reference SOURCE     the patches' reference colours (default: the classic\n"
    "                         table Data\\MeasuredMacbethXYZ.csv, under the classic white):\n"
    "                           colorchecker-2005  the chart maker's values for charts made\n"
    "                                              before November 2014 (L*a*b* D50)\n"
    "                           colorchecker-2014  the values for charts made since\n"
    "                           FILE               a CGATS file (.cie, .txt, .ti3) with\n"
    "                                              SAMPLE_ID or SAMPLE_NAME (1 to 24, A1 to F4,\n"
    "                                              or patch names) and LAB_L LAB_A LAB_B or\n"
    "                                              XYZ_X XYZ_Y XYZ_Z, under D50 unless its\n"
    "                                              ILLUMINANT says D65; read once (a pipe\n"
    "                                              works), .INCLUDE refused; with\n"
    "                                              --chart, SAMPLE_ID or SAMPLE_NAME\n"
    "                                              name the chart's patches (A01 is A1)\n"
    "                           colorchecker-sg-2014  the SG's values for charts made\n"
    "                                              since November 2014 (the default of\n"
    "                                              --chart sg); a .cht's own EXPECTED\n"
    "                                              values need no --reference\n"
    "  --reference-white WHITE  the white of reference values whose file names no\n"
    "                         illuminant (one said only in its DESCRIPTOR): d50\n"
    "                         (the default), d65 or X,Y,Z\n"
    "  --white WHITE          the white of the L*a*b* output: classic (default,\n"
    "                         X 92.219 Y 100 Z 95.965), d50, d65, or X,Y,Z (the colour\n"
    "                         of a light); reference\n"
    "                         colours under another white are adapted (Bradford)\n"
    "  --overlay OVERLAY.png  also write the photograph with the chart outline, each\n"
    "                         patch's measuring window, index and CIEDE2000\n"
    "                         (green <= 2, amber <= 5, red > 5; a patch left out of\n"
    "                         the fit grey, named clipped, crushed or covered)\n"
    "  --report REPORT.html   also write the calibration report page (see 'velvane\n"
    "                         help report')\n"
    "  --exhaustive-search    score the chart template at every place of the photograph\n"
    "                         (the reference; the default search finds the same place\n"
    "                         from a reduced photograph, many times faster)\n"
    "  --corners X1,Y1,X2,Y2,X3,Y3,X4,Y4\n"
    "                         the centres of the four corner patches (dark skin,\n"
    "                         bluish green, black 2, white 9.5) in the photograph's\n"
    "                         pixels, in any order: no search, the patches are\n"
    "                         measured where the corners put them (the colours\n"
    "                         decide which corner is which)\n"
    "  --region X,Y,W,H       search for the chart only in this rectangle (left column,\n"
    "                         top row, width, height)\n"
    "  --max-megapixels N     refuse photographs of more than N megapixels, read from\n"
    "                         the file's header before decoding (default 250)\n"
    "  -q, --quiet            print nothing but errors\n";

// Returned unchanged by CommandUsage for "convert". Its synopsis matches the convert line of
// kProgramUsage option for option and in the same order. The text explains output names as the
// photograph's STEM with .txt, .tif or .png, and says when a pipe needs -o or --output-dir.
const char kConvertUsage[] =
    "Usage: velvane convert [-q] [--format text|tiff|image] [--space SPACE] [--depth 8|16]\n"
    "                       [-o OUT | --output-dir DIR] [--max-megapixels N] CALIBRATION.json PHOTO...\n"
    "\n"
    "Converts each PHOTO to CIE L*a*b*, or to a colour-corrected image, with a\n"
    "calibration saved by 'velvane calibrate'. No reference data is needed.\n"
    "\n"
    "Options:\n"
    "  --format text   (default) the classic run's text: one line per image row,\n"
    "                  byte for byte what the classic run writes\n"
    "  --format tiff   a 32-bit float TIFF, three samples per pixel: L*, a*, b*\n"
    "                  (without --format, an OUT ending in .tif or .tiff)\n"
    "  --format image  the photograph colour-corrected into --space, with the\n"
    "                  space's ICC profile embedded; PNG, TIFF or JPEG as OUT's\n"
    "                  extension says (.png, .tif/.tiff, .jpg/.jpeg); --output-dir,\n"
    "                  outputs beside the photographs and names without an\n"
    "                  extension (-o /dev/stdout) are PNG. Colours outside\n"
    "                  the space are clipped (the count is printed)\n"
    "  --space SPACE   srgb (default), display-p3, rec2020 or prophoto\n"
    "  --depth 8|16    bits per sample: 16 by default for PNG and TIFF, 8 for\n"
    "                  JPEG (which holds no more)\n"
    "  -o OUT          the output file (one PHOTO only); -o /dev/stdout writes\n"
    "                  to standard output, e.g. into a pipe. Its extension must\n"
    "                  suit the format: .tif/.tiff for tiff, not an image's for text\n"
    "  --output-dir DIR\n"
    "                  write DIR/STEM.txt, DIR/STEM.tif or DIR/STEM.png for each\n"
    "                  PHOTO, STEM being its file name without the extension\n"
    "  --max-megapixels N\n"
    "                  refuse photographs of more than N megapixels, read from\n"
    "                  the file's header before decoding (default 250)\n"
    "  -q, --quiet     print nothing but errors\n"
    "Without -o or --output-dir each output goes beside its photograph. A PHOTO\n"
    "may be a pipe (/dev/stdin), read once; it needs -o or --output-dir.\n"
    "On a terminal a progress text runs while each photograph converts;\n"
    "otherwise one line is printed per photograph when it is written.\n"
    "\n"
    "Each photograph gets its complete output or none (an earlier file of that\n"
    "name survives); one that fails is reported and the others are converted.\n"
    "Two photographs with the same STEM, or an output that is an input, are\n"
    "refused before anything is written. Exit status 1 if any photograph failed.\n";

// Returned unchanged for "measure". Besides the options, it states how region ids are numbered:
// regions of the masks in the order a row scan meets them, then each --roi. It also says that a
// failing photograph is reported while the others are still measured.
const char kMeasureUsage[] =
    "Usage: velvane measure [-q] [--mask MASK.png]... [--mask-dir DIR] [--labels]\n"
    "                       [--roi X,Y,W,H]... [--min-pixels N] [--overlay OUT.png]\n"
    "                       [-o OUT.csv | --json OUT.json] [--max-megapixels N]\n"
    "                       CALIBRATION.json PHOTO...\n"
    "\n"
    "Measures the colour of regions of each PHOTO with a calibration saved by\n"
    "'velvane calibrate': one CSV row per photograph and region, with the\n"
    "region's size, place, L*a*b* mean, standard deviation, median, 5th and 95th\n"
    "percentiles, the mean as X, Y, Z and sRGB, the share of clipped pixels,\n"
    "the share outside the chart's range and the calibration's expected error.\n"
    "\n"
    "Options:\n"
    "  --mask MASK.png  a grey image of the photograph's size: each 8-connected\n"
    "                   group of non-zero pixels (touching by an edge or a\n"
    "                   corner) is a region. May be given several times; each\n"
    "                   mask applies to every PHOTO\n"
    "  --mask-dir DIR   the mask of each PHOTO is DIR/STEM.png, STEM being the\n"
    "                   photograph's file name without its extension\n"
    "  --labels         the masks are label images (8 or 16 bits): each non-zero\n"
    "                   value is one region, whose id is the value\n"
    "  --roi X,Y,W,H    a rectangle: left column, top row (from 0), width,\n"
    "                   height. May be given several times\n"
    "  --min-pixels N   leave out mask regions of fewer than N pixels (default 1);\n"
    "                   how many were left out is said on standard error\n"
    "  --overlay OUT.png\n"
    "                   the photograph with each region's outline, id, mean colour\n"
    "                   and L*a*b* (one PHOTO only; outlines alone beyond 2000\n"
    "                   regions)\n"
    "  -o OUT.csv       write the table to OUT.csv (default: standard output)\n"
    "  --json OUT.json  write the same fields as JSON instead\n"
    "  --max-megapixels N\n"
    "                   refuse photographs of more than N megapixels (default 250)\n"
    "  -q, --quiet      print nothing but errors\n"
    "Region ids: 1, 2, ... for the regions of the first mask in the order a scan\n"
    "of the rows meets them, then those of the next mask, then each --roi; a\n"
    "label image's regions take its values (after the ids of the sources before\n"
    "it). A mask of another size than the photograph, an empty mask or an --roi\n"
    "outside the photograph fails that photograph: it is reported, the others\n"
    "are measured, and the exit status is 1. Outputs are written whole or not\n"
    "at all, and never over an input.\n";

// Returned unchanged for "export". In the synopsis each output form carries its own options after
// it (--icc-version after --icc; --cube-size and --space after --cube), and the text asks for at
// least one of the two forms.
const char kExportUsage[] =
    "Usage: velvane export [-q] [--icc OUT.icc [--icc-version 2|4]]\n"
    "                      [--cube OUT.cube [--cube-size N] [--space SPACE]] CALIBRATION.json\n"
    "\n"
    "Writes a calibration saved by 'velvane calibrate' in the forms other colour\n"
    "tools read (at least one of --icc and --cube; each file is written whole or\n"
    "not at all).\n"
    "\n"
    "Options:\n"
    "  --icc OUT.icc     an ICC input profile: the camera's 8-bit R, G, B to the\n"
    "                    PCS (L*a*b* D50), the calibration adapted from its white\n"
    "                    to D50 with Bradford; input curves and a 33-point colour\n"
    "                    table, made with Little CMS. Its description names the\n"
    "                    model and the calibration's CIEDE2000 figures\n"
    "  --icc-version 2|4 the ICC version (default 4; 2 for older software)\n"
    "  --cube OUT.cube   a 3D LUT: camera R, G, B (8-bit value / 255) to the\n"
    "                    encoded R, G, B of --space, R changing fastest; colours\n"
    "                    outside the space are clipped and counted\n"
    "  --cube-size N     points per axis, 2 to 129 (default 65)\n"
    "  --space SPACE     srgb (default), display-p3, rec2020 or prophoto\n"
    "  -q, --quiet       print nothing but errors\n"
    "\n"
    "Exit status: 0 all written, 1 a file could not be made or written,\n"
    "2 usage error.\n";

// Builds the calibrate text by rendering each model as one line and putting all the lines, in the
// order Models() gives them, where kCalibrateUsage has its "%s".
std::string CalibrateUsageText()
{
    std::string models;
    for (const velvane::ModelDescription& m : velvane::Models()) {
        // Each line goes through a 256-byte buffer; snprintf cuts a longer line at 255 characters,
        // which also drops its newline.
        char line[256];
        // The 27-space indent lines the model names up with the --reference sources. %-16s pads a
        // name on the right to 16 columns, e.g. a 7-letter name gets 9 spaces before the
        // separating space and the description. A name longer than 16 pushes its description right
        // and is never cut.
        std::snprintf(line, sizeof line, "                           %-16s %s\n", m.name.c_str(),
                      m.description.c_str());

        // Lines are appended in order, so the table reads in the order Models() gives.
        models += line;
    }
    // The usage text holds one %s: the models' lines go there.
    const std::string text = kCalibrateUsage;
    // Only the first "%s" is used; the text must contain one for the split below.
    const size_t at = text.find("%s");
    // at + 2 skips the two characters of the marker, so neither "%" nor "s" survives in the
    // result.
    return text.substr(0, at) + models + text.substr(at + 2);
}

}  // namespace

// Returns a pointer to a static array, valid for the whole run.
const char* ProgramUsage()
{
    return kProgramUsage;
}

// Returned unchanged for "report"; unlike the other texts, it is defined outside the anonymous
// namespace. Its options are those RunReport accepts: -o/--output, --photo, --pdf, --thresholds
// and --json from its value table, with -q left to CommonOption, whose common.quiet silences the
// summary line. The default page name and exit status 0 whether or not the calibration passes
// match RunReport.
const char kReportUsage[] =
    "Usage: velvane report [-q] [-o REPORT.html] [--photo CALIB_PHOTO] [--pdf REPORT.pdf]\n"
    "                      [--thresholds FILE.csv] [--json VERDICTS.json] CALIBRATION.json\n"
    "\n"
    "Writes one self-contained HTML page about a calibration (inline CSS and SVG,\n"
    "nothing fetched, readable printed): the model, reference and chart; the\n"
    "verdicts of the imaging guidelines (FADGI, Metamorfoze, ISO 19264-1) on its\n"
    "mean, maximum and 90th-percentile CIEDE2000, white balance, tone and noise;\n"
    "CIEDE2000 per patch, reference and fitted swatches, the a*b* plane, the tone\n"
    "curves, the neutral ladder and its noise. Prints the level reached per\n"
    "guideline. Exit status 0 whether the calibration passes or not.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE      the page (default: CALIBRATION with .html)\n"
    "  --photo CALIB_PHOTO    show the chart as found in the calibration photograph\n"
    "                         (default: the photograph the calibration names, when\n"
    "                         it is still there)\n"
    "  --pdf FILE             also print the page to PDF (needs a headless Chromium:\n"
    "                         Debian's chromium package)\n"
    "  --thresholds FILE.csv  the guidelines' table instead of the built-in one\n"
    "                         (guideline,edition,level,metric,<|<=,limit per line)\n"
    "  --json FILE            also write the verdicts as JSON (guideline, level,\n"
    "                         metric, value, threshold, pass), for a pipeline to gate on\n"
    "  -q, --quiet            print nothing but errors\n";

// Compares the name with the five subcommands in turn; any other name, including an empty one,
// gives nullptr, which a caller must check before printing.
const char* CommandUsage(const std::string& command)
{
    // A function-local static: the calibrate text is built on the first call, whichever command is
    // asked for, and its c_str() pointer stays valid afterwards.
    static const std::string calibrate = CalibrateUsageText();
    if (command == "calibrate") {
        return calibrate.c_str();
    }
    if (command == "convert") {
        return kConvertUsage;
    }
    if (command == "export") {
        return kExportUsage;
    }
    if (command == "measure") {
        return kMeasureUsage;
    }
    if (command == "report") {
        return kReportUsage;
    }
    // Unknown names, and names in another letter case, end here, since the comparisons are exact.
    return nullptr;
}
