#!/usr/bin/python3
"""Convert (and measure) a folder of photographs with one calibration, on a Dask cluster.

Each photograph is an independent task: read it, convert it to float32 L*a*b* (saved as
OUTPUT_DIR/STEM.npy) and, when a mask folder is given, measure the regions of MASK_DIR/STEM.png.
The calibration is sent to the workers once (scattered with broadcast=True); a task then
carries only a path. Without --scheduler a LocalCluster on this machine runs the tasks; with
--scheduler tcp://HOST:8786 the same code runs on a cluster of many machines, which then need
the photographs and the output folder at the same paths (a shared file system) and the velvane
module installed.

    examples/dask_batch.py --calibration out/calibration.json --output-dir out/lab \\
        --masks out/masks --csv out/regions.csv samples/photo.png samples/calibration.jpg
    examples/dask_batch.py --scheduler tcp://SCHEDULER:8786 ... /shared/shots

From Python: run(paths, calibration, output_dir, masks=None, client=None) returns one summary
per photograph (with the region rows when masks are given).
"""

import argparse
import csv
import os
import pathlib
import sys

import cv2
import numpy as np

import velvane

PHOTO_SUFFIXES = {".jpg", ".jpeg", ".png", ".tif", ".tiff"}


def read_photo(path):
    """B, G, R of 8 or 16 bits as the file holds them (EXIF orientation applied), like velvane reads it."""
    image = cv2.imread(str(path), cv2.IMREAD_COLOR | cv2.IMREAD_ANYDEPTH)
    if image is None:
        raise OSError(f"can't read the photograph {path}")
    return image


def process(path, calibration, output_dir, masks=None):
    """One photograph: its L*a*b* to OUTPUT_DIR/STEM.npy, and the statistics of its mask's regions.
    Runs on a worker; `calibration` is the broadcast copy."""
    path = pathlib.Path(path)
    image = read_photo(path)
    lab = calibration.convert(image)
    target = pathlib.Path(output_dir) / (path.stem + ".npy")
    temporary = target.with_name("." + target.name + ".part")
    with open(temporary, "wb") as f:
        np.save(f, lab)
    os.replace(temporary, target)  # whole or not at all
    summary = {"photo": str(path), "output": str(target), "height": lab.shape[0], "width": lab.shape[1],
               "L_mean": float(lab[..., 0].mean(dtype=np.float64))}
    if masks is not None:
        mask = cv2.imread(str(pathlib.Path(masks) / (path.stem + ".png")), cv2.IMREAD_UNCHANGED)
        if mask is None:
            raise OSError(f"can't read the mask of {path}")
        summary["regions"] = [{"photo": str(path), **row} for row in calibration.measure(image, mask)]
    return summary


def run(paths, calibration, output_dir, masks=None, client=None):
    """Maps `process` over `paths` on `client` (a new LocalCluster when None); results in input order."""
    import cloudpickle
    from dask.distributed import Client, LocalCluster

    # The workers need not find this file: `process` travels with the tasks.
    if __name__ != "__main__":
        cloudpickle.register_pickle_by_value(sys.modules[__name__])
    pathlib.Path(output_dir).mkdir(parents=True, exist_ok=True)
    own = client is None
    if own:
        # One single-threaded worker process per core: photographs are decoded and converted side by
        # side, and each conversion keeps to its core (OMP_NUM_THREADS=1) instead of competing.
        cluster = LocalCluster(n_workers=os.cpu_count() or 1, threads_per_worker=1, processes=True,
                               env={"OMP_NUM_THREADS": "1"}, dashboard_address=None)
        client = Client(cluster)
    try:
        shared = client.scatter(calibration, broadcast=True)
        futures = client.map(process, [str(p) for p in paths], calibration=shared, output_dir=str(output_dir),
                             masks=None if masks is None else str(masks), pure=False)
        return client.gather(futures)
    finally:
        if own:
            client.close()
            cluster.close()


def photographs(arguments):
    """The photographs named, and those of the folders named."""
    for name in arguments:
        p = pathlib.Path(name)
        if p.is_dir():
            yield from sorted(q for q in p.iterdir() if q.suffix.lower() in PHOTO_SUFFIXES)
        else:
            yield p


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--calibration", required=True, help="a calibration file (velvane calibrate)")
    parser.add_argument("--output-dir", required=True, help="where STEM.npy (float32 L*a*b*) goes")
    parser.add_argument("--masks", help="a folder of masks, MASKS/STEM.png per photograph")
    parser.add_argument("--csv", help="the region statistics of every photograph (with --masks)")
    parser.add_argument("--scheduler", help="address of a Dask scheduler (default: a LocalCluster here)")
    parser.add_argument("photos", nargs="+", help="photographs, or folders of them")
    args = parser.parse_args(argv)

    calibration = velvane.Calibration.from_json(pathlib.Path(args.calibration))
    client = None
    if args.scheduler:
        from dask.distributed import Client
        client = Client(args.scheduler)
    try:
        results = run(list(photographs(args.photos)), calibration, args.output_dir, args.masks, client)
    finally:
        if client is not None:
            client.close()
    for r in results:
        print(f"{r['photo']} -> {r['output']}: {r['width']} x {r['height']}, mean L* {r['L_mean']:.2f}")
    if args.csv and args.masks:
        rows = [row for r in results for row in r["regions"]]
        with open(args.csv, "w", newline="") as f:
            writer = csv.DictWriter(f, fieldnames=list(rows[0]) if rows else ["photo"])
            writer.writeheader()
            writer.writerows(rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
