"""The velvane module against the velvane program: conversion, the calibration file, region statistics,
and the refusal of inputs that are not what a call expects."""

import csv
import pathlib
import pickle

import cv2
import numpy as np
import pytest
import tifffile

import velvane
from conftest import SAMPLES, SOURCE, run_program, working_directory


def same_bits(a, b):
    return a.shape == b.shape and a.dtype == b.dtype and np.array_equal(a.view(np.uint8), b.view(np.uint8))


@pytest.mark.parametrize("deep", [False, True], ids=["8-bit", "16-bit"])
def test_conversion_equals_the_programs_float_tiff(program, calibration, calibration_file, photo, photo16,
                                                   tmp_path, deep):
    image = photo16 if deep else photo
    source = tmp_path / "photo.png"
    cv2.imwrite(str(source), image)
    run_program(program, "convert", "-q", "--format", "tiff", "-o", tmp_path / "lab.tif", calibration_file, source)
    expected = tifffile.imread(tmp_path / "lab.tif")

    lab = calibration.convert(image)
    assert lab.dtype == np.float32 and lab.shape == image.shape
    assert same_bits(lab, expected)
    # Into a given array, from R, G, B, and from a crop of a larger array (rows apart in memory).
    out = np.full(image.shape, np.nan, np.float32)
    assert calibration.convert(image, out=out) is out and same_bits(out, expected)
    assert same_bits(calibration.convert(np.ascontiguousarray(image[..., ::-1]), order="rgb"), expected)
    wide = np.zeros((image.shape[0], image.shape[1] + 5, 3), image.dtype)
    wide[:, 2:-3] = image
    assert same_bits(calibration.convert(wide[:, 2:-3]), expected)


@pytest.mark.parametrize("space,depth,suffix", [("srgb", 16, ".png"), ("prophoto", 8, ".png")])
def test_output_space_equals_the_programs_corrected_image(program, calibration, calibration_file, photo, tmp_path,
                                                          space, depth, suffix):
    target = tmp_path / ("corrected" + suffix)
    run_program(program, "convert", "-q", "--format", "image", "--space", space, "--depth", depth, "-o", target,
                calibration_file, SAMPLES / "photo.png")
    expected = cv2.imread(str(target), cv2.IMREAD_UNCHANGED)  # B, G, R like the input
    corrected = calibration.convert(photo, space=space, depth=depth)
    assert same_bits(corrected, expected)
    rgb = calibration.convert(np.ascontiguousarray(photo[..., ::-1]), space=space, depth=depth, order="rgb")
    assert same_bits(rgb, np.ascontiguousarray(expected[..., ::-1]))


def test_calibration_file_round_trip(calibration, calibration_file, photo):
    text = calibration.to_json()
    for source in (text, text.encode(), str(calibration_file), calibration_file,
                   pickle.loads(pickle.dumps(calibration)).to_json()):
        again = velvane.Calibration.from_json(source)
        assert again.to_json() == text
        assert same_bits(again.convert(photo), calibration.convert(photo))
    assert calibration.model == "auto" and calibration.calibration_photo == "calibration.jpg"
    assert [p.index for p in calibration.patches] == list(range(24))
    assert calibration.convert(np.zeros((0, 5, 3), np.uint8)).shape == (0, 5, 3)  # no pixel, no layout
    summary = calibration.summary
    assert summary["delta_e00"].max == max(p.delta_e00 for p in calibration.patches)
    assert summary["delta_e00_leave_one_out"].mean > summary["delta_e00"].mean > 0


@pytest.mark.parametrize("options,keywords", [
    ((), {}),
    (("--model", "classic", "--white", "d50", "--reference", "colorchecker-2014"),
     {"model": "classic", "white": "d50", "reference": "colorchecker-2014"}),
    (("--model", "root-polynomial", "--white", "95,100,108", "--fit", "least-squares", "--preserve-white"),
     {"model": "root-polynomial", "white": [95, 100, 108], "refine": False, "preserve_white": True}),
], ids=["default", "classic d50 2014", "root-polynomial"])
def test_calibrate_writes_the_programs_file(program, tmp_path, options, keywords):
    run_program(program, "calibrate", "-q", *options, "calibration.jpg", tmp_path / "cal.json", cwd=SAMPLES)
    chart = cv2.imread(str(SAMPLES / "calibration.jpg"))
    with working_directory(SAMPLES):
        calibration = velvane.calibrate(np.ascontiguousarray(chart[..., ::-1]), order="rgb", name="calibration.jpg",
                                        **keywords)
    assert calibration.to_json() == (tmp_path / "cal.json").read_text()


