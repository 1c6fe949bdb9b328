#!/usr/bin/python3
"""Calibration.convert on a 24-megapixel array, against the same model written in numpy (one
vectorised expression per step) and against the library's own C++ benchmark of the same work
(bench_convert_image: Transform::ConvertImage through the public API).

Run by hand, from the repository root, after the normal build (scripts/build.sh build):

    bench/bench_python.py [--rounds 3] [--runs 3] [--numpy-runs 3] [--build build]

Prints the median of each and the ratios; the module and the C++ benchmark take turns (--rounds), and
each case's median is over all its runs. The photograph is samples/photo.png scaled to 6000 x 4000
(INTER_CUBIC, as bench_convert_image makes it), the calibration the auto model of
samples/calibration.jpg. The machine is shared: read medians, and run it when the load is low.
"""

import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]


def numpy_convert(calibration, image):
    """The calibration's model in numpy, one vectorised expression per step: camera values to the
    models' 0-255 scale, tone curves (clamped into their range, or continued beyond it), the map to
    X, Y, Z, then L*a*b*."""
    import numpy as np

    record = json.loads(calibration.to_json())
    coef = record["coefficients"]
    white = np.array(record["white"])
    b = np.array([coef["tone"][c] for c in "bgr"])  # 3 x 4, coefficient of v^k
    log_tone = coef.get("tone_form") == "log-cubic"
    beyond = coef.get("tone_beyond", "clamp") if "tone_range" in coef else "clamp"
    rng = np.array([coef["tone_range"][c] for c in "bgr"]) if "tone_range" in coef else \
        np.array([[-np.inf, np.inf]] * 3)
    lo, hi = rng[:, 0], rng[:, 1]

    scale = {np.dtype(np.uint8): 1.0, np.dtype(np.uint16): 1.0 / 257.0, np.dtype(np.float32): 255.0}[image.dtype]
    v = image.astype(np.float64) * scale
    c = np.clip(v, lo, hi)
    p = b[:, 0] + b[:, 1] * c + b[:, 2] * c * c + b[:, 3] * c * c * c
    inside = np.exp(p) if log_tone else p
    if beyond == "clamp":
        lin = inside
    else:
        end = np.where(v < lo, lo, hi)
        pe = b[:, 0] + b[:, 1] * end + b[:, 2] * end * end + b[:, 3] * end * end * end
        rise = np.maximum(b[:, 1] + 2.0 * b[:, 2] * end + 3.0 * b[:, 3] * end * end, 0.0)
        if log_tone:
            out = np.exp(pe + rise * (v - end))
        else:
            straight = np.maximum(pe + rise * (v - end), 0.0)
            bent = pe * np.exp(np.divide(rise, pe, out=np.zeros_like(pe), where=pe > 0) * (v - end))
            out = np.where((v < end) & (beyond == "proportional") & (pe > 0), bent, straight)
        lin = np.where((v >= lo) & (v <= hi), inside, out)

    terms = coef["xyz"]["terms"]
    m = np.array([coef["xyz"][k] for k in "XYZ"]).T  # terms x 3
    if terms[0] == "1":
        xyz = m[0] + lin @ m[1:]
    else:
        roots = np.sqrt(np.maximum(lin[..., [0, 1, 0]] * lin[..., [1, 2, 2]], 0.0))
        xyz = np.concatenate([lin, roots], axis=-1) @ m
    t = xyz / white
    f = np.where(t > 0.008856, np.cbrt(t), 7.787 * t + 16.0 / 116.0)
    return np.stack([116.0 * f[..., 1] - 16.0, 500.0 * (f[..., 0] - f[..., 1]), 200.0 * (f[..., 1] - f[..., 2])],
                    axis=-1).astype(np.float32)


def seconds(work, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return times


def cpp_seconds(build, repetitions):
    """Seconds of each repetition of bench_convert_image's cases, by case."""
    program = pathlib.Path(build) / "bench" / "bench_convert_image"
    if not program.exists():
        return {}
    done = subprocess.run([str(program), f"--benchmark_repetitions={repetitions}", "--benchmark_format=json"],
                          capture_output=True, text=True, check=True)
    result = {}
    for b in json.loads(done.stdout)["benchmarks"]:
        if b.get("run_type") == "iteration":
            result.setdefault(b["run_name"], []).append(b["real_time"] / 1e3)  # milliseconds
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=3, help="turns of the module and the C++ benchmark")
    parser.add_argument("--runs", type=int, default=3, help="runs of each case per round")
    parser.add_argument("--numpy-runs", type=int, default=3)
    parser.add_argument("--build", default=str(ROOT / "build"))
    args = parser.parse_args()
    sys.path.insert(0, str(pathlib.Path(args.build) / "python"))

    import cv2
    import numpy as np
    import velvane

    os.chdir(ROOT / "samples")  # the reference data
    calibration = velvane.calibrate(cv2.imread("calibration.jpg"), name="calibration.jpg")
    image = cv2.resize(cv2.imread("photo.png"), (6000, 4000), interpolation=cv2.INTER_CUBIC)
    noise = np.random.default_rng(1).integers(0, 257, image.shape)
    image16 = np.minimum(image.astype(np.int64) * 257 + noise, 65535).astype(np.uint16)
    print(f"{calibration!r}; photograph {image.shape[1]} x {image.shape[0]}, load average "
          f"{os.getloadavg()[0]:.2f}")

    # The module and the C++ benchmark take turns, so that the load of a shared machine falls on both.
    out = np.empty(image.shape, np.float32)
    module, cpp = {}, {}
    for _ in range(args.rounds):
        for name, photo in (("8-bit", image), ("16-bit", image16)):
            module.setdefault((name, 0), []).extend(seconds(lambda: calibration.convert(photo), args.runs))
            module.setdefault((name, 1), []).extend(seconds(lambda: calibration.convert(photo, out=out), args.runs))
        for case, times in cpp_seconds(args.build, args.runs).items():
            cpp.setdefault(case, []).extend(times)
    numpy_times = seconds(lambda: numpy_convert(calibration, image), args.numpy_runs)
    difference = np.abs(numpy_convert(calibration, image) - calibration.convert(image)).max()
    print(f"load average after: {os.getloadavg()[0]:.2f}")

    numpy_time = statistics.median(numpy_times)
    print(f"\nnumpy, 8-bit, one expression per step: {numpy_time * 1e3:6.0f} ms (median of {len(numpy_times)}); "
          f"largest difference from the module {difference:.2g}")
    for name, deep in (("8-bit", 0), ("16-bit", 1)):
        for keep in (0, 1):
            m = statistics.median(module[name, keep])
            line = (f"module convert({'image, out=out' if keep else 'image'}), {name}: {m * 1e3:5.0f} ms "
                    f"(median of {len(module[name, keep])})")
            c = cpp.get(f"BM_ConvertImage/deep:{deep}/out:{keep}/real_time")
            if c:
                line += f"; C++ {statistics.median(c) * 1e3:5.0f} ms (of {len(c)}), " \
                        f"module / C++ = {m / statistics.median(c):.2f}"
            if deep == 0:
                line += f"; numpy / module = {numpy_time / m:.0f}x"
            print(line)


if __name__ == "__main__":
    main()
