#!/usr/bin/python3
"""Reference checks of the filters, independent of the C++ code.

Each command reads raw float32 samples that a test rendered (impulse responses unless said
otherwise), compares them with an analytic response or a port of the algorithm, prints what it
found and exits with 1 when the check fails.

  svf FILE RATE F Q OUTPUT              state-space response of the two-pole recursion, 0.1 dB
                                        (OUTPUT: low, high, band, reject)
  onepole FILE RATE HZ HIGHPASS         exact H(z) of the one-pole recursion
  allpass FILE RATE HZ WIDTH GAIN PHASE |H| = 1 within GAIN and the phase of the two-pole all-pass
                                        within PHASE radians
  peq FILE RATE HZ OCTAVES DB           the cookbook peaking response, 0.05 dB
  ladder IN OUT RATE PITCH RES          float32 port of the ladder filter, within 1e-6
  slope FILE RATE HZ                    small-signal slope an octave and two above HZ: -24 dB/octave
  compare OURS THEIRS RATE              two impulse responses agree within 0.1 dB, 20 Hz to 20 kHz
"""

import sys

import numpy as np

F32 = np.float32
N_FFT = 1 << 16


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def spectrum(path):
    h = np.fromfile(path, dtype=np.float32).astype(np.float64)
    return np.fft.rfft(h, N_FFT)


def grid(rate):
    return np.fft.rfftfreq(N_FFT, 1.0 / rate)


def db(x):
    return 20.0 * np.log10(np.maximum(np.abs(x), 1e-300))


def check_db(measured, expected, freqs, tolerance, floor=-60.0):
    # Bins far below the peak carry only rounding noise and are left out.
    use = (db(expected) > floor) & (freqs > 0)
    err = np.abs(db(measured[use]) - db(expected[use]))
    worst = int(np.argmax(err))
    print("max error %.5f dB at %.1f Hz" % (err[worst], freqs[use][worst]))
    if err[worst] > tolerance:
        fail("response differs by %.4f dB" % err[worst])


def svf(path, rate, f, q, output):
    freqs = grid(rate)
    z = np.exp(1j * 2 * np.pi * freqs / rate)
    a = np.array([[1.0, f], [-f, 1.0 - f * q - f * f]])
    b = np.array([0.0, f])
    c = {"low": ([1.0, f], 0.0), "high": ([-1.0, -q - f], 1.0),
         "band": ([-f, 1.0 - f * q - f * f], f)}
    c["reject"] = ([c["low"][0][0] + c["high"][0][0], c["low"][0][1] + c["high"][0][1]], 1.0)
    cv, d = c[output]
    cv = np.array(cv)
    # y[n] = C s[n-1] + D x[n], s[n] = A s[n-1] + B x[n]
    w = 1 / z
    m00, m01 = 1 - a[0, 0] * w, -a[0, 1] * w
    m10, m11 = -a[1, 0] * w, 1 - a[1, 1] * w
    det = m00 * m11 - m01 * m10
    s0 = (m11 * b[0] - m01 * b[1]) / det
    s1 = (m00 * b[1] - m10 * b[0]) / det
    h = d + (cv[0] * s0 + cv[1] * s1) * w
    check_db(spectrum(path), h, freqs, 0.1)


def onepole(path, rate, hz, highpass):
    freqs = grid(rate)
    z = np.exp(1j * 2 * np.pi * freqs / rate)
    a = np.exp(-2 * np.pi * hz / rate)
    h = (1 - a) / (1 - a / z)
    if highpass:
        h = 1 - h
    check_db(spectrum(path), h, freqs, 0.01)


def allpass(path, rate, hz, width, gain_tolerance, phase_tolerance):
    freqs = grid(rate)
    z = np.exp(1j * 2 * np.pi * freqs / rate)
    t = min(hz / rate, 0.5)
    r = np.exp(-np.pi * t * width)
    b1 = 2 * r * np.cos(2 * np.pi * t)
    b2 = r * r
    h = (b2 - b1 / z + 1 / z ** 2) / (1 - b1 / z + b2 / z ** 2)
    got = spectrum(path)
    gain = np.max(np.abs(np.abs(got) - 1.0))
    errors = np.abs(np.angle(got / h))
    worst = int(np.argmax(errors))
    phase = errors[worst]
    print("max |H| - 1 = %.3g, max phase error %.3g rad at %.2f Hz" % (gain, phase, freqs[worst]))
    if gain > gain_tolerance:
        fail("gain is not 1")
    if phase > phase_tolerance:
        fail("phase differs")