@pytest.mark.parametrize("labels", [False, True], ids=["mask", "label image"])
def test_measure_equals_the_programs_table(program, calibration, calibration_file, photo, tmp_path, labels):
    mask = np.zeros(photo.shape[:2], np.uint16 if labels else np.uint8)
    mask[100:180, 200:330] = 9 if labels else 255
    mask[300:305, 50:52] = 3 if labels else 1
    mask[400:410, 500:520] = 9 if labels else 1  # with labels, a second piece of region 9
    cv2.imwrite(str(tmp_path / "mask.png"), mask)
    run_program(program, "measure", "-q", *(["--labels"] if labels else []), "--mask", tmp_path / "mask.png",
                "--roi", "40,450,60,15", "-o", tmp_path / "m.csv", calibration_file, SAMPLES / "photo.png")
    with open(tmp_path / "m.csv", newline="") as f:
        expected = list(csv.DictReader(f))

    rows = calibration.measure(photo, mask, labels=labels, rois=[(40, 450, 60, 15)])
    assert [row["region"] for row in rows] == ([3, 9, 10] if labels else [1, 2, 3, 4])
    assert len(rows) == len(expected)
    for row, want in zip(rows, expected):
        assert list(row) == [k for k in want if k != "photo"]
        for key, value in row.items():
            assert value == type(value)(float(want[key])), key


def test_threads_share_a_calibration(calibration_file, photo, photo16):
    """Calls release the GIL and prepare their conversions on first use: threads that start together on a
    fresh calibration get what one thread gets."""
    import concurrent.futures

    calls = [(photo, None), (photo16, None), (photo, "srgb"), (photo16, "rec2020"), (photo, "srgb")] * 2
    one = velvane.Calibration.from_json(calibration_file)
    expected = [one.convert(image, space=space) for image, space in calls]
    shared = velvane.Calibration.from_json(calibration_file)
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        got = list(pool.map(lambda call: shared.convert(call[0], space=call[1]), calls))
    assert all(same_bits(g, e) for g, e in zip(got, expected))


def read_only(array):
    array.flags.writeable = False
    return array


def with_value(photo, value):
    """The photograph as float32 (0 to 1) with one sample replaced by `value`."""
    image = photo.astype(np.float32) / 255
    image[3, 4, 1] = value
    return image


def failing_calibration_file(tmp_path):
    path = tmp_path / "not-a-calibration.json"
    path.write_text('{"format": "velvane-calibration", "version": 1}')
    return path


