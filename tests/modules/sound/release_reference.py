#!/usr/bin/python3
"""Judge of a release control: tails that lengthen as the control rises.

    release_reference.py tails OFF_SECONDS WAV [WAV ...]
        measures in each recording how long the sound lasts after OFF (until the peak of a 10 ms
        window falls below 1 % of the peak held just before OFF; the rest of the file when it never
        does) and passes (exit 0) when each tail is longer than the one before
"""

import sys

import numpy as np
import scipy.io.wavfile


def tail_seconds(path, off):
    rate, data = scipy.io.wavfile.read(path)
    x = data.astype(np.float64)
    x = np.abs(x[:, 0] if x.ndim > 1 else x)
    at = int(off * rate)
    window = max(1, rate // 100)
    held = np.max(x[max(0, at - 5 * window) : at])
    if held <= 0.0:
        return 0.0, held
    for start in range(at, len(x), window):
        if np.max(x[start : start + window]) < 0.01 * held:
            return (start - at) / rate, held
    return (len(x) - at) / rate, held


def main():
    if len(sys.argv) < 4 or sys.argv[1] != "tails":
        print(__doc__)
        sys.exit(2)
    off = float(sys.argv[2])
    ok = True
    last = -1.0
    for path in sys.argv[3:]:
        tail, held = tail_seconds(path, off)
        print("%s: held %.4f, tail %.4f s" % ("/".join(path.rsplit("/", 2)[-2:]), held, tail))
        if held < 1e-3 or tail <= last:
            ok = False
        last = tail
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