def peq(path, rate, hz, octaves, gain_db):
    freqs = grid(rate)
    z = np.exp(1j * 2 * np.pi * freqs / rate)
    big_a = 10 ** (gain_db / 40)
    w0 = 2 * np.pi * hz / rate
    alpha = np.sin(w0) * np.sinh(np.log(2) / 2 * octaves * w0 / np.sin(w0))
    num = (1 + alpha * big_a) - 2 * np.cos(w0) / z + (1 - alpha * big_a) / z ** 2
    den = (1 + alpha / big_a) - 2 * np.cos(w0) / z + (1 - alpha / big_a) / z ** 2
    check_db(spectrum(path), num / den, freqs, 0.05)


# --- a float32 port of the ladder filter ------------------------------------------------------


def ladder_tables(rate):
    i = np.arange(514, dtype=np.float64)
    hz = np.minimum(440.0 * 2.0 ** (i * 0.01953125 - 5.0), rate * 0.5)
    x = 2 * hz / rate
    k = 3.6 * x - 1.6 * x * x - 1
    p = (k + 1) * 0.5
    scale = np.exp((1 - p) * 1.386249)
    return k.astype(F32), scale.astype(F32)


def table_read(table, v):
    if not v < 1.0:
        return table[512]
    x = F32(v) * F32(512)
    i = int(x)
    frac = x - F32(i)
    return table[i] + frac * (table[i + 1] - table[i])


def ladder(in_path, out_path, rate, pitch, res):
    x_in = np.fromfile(in_path, dtype=np.float32)
    got = np.fromfile(out_path, dtype=np.float32)
    kt, st = ladder_tables(rate)
    k = table_read(kt, F32(pitch))
    p = (k + F32(1)) * F32(0.5)
    r = F32(res) * table_read(st, F32(pitch))
    tiny = F32(1e-18)
    y1 = y2 = y3 = y4 = ox = o1 = o2 = o3 = F32(0)
    want = np.empty(len(x_in), dtype=np.float32)
    for n, s in enumerate(x_in):
        x = s - r * y4
        y1 = (x + ox) * p - k * y1
        y2 = (y1 + o1) * p - k * y2
        y3 = (y2 + o2) * p - k * y3
        raw = (y3 + o3) * p - k * y4
        y4 = raw - raw * raw * raw * F32(0.16666667)
        if y4 * raw < 0:
            y4 = F32(0)
        ox, o1, o2, o3 = x, y1, y2, y3
        y4 = (y4 + tiny) - tiny
        want[n] = y4
    err = np.max(np.abs(got[: len(want)].astype(np.float64) - want))
    print("max difference %.3g (peak %.3g)" % (err, np.max(np.abs(want))))
    if err > 1e-6:
        fail("ladder output differs")


def slope(path, rate, hz):
    freqs = grid(rate)
    mag = db(spectrum(path))
    at = [mag[int(np.argmin(np.abs(freqs - f)))] for f in (4 * hz, 8 * hz)]
    s = at[1] - at[0]
    print("slope %.2f dB/octave" % s)
    if abs(s + 24.0) > 1.0:
        fail("slope is not -24 dB per octave")


def compare(ours, theirs, rate):
    freqs = grid(rate)
    a = spectrum(ours)
    b = spectrum(theirs)
    use = (freqs >= 20) & (freqs <= 20000)
    err = np.abs(db(a[use]) - db(b[use]))
    worst = int(np.argmax(err))
    print("max difference %.4f dB at %.1f Hz" % (err[worst], freqs[use][worst]))
    if err[worst] > 0.1:
        fail("responses differ")


def main(argv):
    cmd, args = argv[1], argv[2:]
    if cmd == "svf":
        svf(args[0], float(args[1]), float(args[2]), float(args[3]), args[4])
    elif cmd == "onepole":
        onepole(args[0], float(args[1]), float(args[2]), args[3] == "1")
    elif cmd == "allpass":
        allpass(args[0], float(args[1]), float(args[2]), float(args[3]), float(args[4]), float(args[5]))
    elif cmd == "peq":
        peq(args[0], float(args[1]), float(args[2]), float(args[3]), float(args[4]))
    elif cmd == "ladder":
        ladder(args[0], args[1], float(args[2]), float(args[3]), float(args[4]))
    elif cmd == "slope":
        slope(args[0], float(args[1]), float(args[2]))
    elif cmd == "compare":
        compare(args[0], args[1], float(args[2]))
    else:
        fail("unknown command " + cmd)
    print("OK")


if __name__ == "__main__":
    main(sys.argv)