BAD_INPUTS = [
    # (what, call, exception, words of the message)
    ("a list", lambda c, p, d: c.convert(p.tolist()), TypeError, "numpy.ndarray"),
    ("float64", lambda c, p, d: c.convert(p.astype(np.float64)), TypeError, "uint8, uint16 or float32"),
    ("int16", lambda c, p, d: c.convert(p.astype(np.int16)), TypeError, "uint8, uint16 or float32"),
    ("byte-swapped uint16", lambda c, p, d: c.convert(p.astype(">u2")), TypeError, "native byte order"),
    ("2-D", lambda c, p, d: c.convert(p[..., 0].copy()), ValueError, "(height, width, 3)"),
    ("4 channels", lambda c, p, d: c.convert(np.dstack([p, p[..., :1]])), ValueError, "3 channels"),
    ("1 channel", lambda c, p, d: c.convert(p[..., :1].copy()), ValueError, "3 channels"),
    ("every other column", lambda c, p, d: c.convert(p[:, ::2]), ValueError, "C-contiguous"),
    ("channels reversed by a view", lambda c, p, d: c.convert(p[..., ::-1]), ValueError, "ascontiguousarray"),
    ("Fortran order", lambda c, p, d: c.convert(np.asfortranarray(p)), ValueError, "C-contiguous"),
    ("rows upside down", lambda c, p, d: c.convert(p[::-1]), ValueError, "C-contiguous"),
    ("out of float64", lambda c, p, d: c.convert(p, out=np.zeros(p.shape)), TypeError, "float32"),
    ("out of another size", lambda c, p, d: c.convert(p, out=np.zeros((2, 2, 3), np.float32)), ValueError, "height"),
    ("out read-only", lambda c, p, d: c.convert(p, out=read_only(np.zeros(p.shape, np.float32))), ValueError,
     "writeable"),
    ("unknown order", lambda c, p, d: c.convert(p, order="grb"), ValueError, '"bgr"'),
    ("unknown space", lambda c, p, d: c.convert(p, space="adobe"), ValueError, "srgb, display-p3"),
    ("depth 12", lambda c, p, d: c.convert(p, space="srgb", depth=12), ValueError, "8 or 16"),
    ("mask of another size", lambda c, p, d: c.measure(p, np.ones((4, 4), np.uint8)), ValueError, "height and width"),
    ("mask of float32", lambda c, p, d: c.measure(p, np.ones(p.shape[:2], np.float32)), TypeError, "uint8 or uint16"),
    ("roi outside", lambda c, p, d: c.measure(p, rois=[(630, 470, 20, 20)]), ValueError, "inside"),
    ("no chart", lambda c, p, d: velvane.calibrate(p, name="photo.png"), velvane.CalibrationError, "photo.png"),
    ("white of two numbers", lambda c, p, d: velvane.calibrate(p, white=(95, 100)), ValueError, "three numbers"),
    ("white of words", lambda c, p, d: velvane.calibrate(p, white=["a", "b", "c"]), TypeError, "three numbers"),
    ("unknown white", lambda c, p, d: velvane.calibrate(p, white="d60"), ValueError, "white: "),
    ("unknown model", lambda c, p, d: velvane.calibrate(p, model="best"), velvane.CalibrationError, "best"),
    # The model table's rules, as the command line has them.
    ("classic with a preserved white", lambda c, p, d: velvane.calibrate(p, model="classic", preserve_white=True),
     velvane.CalibrationError, "the classic model is fitted by least squares as it is"),
    ("unknown reference", lambda c, p, d: velvane.calibrate(p, reference="chart-1999"), velvane.CalibrationError,
     "chart-1999"),
    ("calibration text that is none", lambda c, p, d: velvane.Calibration.from_json("{}"), ValueError, "field"),
    ("calibration file that is none", lambda c, p, d: velvane.Calibration.from_json(
        failing_calibration_file(d)), ValueError, "not-a-calibration.json"),
    ("missing calibration file", lambda c, p, d: velvane.Calibration.from_json("missing.json"), FileNotFoundError,
     "missing.json"),
    ("calibration from a number", lambda c, p, d: velvane.Calibration.from_json(42), TypeError, "path"),
    # No object without its value: a pickle's NEWOBJ and __new__ are refused.
    ("crafted pickle", lambda c, p, d: pickle.loads(b"\x80\x02cvelvane\nCalibration\nq\x00)\x81q\x01."),
     TypeError, "velvane.Calibration objects are made by velvane.calibrate and Calibration.from_json"),
    ("Calibration.__new__", lambda c, p, d: velvane.Calibration.__new__(velvane.Calibration), TypeError,
     "not by __new__"),
    ("Patch.__new__", lambda c, p, d: velvane.Patch.__new__(velvane.Patch), TypeError, "not by __new__"),
    ("Summary.__new__", lambda c, p, d: velvane.Summary.__new__(velvane.Summary), TypeError, "not by __new__"),
    ("calibration text with a field twice", lambda c, p, d: velvane.Calibration.from_json(
        c.to_json().replace('"model": "auto"', '"model": "auto", "model": "classic"')), ValueError,
     'the field "model" is given twice'),
    ("calibration from /dev/zero", lambda c, p, d: velvane.Calibration.from_json("/dev/zero"), ValueError,
     "/dev/zero: larger than 16 MB"),
    # What the program refuses, refused here too.
    ("a NaN pixel", lambda c, p, d: c.convert(with_value(p, np.nan)), ValueError, "not finite numbers"),
    ("a NaN pixel into sRGB", lambda c, p, d: c.convert(with_value(p, np.nan), space="srgb"), ValueError,
     "not finite numbers"),
    ("an infinite pixel measured", lambda c, p, d: c.measure(with_value(p, np.inf), rois=[(0, 0, 9, 9)]),
     ValueError, "not finite numbers"),
    ("depth without space", lambda c, p, d: c.convert(p, depth=8), ValueError, "give space as well"),
    ("depth of a text", lambda c, p, d: c.convert(p, space="srgb", depth="8"), TypeError,
     "depth must be a whole number, not str"),
    ("an empty mask", lambda c, p, d: c.measure(p, np.zeros(p.shape[:2], np.uint8)), ValueError,
     "mask is empty: it has no non-zero pixel"),
    ("a mask of no pixel", lambda c, p, d: c.measure(p[:0, :0], np.zeros((0, 0), np.uint8)), ValueError,
     "mask is empty"),
    # Argument errors in our words, without the arguments' values (a whole photograph).
    ("order of a number", lambda c, p, d: c.convert(p, order=5), TypeError, "order must be a str, not int"),
    ("a misspelt keyword", lambda c, p, d: c.convert(p, spac="srgb"), TypeError,
     'convert() has no argument "spac" (it takes image, out, space, depth, order)'),
    ("a second positional argument", lambda c, p, d: c.convert(p, None), TypeError,
     "convert() takes 1 positional argument (image), not 2"),
    ("no image", lambda c, p, d: c.measure(), TypeError, 'measure() needs the argument "image"'),
    ("rois of a text", lambda c, p, d: c.measure(p, rois="abc"), TypeError,
     "rois must be a list of (x, y, width, height), not str"),
    ("a roi beyond any image", lambda c, p, d: c.measure(p, rois=[(2 ** 40, 0, 1, 1)]), ValueError,
     "does not lie inside"),
    ("min_pixels of a text", lambda c, p, d: c.measure(p, rois=[(0, 0, 2, 2)], min_pixels="x"), TypeError,
     "min_pixels must be a whole number, not str"),
    ("exhaustive_search of a text", lambda c, p, d: velvane.calibrate(p, exhaustive_search="yes"), TypeError,
     "exhaustive_search must be True or False, not str"),
    ("name of a number", lambda c, p, d: velvane.calibrate(p, name=5), TypeError, "name must be a str, not int"),
    ("a bytes reference path", lambda c, p, d: velvane.calibrate(p, reference=b"/nonexistent/ref.cie"),
     velvane.CalibrationError, "/nonexistent/ref.cie: no such file"),
    ("three corners", lambda c, p, d: velvane.calibrate(p, corners=[(1, 2), (3, 4), (5, 6)]), ValueError,
     "corners must be four (x, y) points"),
    ("corners as text", lambda c, p, d: velvane.calibrate(p, corners="1,2,3,4,5,6,7,8"), TypeError,
     "corners must be four (x, y) points"),
    ("a corner not finite", lambda c, p, d: velvane.calibrate(p, corners=[(1, 2), (3, 4), (5, 6), (7, np.nan)]),
     ValueError, "finite numbers"),
    ("a region of no width", lambda c, p, d: velvane.calibrate(p, region=(0, 0, 0, 5)), ValueError,
     "region must be (x, y, width, height)"),
    ("corners and region", lambda c, p, d: velvane.calibrate(p, corners=[(0, 0), (9, 0), (9, 9), (0, 9)],
                                                             region=(0, 0, 5, 5)), ValueError, "exclude each other"),
    ("a region beside the chart", lambda c, p, d: velvane.calibrate(p, region=(0, 0, 300, 300)),
     velvane.CalibrationError, "no chart found in the region given"),
    ("a report into a missing folder", lambda c, p, d: c.report(d / "missing" / "r.html"), ValueError,
     "Can't write the report"),
]


