#!/usr/bin/env python3
"""Tracks folders of recorded frames on a Dask cluster, one task per recording.

    python3 examples/python/batch_dask.py RECORDING... > tracks.jsonl
    python3 examples/python/batch_dask.py --scheduler tcp://HOST:8786 RECORDING... > tracks.jsonl

A recording is a folder of frames as image files (PNG, JPEG, ...), tracked in
the order of their names, as video: each task keeps one tracker with its id
history and continued poses through its recording. Without --scheduler the
tasks run on a LocalCluster of --workers processes on this machine; with the
address of a running scheduler they run on that cluster, with the same code.
The camera and the templates travel with the tasks, so workers need only
the velmora module and read access to the recordings (on a real cluster,
paths on storage they all mount).

Writes one JSON object per frame on standard output, recordings in the order
given, frames in order: the recording, the frame's file name and its markers
(id, name, confidence, corners in pixels, pose 4 x 4 in mm or null, error in
pixels²).

Needs python3-dask, python3-distributed and python3-pil.
"""
import argparse
import contextlib
import json
import sys
from pathlib import Path
from typing import Dict, List, Optional, Sequence, Tuple

import numpy as np
from PIL import Image

import velmora

FRAME_SUFFIXES = {".png", ".jpg", ".jpeg", ".bmp", ".ppm", ".tif", ".tiff"}

# (pattern file text, marker width in mm, name) of each template.
Pattern = Tuple[str, float, str]


def marker_record(marker: velmora.Marker) -> Dict:
    """A marker as plain data, for JSON and for comparing runs."""
    return {
        "id": marker.id,
        "name": marker.name,
        "confidence": marker.confidence,
        "corners": marker.corners.tolist(),
        "pose": None if marker.pose is None else marker.pose.tolist(),
        "error": marker.error,
    }


def frame_files(recording: Path) -> List[Path]:
    return sorted(p for p in recording.iterdir() if p.suffix.lower() in FRAME_SUFFIXES)


def track_recording(recording: str, camera: velmora.Camera, patterns: Sequence[Pattern],
                    settings: Dict) -> List[Dict]:
    """Tracks one recording's frames in order with a tracker of its own."""
    tracker = velmora.Tracker(camera, **settings)
    for text, width, name in patterns:
        tracker.add_pattern(text=text, width=width, name=name)
    results = []
    for path in frame_files(Path(recording)):
        frame = np.asarray(Image.open(path).convert("RGB"))
        markers = tracker.detect(frame)
        results.append({"recording": recording, "frame": path.name,
                        "markers": [marker_record(m) for m in markers]})
    return results


def track_recordings(client, recordings: Sequence[str], camera: velmora.Camera,
                     patterns: Sequence[Pattern], settings: Dict) -> List[List[Dict]]:
    """Each recording's results, in the order given, tracked as tasks on the client's cluster."""
    futures = client.map(track_recording, list(recordings), camera=camera, patterns=list(patterns),
                         settings=settings)
    return client.gather(futures)


def load_patterns(paths: Sequence[str], width: float) -> List[Pattern]:
    return [(Path(p).read_text(), width, Path(p).stem) for p in paths]


def main(argv: Optional[Sequence[str]] = None) -> int:
    data = Path(__file__).resolve().parents[2] / "Data"
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("recordings", nargs="+", help="folders of frames")
    parser.add_argument("--scheduler", help="address of a Dask scheduler (default: a LocalCluster here)")
    parser.add_argument("--workers", type=int, default=2, help="LocalCluster worker processes (default 2)")
    parser.add_argument("--camera", default=str(data / "camera_para.dat"), help="camera parameter file")
    parser.add_argument("--pattern", action="append", dest="patterns",
                        help="pattern file (repeatable; default our five in Data)")
    parser.add_argument("--width", type=float, default=80.0, help="marker side in mm (default 80)")
    args = parser.parse_args(argv)

    from dask.distributed import Client, LocalCluster

    camera = velmora.Camera.load(args.camera)
    patterns = load_patterns(args.patterns or sorted(str(p) for p in data.glob("*.patt")), args.width)
    settings = {"threshold": "auto", "history": True, "continuous": True}
    with contextlib.ExitStack() as stack:
        if args.scheduler:
            address = args.scheduler
        else:
            address = stack.enter_context(LocalCluster(n_workers=args.workers, threads_per_worker=1,
                                                       dashboard_address=None))
        client = stack.enter_context(Client(address))
        for recording in track_recordings(client, args.recordings, camera, patterns, settings):
            for frame in recording:
                print(json.dumps(frame))
    return 0


if __name__ == "__main__":
    sys.exit(main())
