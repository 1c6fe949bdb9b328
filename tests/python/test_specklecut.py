"""specklecut.remove_small_regions against libspecklecut's file function RemoveSmallRegion."""

import ctypes
import os

import cv2
import numpy as np
import pytest

import specklecut


@pytest.fixture(scope="module")
def file_function():
    path = os.environ.get("SPECKLECUT_LIBRARY")
    if not path:
        pytest.skip("SPECKLECUT_LIBRARY is not set (run through ctest)")
    lib = ctypes.CDLL(path)
    lib.RemoveSmallRegion.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_int, ctypes.c_int]
    lib.RemoveSmallRegion.restype = ctypes.c_int
    return lib.RemoveSmallRegion


@pytest.fixture(scope="module")
def speckled():
    """Blobs of every size, single pixels and grey levels around the threshold of 10."""
    rng = np.random.default_rng(3)
    noise = cv2.GaussianBlur(rng.random((240, 320)), (0, 0), 2.0)
    image = np.where(noise > np.quantile(noise, 0.6), 200, 0).astype(np.uint8)
    dots = rng.random(image.shape) < 0.01
    image[dots] = rng.choice([9, 10, 11, 255], dots.sum()).astype(np.uint8)
    return image


@pytest.mark.parametrize("limit,polarity,eight", [(20, 1, True), (20, 1, False), (60, 0, True), (5, 2, False),
                                                  (-1, 1, True), (0, 0, False)])
def test_in_memory_equals_the_file_function(file_function, speckled, tmp_path, limit, polarity, eight):
    source, target = tmp_path / "in.png", tmp_path / "out.png"
    cv2.imwrite(str(source), speckled)
    assert file_function(bytes(source), bytes(target), limit, polarity, int(eight)) == 0
    expected = cv2.imread(str(target), cv2.IMREAD_UNCHANGED)

    kept = speckled.copy()
    got = specklecut.remove_small_regions(kept, limit, polarity=polarity, eight_connected=eight)
    assert got.dtype == np.uint8 and np.array_equal(got, expected)
    assert np.array_equal(kept, speckled), "the input was changed"
    # In place, into another array, and from a crop of a larger array.
    assert specklecut.remove_small_regions(kept, limit, polarity=polarity, eight_connected=eight, out=kept) is kept
    assert np.array_equal(kept, expected)
    out = np.empty_like(speckled)
    specklecut.remove_small_regions(speckled, limit, polarity=polarity, eight_connected=eight, out=out)
    assert np.array_equal(out, expected)
    framed = np.zeros((speckled.shape[0], speckled.shape[1] + 7), np.uint8)
    framed[:, 3:-4] = speckled
    assert np.array_equal(specklecut.remove_small_regions(framed[:, 3:-4], limit, polarity=polarity,
                                                          eight_connected=eight), expected)


@pytest.mark.parametrize("array,out,error,words", [
    (np.zeros((4, 4), np.float32), None, TypeError, "uint8"),
    ([[0, 1], [1, 0]], None, TypeError, "numpy.ndarray"),
    (np.zeros((4, 4, 3), np.uint8), None, ValueError, "(height, width)"),
    (np.zeros((4, 8), np.uint8)[:, ::2], None, ValueError, "C-contiguous"),
    (np.zeros((4, 4), np.uint8), np.zeros((4, 5), np.uint8), ValueError, "shape"),
    (np.zeros((4, 4), np.uint8), np.zeros((4, 4), np.int8), TypeError, "uint8"),
], ids=["float32", "list", "3-D", "every other column", "out of another shape", "out of int8"])
def test_bad_inputs_raise_naming_what_was_expected(array, out, error, words):
    with pytest.raises(error, match=words.replace("(", r"\(").replace(")", r"\)")):
        specklecut.remove_small_regions(array, 5, out=out)


def test_overlapping_out_is_refused():
    image = np.zeros((6, 6), np.uint8)
    with pytest.raises(ValueError, match="share memory"):
        specklecut.remove_small_regions(image[:5], 3, out=image[1:])


@pytest.mark.parametrize("call,error,words", [
    (lambda a: specklecut.remove_small_regions(a, "5"), TypeError, "size_limit must be a whole number, not str"),
    (lambda a: specklecut.remove_small_regions(a, 5, eight_connected="yes"), TypeError,
     "eight_connected must be True or False, not str"),
    (lambda a: specklecut.remove_small_regions(a, 5, polarity=2 ** 40), ValueError, "polarity must be a whole number"),
    (lambda a: specklecut.remove_small_regions(a, 5, 1), TypeError,
     "remove_small_regions() takes 2 positional arguments (array, size_limit), not 3"),
    (lambda a: specklecut.remove_small_regions(a, 5, eight=True), TypeError,
     'remove_small_regions() has no argument "eight"'),
], ids=["limit of a text", "eight_connected of a text", "polarity beyond an int", "three positional", "unknown"])
def test_argument_errors_name_the_argument_not_the_array(call, error, words):
    with pytest.raises(error) as raised:
        call(np.full((300, 300), 7, np.uint8))
    assert words in str(raised.value) and "array(" not in str(raised.value)


def test_a_limit_beyond_an_int_fills_every_region():
    speckled = np.zeros((5, 5), np.uint8)
    speckled[2, 2] = 200
    assert not specklecut.remove_small_regions(speckled, 2 ** 40).any()
