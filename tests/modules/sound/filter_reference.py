#!/usr/bin/python3
"""Reference checks of the filters, independent of the C++ code.

Each command reads raw float32 samples that a test rendered (impulse responses unless said
otherwise), compares them with an analytic response or a textbook difference equation, prints
what it found and exits with 1 when the check fails.

  svf FILE RATE F Q OUTPUT              state-space response of the two-pole recursion, 0.1 dB
                                        (OUTPUT: low, high, band, reject)
  onepole FILE RATE HZ HIGHPASS         exact H(z) of the one-pole recursion, size and phase
  allpass FILE RATE HZ WIDTH GAIN PHASE |H| = 1 within GAIN and the phase of the two-pole all-pass
                                        within PHASE radians
  peq FILE RATE HZ OCTAVES DB           the cookbook peaking response, 0.05 dB
  ladder IN OUT RATE HZ RES             the textbook ladder's difference equation (lfilter), within
                                        0.1 % of the peak, for input too small to reach the clipper
  points FILE RATE HZ RES               the ladder's gain at DC and its resonance peak near HZ
  slope FILE RATE HZ                    small-signal slope an octave and two above HZ: -24 dB/octave
  compare OURS THEIRS RATE              two impulse responses agree within 0.1 dB, 20 Hz to 20 kHz
"""

import sys

import numpy as np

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


def check_phase(measured, expected, freqs, tolerance, floor=-60.0):
    # A response of the right size can still be the wrong sign or come late: the angle counts too.
    use = (db(expected) > floor) & (freqs > 0)
    err = np.abs(np.angle(measured[use] / expected[use]))
    worst = int(np.argmax(err))
    print("max phase error %.5f rad at %.1f Hz" % (err[worst], freqs[use][worst]))
    if err[worst] > tolerance:
        fail("phase differs by %.4f rad" % err[worst])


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
    got = spectrum(path)
    check_db(got, h, freqs, 0.01)
    check_phase(got, h, freqs, 0.001)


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


# --- the ladder filter, from its textbook form ------------------------------------------------
#
# Four equal one-pole stages y[n] = p (u[n] + u[n-1]) - k y[n-1], with p = (k + 1) / 2, in series;
# the last stage's output is taken from the input through one sample of delay and r of gain. The
# cutoff fc sets k = 3.6 x - 1.6 x^2 - 1 with x = 2 fc / rate (the usual fit that keeps the
# resonance peak near fc), and the resonance res sets r = res exp((1 - p) 1.386249), so that
# res = 1 stands at the edge of self-oscillation whatever the cutoff. Small signals never reach
# the clipper, so the whole filter is linear there.


def ladder_coefficients(rate, hz):
    x = 2.0 * hz / rate
    k = 3.6 * x - 1.6 * x * x - 1.0
    p = (k + 1.0) * 0.5
    return k, p, np.exp((1.0 - p) * 1.386249)


def ladder_transfer(rate, hz, res):
    """b, a of H = G / (1 + r z^-1 G), G = (p (1 + z^-1) / (1 + k z^-1))^4."""
    k, p, scale = ladder_coefficients(rate, hz)
    r = res * scale
    num = p ** 4 * np.array([1.0, 4.0, 6.0, 4.0, 1.0])
    den = np.array([1.0])
    for _ in range(4):
        den = np.convolve(den, [1.0, k])
    return num, np.append(den, 0.0) + r * np.append(0.0, num), r


def ladder(in_path, out_path, rate, hz, res):
    from scipy.signal import lfilter

    x_in = np.fromfile(in_path, dtype=np.float32).astype(np.float64)
    got = np.fromfile(out_path, dtype=np.float32).astype(np.float64)
    b, a, _ = ladder_transfer(rate, hz, res)
    want = lfilter(b, a, x_in)
    peak = np.max(np.abs(want))
    err = np.max(np.abs(got[: len(want)] - want))
    print("max difference %.3g (peak %.3g)" % (err, peak))
    if not err <= 1e-3 * peak:
        fail("ladder output differs from the four-stage ladder with feedback")


def ladder_points(path, rate, hz, res):
    """The gain at DC, and the resonance peak's place: near the cutoff, as the fit promises."""
    freqs = grid(rate)
    mag = np.abs(spectrum(path))
    _, _, r = ladder_transfer(rate, hz, res)
    dc = db(mag[0])
    print("DC gain %.3f dB (want %.3f)" % (dc, db(1.0 / (1.0 + r))))
    if abs(dc - db(1.0 / (1.0 + r))) > 0.05:
        fail("the gain at DC is not 1 / (1 + r)")
    if res >= 0.8:
        peak = freqs[int(np.argmax(mag))]
        print("resonance peak at %.1f Hz, cutoff %.1f Hz" % (peak, hz))
        if abs(np.log2(peak / hz)) > 0.25:
            fail("the resonance peak is not near the cutoff")
        if not db(np.max(mag)) - dc > 6.0:
            fail("the resonance raises no peak")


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
    elif cmd == "points":
        ladder_points(args[0], float(args[1]), float(args[2]), float(args[3]))
    elif cmd == "slope":
        slope(args[0], float(args[1]), float(args[2]))
    elif cmd == "compare":
        compare(args[0], args[1], float(args[2]))
    else:
        fail("unknown command " + cmd)
    print("OK")


if __name__ == "__main__":
    main(sys.argv)
