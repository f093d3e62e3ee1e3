"""Trackers on several threads: the same results as one after the other, and
the GIL released while each one works."""
import time
from concurrent.futures import ThreadPoolExecutor

from conftest import make_tracker

THREADS = 4
ROUNDS = 10  # each thread tracks the frames this many times, as a video


def track(camera, frames):
    tracker = make_tracker(camera, ("4x4_95", "4x4_6900", "4x4_7723", "4x4_11143", "4x4_13506"),
                           history=True, continuous=True)
    return [tracker.detect(frame) for _ in range(ROUNDS) for frame in frames]


def test_four_trackers_on_four_threads_equal_a_sequential_run(camera, sample_frames, capsys):
    start = time.perf_counter()
    sequential = [track(camera, sample_frames) for _ in range(THREADS)]
    one_after_the_other = time.perf_counter() - start
    with ThreadPoolExecutor(THREADS) as pool:
        start = time.perf_counter()
        threaded = list(pool.map(lambda _: track(camera, sample_frames), range(THREADS)))
        in_parallel = time.perf_counter() - start
    assert threaded == sequential
    assert all(any(m.pose is not None for m in markers) for markers in sequential[0])
    with capsys.disabled():
        print(f"\n{THREADS} trackers: {one_after_the_other * 1e3:.0f} ms one after the other, "
              f"{in_parallel * 1e3:.0f} ms on {THREADS} threads (speed-up {one_after_the_other / in_parallel:.2f})")


def test_one_tracker_shared_by_threads_takes_turns(camera, sample_frames):
    tracker = make_tracker(camera, ("4x4_95", "4x4_6900"))
    alone = [tracker.detect(frame) for frame in sample_frames]
    with ThreadPoolExecutor(THREADS) as pool:
        shared = list(pool.map(tracker.detect, sample_frames * THREADS))
    assert shared == alone * THREADS