def test_corners_region_and_report(calibration, tmp_path):
    """The chart pointed out by hand measures what the search measured; the report page is written."""
    chart = cv2.imread(str(SAMPLES / "calibration.jpg"))
    with working_directory(SAMPLES):
        found = velvane.calibrate(chart, name="calibration.jpg")
        by_region = velvane.calibrate(chart, name="calibration.jpg", region=(300, 0, 1100, 1400))
        by_hand = velvane.calibrate(chart, name="calibration.jpg",
                                    corners=[(505, 1180), (1075, 230), (1075, 1180), (505, 230)])
    for other in (by_region, by_hand):
        for a, b in zip(found.patches, other.patches):
            assert np.allclose(a.bgr, b.bgr, atol=1.0)
            assert not b.occluded
    found.report(tmp_path / "r.html", photo=chart)
    page = (tmp_path / "r.html").read_text()
    assert "FADGI" in page and "data:image/png;base64," in page


@pytest.mark.parametrize("call,error,words", [b[1:] for b in BAD_INPUTS], ids=[b[0] for b in BAD_INPUTS])
def test_bad_inputs_raise_naming_what_was_expected(calibration, photo, tmp_path, call, error, words):
    with working_directory(SAMPLES):
        with pytest.raises(error) as raised:
            call(calibration, photo, tmp_path)
    assert words in str(raised.value)


