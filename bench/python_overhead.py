#!/usr/bin/env python3
"""What the Python module adds to the C tracker: detection with poses on the
same frames, timed through velmora.Tracker.detect and through the tracker's
C interface directly, and four trackers on one thread against four threads,
in C and in Python.

    PYTHONPATH=build/python:build/python/tests python3 bench/python_overhead.py [FRAMES] [ROUNDS]

Frames are our sample video's (640 x 480, five markers over clutter), rendered
by the test helper module; both paths track them with our five templates,
refined corners, no history, a pose for every identified marker.
"""
import statistics
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np

import _velmora_testing as testing
import velmora

DATA = Path(__file__).resolve().parents[1] / "Data"
PATTERNS = sorted(DATA.glob("*.patt"))
WIDTH = 80.0


def python_tracker(camera):
    tracker = velmora.Tracker(camera)
    for path in PATTERNS:
        tracker.add_pattern(path, width=WIDTH)
    return tracker


def seconds_per_frame(tracker, frames, rounds, **detect):
    start = time.perf_counter()
    for _ in range(rounds):
        for frame in frames:
            tracker.detect(frame, **detect)
    return (time.perf_counter() - start) / (rounds * len(frames))


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 60
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    camera = velmora.Camera.load(DATA / "camera_para.dat")
    frames = [testing.sample_frame(str(DATA), n)[0] for n in range(0, 300, max(1, 300 // count))][:count]
    markers = sum(len(python_tracker(camera).detect(f)) for f in frames) / len(frames)

    reference = testing.Reference(camera, [(str(p), WIDTH) for p in PATTERNS])
    tracker = python_tracker(camera)
    for f in frames[:5]:   # warm both up: buffers sized, caches filled
        tracker.detect(f)
    reference.seconds_per_frame(frames[:5])

    # Rounds of the two alternate, so that a machine busy with other work
    # slows both alike; the medians are reported.
    c_rounds, py_rounds = [], []
    for _ in range(rounds):
        c_rounds.append(reference.seconds_per_frame(frames))
        py_rounds.append(seconds_per_frame(tracker, frames, 1))
    c, py = statistics.median(c_rounds), statistics.median(py_rounds)
    bgr = [np.ascontiguousarray(f[:, :, ::-1]) for f in frames]
    py_bgr = statistics.median(seconds_per_frame(tracker, bgr, 1, pixel_format="BGR") for _ in range(rounds))
    spread = [np.asfortranarray(f) for f in frames]
    py_copy = statistics.median(seconds_per_frame(tracker, spread, 1) for _ in range(rounds))

    # The fixed cost of a call: a small blank frame, nothing to find.
    small = camera.resized(64, 48)
    blank = [np.full((48, 64, 3), 255, np.uint8)] * 100
    small_reference = testing.Reference(small, [(str(p), WIDTH) for p in PATTERNS])
    small_tracker = python_tracker(small)
    c_call = statistics.median(small_reference.seconds_per_frame(blank, 20) for _ in range(rounds))
    py_call = statistics.median(seconds_per_frame(small_tracker, blank, 20) for _ in range(rounds))

    print(f"{len(frames)} frames of 640 x 480, {markers:.1f} markers a frame, medians of {rounds} rounds")
    print(f"  C tracker (arTrackerDetect + arTrackerGetTransMat)  {c * 1e3:7.3f} ms/frame")
    print(f"  Python Tracker.detect, RGB                          {py * 1e3:7.3f} ms/frame"
          f"   overhead {(py - c) * 1e6:6.1f} us ({(py / c - 1) * 100:4.1f} %)")
    print(f"  Python Tracker.detect, BGR                          {py_bgr * 1e3:7.3f} ms/frame")
    print(f"  Python Tracker.detect, column-major (copied)        {py_copy * 1e3:7.3f} ms/frame")
    print(f"  a call on a blank 64 x 48 frame: C {c_call * 1e6:.2f} us, Python {py_call * 1e6:.2f} us")

    def speed_up(trackers, run):
        start = time.perf_counter()
        for t in trackers:
            run(t)
        one_thread = time.perf_counter() - start
        with ThreadPoolExecutor(len(trackers)) as pool:
            start = time.perf_counter()
            list(pool.map(run, trackers))
            threads = time.perf_counter() - start
        return one_thread, threads

    references = [testing.Reference(camera, [(str(p), WIDTH) for p in PATTERNS]) for _ in range(4)]
    c_one, c_four = speed_up(references, lambda r: r.seconds_per_frame(frames, rounds))
    py_one, py_four = speed_up([python_tracker(camera) for _ in range(4)],
                               lambda t: seconds_per_frame(t, frames, rounds))
    print(f"  4 trackers x {len(frames)} frames x {rounds}, one thread against four threads:")
    print(f"    C       {c_one * 1e3:6.0f} ms / {c_four * 1e3:6.0f} ms (speed-up {c_one / c_four:.2f})")
    print(f"    Python  {py_one * 1e3:6.0f} ms / {py_four * 1e3:6.0f} ms (speed-up {py_one / py_four:.2f})")

if __name__ == "__main__":
    main()
