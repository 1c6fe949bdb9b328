"""examples/dask_batch.py on a LocalCluster gives the arrays and region rows of direct calls."""

import importlib.util
import sys

import cv2
import numpy as np

import velvane

from conftest import SOURCE


def load_example():
    found = importlib.util.spec_from_file_location("dask_batch", SOURCE / "examples" / "dask_batch.py")
    module = importlib.util.module_from_spec(found)
    sys.modules["dask_batch"] = module
    found.loader.exec_module(module)
    return module


def test_dask_example_converts_and_measures_like_direct_calls(calibration, photo, photo16, tmp_path):
    example = load_example()
    shots, masks, out = tmp_path / "shots", tmp_path / "masks", tmp_path / "lab"
    shots.mkdir()
    masks.mkdir()
    images = {"a": photo[:120, :160], "b": photo[200:, 300:], "c": photo16[50:170, 400:600],
              "d": cv2.rotate(photo, cv2.ROTATE_90_CLOCKWISE)[:90]}
    for stem, image in images.items():
        cv2.imwrite(str(shots / f"{stem}.png"), image)
        mask = np.zeros(image.shape[:2], np.uint8)
        mask[10:40, 20:60] = 255
        mask[-5:, -5:] = 7
        cv2.imwrite(str(masks / f"{stem}.png"), mask)

    results = example.run(sorted(shots.iterdir()), calibration, out, masks=masks)

    assert [r["photo"] for r in results] == [str(shots / f"{s}.png") for s in "abcd"]
    for stem, result in zip("abcd", results):
        image = np.ascontiguousarray(images[stem])
        assert np.array_equal(np.load(out / f"{stem}.npy"), calibration.convert(image))
        mask = cv2.imread(str(masks / f"{stem}.png"), cv2.IMREAD_UNCHANGED)
        direct = calibration.measure(image, mask)
        assert [{k: v for k, v in row.items() if k != "photo"} for row in result["regions"]] == direct
        assert len(direct) == 2


def test_dask_example_command_line_against_a_scheduler_address(calibration_file, photo, tmp_path, capsys):
    """The command line as on a multi-machine cluster: a scheduler reached by its address (here one on
    this machine's loopback), a folder of photographs, the region table as CSV."""
    from dask.distributed import LocalCluster

    example = load_example()
    (tmp_path / "shots").mkdir()
    (tmp_path / "masks").mkdir()
    for stem in ("x", "y"):
        cv2.imwrite(str(tmp_path / "shots" / f"{stem}.png"), photo[:64, :96])
        cv2.imwrite(str(tmp_path / "masks" / f"{stem}.png"), np.full((64, 96), 255, np.uint8))
    with LocalCluster(n_workers=2, threads_per_worker=1, host="127.0.0.1", dashboard_address=None) as cluster:
        assert example.main(["--scheduler", cluster.scheduler_address, "--calibration", str(calibration_file),
                             "--output-dir", str(tmp_path / "lab"), "--masks", str(tmp_path / "masks"),
                             "--csv", str(tmp_path / "regions.csv"), str(tmp_path / "shots")]) == 0
    expected = velvane.Calibration.from_json(calibration_file).convert(np.ascontiguousarray(photo[:64, :96]))
    for stem in ("x", "y"):
        assert np.array_equal(np.load(tmp_path / "lab" / f"{stem}.npy"), expected)
    lines = (tmp_path / "regions.csv").read_text().splitlines()
    assert len(lines) == 3 and lines[0].startswith("photo,region,pixels,")
    assert "x.png -> " in capsys.readouterr().out