def test_random_changes_to_a_calibration_file_are_read_or_refused(calibration, photo):
    """A few thousand random changes to a calibration's text (bytes flipped, dropped, doubled; numbers
    replaced): each is either refused with a ValueError or read as a calibration that converts, measures
    and pickles like any other. Nothing else, no crash."""
    import random
    import re

    text = calibration.to_json()
    numbers = [m.span() for m in re.finditer(r"-?[0-9][0-9.eE+-]*", text)]
    odd = ["-5", "1e308", "-1e308", "0", "1e-320", "nan", "NaN", "Infinity", "null", "true", '"x"', "[]", "{}",
           "123456789012345678901234567890", "-0", "2147483648", "-2147483649", "24", "-1"]
    rng = random.Random(30)
    tiny = np.ascontiguousarray(photo[:4, :4])
    read = 0
    for _ in range(3000):
        mutated = text
        for _ in range(rng.randint(1, 3)):
            kind = rng.randrange(4)
            if kind == 0:
                start, end = numbers[rng.randrange(len(numbers))]
                mutated = mutated[:start] + rng.choice(odd) + mutated[end:]
            else:
                at = rng.randrange(len(mutated))
                if kind == 1:
                    mutated = mutated[:at] + chr(rng.randrange(32, 127)) + mutated[at + 1:]
                elif kind == 2:
                    mutated = mutated[:at] + mutated[at + rng.randint(1, 40):]
                else:
                    mutated = mutated[:at] + mutated[at:at + rng.randint(1, 40)] + mutated[at:]
        try:
            c = velvane.Calibration.from_json(mutated if mutated.lstrip().startswith("{") else "{" + mutated)
        except ValueError as e:
            assert "\n" not in str(e)
            continue
        read += 1
        repr(c)
        assert c.convert(tiny).shape == tiny.shape
        c.measure(tiny, rois=[(0, 0, 2, 2)])
        assert pickle.loads(pickle.dumps(c)).to_json() == c.to_json()
        for patch in c.patches:
            assert patch.delta_e00 >= 0
    assert read > 0


def sg_chart_image():
    """A drawn ColorChecker SG: its 2014 L*a*b* values as sRGB squares on a dark card, on a grey table."""
    values = {}
    rows = (SOURCE.parent / "shared" / "reference" / "colorchecker-sg-2014-lab-d50.cie").read_text().splitlines()
    begin = rows.index("BEGIN_DATA")
    for row in rows[begin + 1:rows.index("END_DATA")]:
        label, *lab = row.split()
        values[label] = [float(v) for v in lab]
    image = np.full((560, 760, 3), 128, np.uint8)
    image[30:530, 30:730] = 25
    for label, lab in values.items():
        column, row = ord(label[0]) - ord("A"), int(label[1:]) - 1
        pixel = np.array([[[lab[0] * 255 / 100, lab[1] + 128, lab[2] + 128]]], np.float32).astype(np.uint8)
        bgr = cv2.cvtColor(pixel, cv2.COLOR_LAB2BGR)[0, 0]
        x, y = 60 + 48 * column, 60 + 48 * row
        image[y:y + 38, x:x + 38] = bgr
    return image


def test_calibrate_another_chart_as_the_program_does(program, tmp_path):
    image = sg_chart_image()
    cv2.imwrite(str(tmp_path / "sg.png"), image)
    run_program(program, "calibrate", "-q", "--chart", "sg", "sg.png", "cal.json", cwd=tmp_path)
    with pytest.warns(RuntimeWarning, match="crushed to the camera's lowest level"):  # sRGB's gamut clips
        calibration = velvane.calibrate(image, chart="sg", name="sg.png")
    assert (calibration.chart, calibration.validation, len(calibration.patches)) == (
        "sg", "10-fold cross-validation", 140)
    assert calibration.to_json() == (tmp_path / "cal.json").read_text()
    with pytest.raises(velvane.CalibrationError, match="nano: no such chart file"):
        velvane.calibrate(image, chart="nano")
    with pytest.raises(ValueError, match="reference_white must be"):
        velvane.calibrate(image, chart="sg", reference_white="classic")
