"""Shared fixtures: the sample data, one calibration of the sample chart, and the velvane program and
libspecklecut of the build under test (paths from the environment that CTest sets)."""

import contextlib
import os
import pathlib
import subprocess

import cv2
import numpy as np
import pytest

import velvane

SOURCE = pathlib.Path(os.environ.get("VELVANE_SOURCE", pathlib.Path(__file__).resolve().parents[2]))
SAMPLES = SOURCE / "samples"


@contextlib.contextmanager
def working_directory(path):
    before = os.getcwd()
    os.chdir(path)
    try:
        yield
    finally:
        os.chdir(before)


@pytest.fixture(scope="session")
def program():
    path = os.environ.get("VELVANE_PROGRAM")
    if not path:
        pytest.skip("VELVANE_PROGRAM is not set (run through ctest)")
    return path


def run_program(program, *args, cwd=None):
    """Runs velvane with its console output kept off the test's console; fails with its standard error."""
    done = subprocess.run([program, *map(str, args)], cwd=cwd, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    assert done.returncode == 0, done.stderr


@pytest.fixture(scope="session")
def calibration():
    """The auto model of the sample chart photograph (reference data from samples/data)."""
    chart = cv2.imread(str(SAMPLES / "calibration.jpg"), cv2.IMREAD_COLOR)
    with working_directory(SAMPLES):
        return velvane.calibrate(chart, name="calibration.jpg")


@pytest.fixture(scope="session")
def calibration_file(calibration, tmp_path_factory):
    path = tmp_path_factory.mktemp("calibration") / "calibration.json"
    path.write_text(calibration.to_json())
    return path


@pytest.fixture(scope="session")
def photo():
    return cv2.imread(str(SAMPLES / "photo.png"), cv2.IMREAD_COLOR)


@pytest.fixture(scope="session")
def photo16(photo):
    """The sample photograph as 16 bits with noisy low bits, so that its colours hardly repeat."""
    noise = np.random.default_rng(7).integers(0, 257, photo.shape)
    return np.minimum(photo.astype(np.int64) * 257 + noise, 65535).astype(np.uint16)
