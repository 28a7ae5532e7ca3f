"""Judges a synth's recording: silent before the note-on, sounding after it.

usage: vst_partner_levels.py <raw float file> <rate> <note-on sample>
Prints the levels; exits 1 when the part before the note is not silent (peak at or above -80 dBFS)
or the second after it is not sounding (RMS at or below -40 dBFS)."""

import sys

import numpy as np


def dbfs(x):
    return 20.0 * np.log10(max(float(x), 1e-12))


samples = np.fromfile(sys.argv[1], dtype="<f4")
rate, onset = int(sys.argv[2]), int(sys.argv[3])
before, after = samples[:onset], samples[onset:onset + rate]
if not np.all(np.isfinite(samples)):
    print("the recording holds NaN or infinite samples")
    sys.exit(1)
before_peak = dbfs(np.max(np.abs(before))) if before.size else -240.0
after_rms = dbfs(np.sqrt(np.mean(after.astype(np.float64) ** 2)))
print(f"before the note: peak {before_peak:.1f} dBFS; after it: RMS {after_rms:.1f} dBFS")
sys.exit(0 if before_peak < -80.0 and after_rms > -40.0 else 1)
