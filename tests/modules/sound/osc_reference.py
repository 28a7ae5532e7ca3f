#!/usr/bin/python3
"""Reference checks of the oscillators, independent of the C++ code.

Each command reads raw float32 samples that a test rendered, checks them against a float64
port of the oscillator's algorithm or against a measurement, prints what it found and exits
with 1 when the check fails.

  table FILE RATE BLOCK WAVE PITCH WIDTH SMOOTH SCALE   sample-for-sample port of the table oscillator
  pitch FILE RATE HZ                              fundamental within 0.01 cent of HZ (FILE may be a WAV)
  harmonics FILE RATE WAVE PITCH SMOOTH           harmonic levels of the band-limited series
  white FILE SEED                                 the shared linear congruential generator
  pink FILE RATE                                  slope of the pink noise, 50 Hz to 10 kHz
  pd FILE RATE HZ                                 depth 0 of the phase-distortion oscillator
"""

import sys
import warnings

import numpy as np
from scipy import signal
from scipy.io import wavfile

TWO_32 = 4294967296.0
# Csound's WAV files carry a chunk scipy does not read; it skips it.
warnings.filterwarnings("ignore", message="Chunk")
F32 = np.float32


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


# --- a float64 port of the pitch conversion and the wavetables -------------------------------


def pitch_lookup(rate):
    tag = int(rate)
    i = np.arange(514, dtype=np.float64)
    volts = 10.0 * (float(F32(0.8)) + i * (float(F32(0.1)) / 512.0))
    return np.floor(440.0 * 2.0 ** (volts - 5.0) * TWO_32 / tag + 0.5).astype(np.uint64)


def pitch_to_increment(pitch, scale, rate):
    pitch = float(F32(pitch))
    if scale == 1:
        f = 10000.0 * pitch
        if not f > 0:
            return 0
        f = min(f, rate * 0.5)
        return int(f * TWO_32 / rate + 0.5)
    lookup = pitch_lookup(rate)
    volts = 10.0 * pitch
    n = int(np.floor(volts))
    fraction = int(round((volts - n) * TWO_32))
    if fraction >= 1 << 32:
        fraction, n = 0, n + 1
    if n >= 17:
        return 0xFFFFFFFF
    if n <= -24:
        return 0
    i, r = fraction >> 23, fraction & 0x7FFFFF
    base = (int(lookup[i]) + ((r * ((int(lookup[i + 1]) - int(lookup[i])) & 0xFFFFFFFF)) >> 23)) & 0xFFFFFFFF
    if n <= 8:
        return base >> (8 - n)
    shift = n - 8
    if base >> (32 - shift):
        return 0xFFFFFFFF
    return base << shift


def series(kind):
    """Harmonic numbers and amplitudes of a table kind (0 sine, 1 cosine, 2 saw, 5 triangle)."""
    if kind == 2:
        h = np.arange(1, 257)
        a = -1.0 / h.astype(np.float32)
        norm = 0.64
    elif kind == 5:
        k = np.arange(128)
        h = 2 * k + 1
        a = np.where(k % 2 == 0, 1.0, -1.0) / (h.astype(np.float64) ** 2)
        norm = 0.81
    else:
        h = np.array([1])
        a = np.array([1.0])
        norm = 1.0
    return h, np.asarray(a, dtype=np.float32) * F32(F32(norm) * F32(0.5))


def build_set(kind, smooth):
    """Tables richest first, each (top index m, samples, top, switch_down, keep_low)."""
    h, a = series(kind)
    last = len(h) - 1
    tables = []
    m = 0
    while m < len(h):
        nxt = len(h)
        if m != last:
            nxt = m + 1
            while nxt < last and h[nxt] < np.sqrt(2.0) * h[m]:
                nxt += 1
        w = np.ones(m + 1)
        if smooth:
            w = 0.54 + 0.46 * np.cos(float(F32(3.1415927)) * (h[: m + 1] - 1) / (m + 1))
        j = np.arange(514)[:, None]
        angle = j * h[None, : m + 1] * float(F32(6.2831855)) / 512.0
        wave = np.cos(angle) if kind == 1 else np.sin(angle)
        samples = (wave * (w * a[: m + 1].astype(np.float64))[None, :]).sum(axis=1).astype(np.float32)
        samples[np.abs(samples) < 1e-20] = 0
        top = int(2147483648.0 / h[m] * 2.0 ** (-1.0 / 6.0))
        if tables:
            tables[0]["switch_down"] = top
            tables[0]["keep_low"] = int(top * 2.0 ** (-1.0 / 12.0))
        tables.insert(0, {"m": m, "samples": samples, "top": top, "switch_down": 0, "keep_low": 0})
        m = nxt
    tables[0]["switch_down"] = tables[0]["keep_low"] = 0
    return tables


def choose(tables, c):
    if tables[-1]["top"] < c:
        return {"m": -1, "samples": np.zeros(514, dtype=np.float32)}
    k = len(tables) - 1
    while k > 0 and c < tables[k]["switch_down"]:
        k -= 1
    return tables[k]


def read(table, phase):
    n = (phase >> 23).astype(np.int64)
    r = (phase & 0x7FFFFF).astype(np.float64) / 8388608.0
    t = table.astype(np.float64)
    return t[n] + (t[n + 1] - t[n]) * r


def set_for(wave, smooth):
    if wave == 0:
        return build_set(0, True)
    if wave == 3:
        return build_set(5, False)
    return build_set(2, smooth)


def render_table(rate, wave, pitch, width, smooth, scale, count, block):
    inc = pitch_to_increment(pitch, scale, rate)
    tables = set_for(wave, smooth)
    target = choose(tables, inc)
    phase = (np.arange(count, dtype=np.uint64) * inc) & 0xFFFFFFFF
    offset = 0
    if wave == 4:
        w = min(max(F32(width), F32(-0.99)), F32(0.99))
        offset = int(float(F32(1.0) - w) * 2147483648.0)

    def play(table):
        if wave == 4:
            return read(table, (phase - offset) & 0xFFFFFFFF) - read(table, phase)
        out = read(table, phase)
        return -out if wave == 2 else out

    richest, chosen = play(tables[0]["samples"]), play(target["samples"])
    # The first engine block plays the richest table (the start's waveform report restarts the
    # set while its first crossfade runs); the table is chosen when that block ends and
    # crossfaded to over 20 samples.
    out = chosen.copy()
    out[:block] = richest[:block]
    k = np.arange(1, 21)
    x = 1.0 - k / 21.0
    out[block : block + 20] = (1 - x) * chosen[block : block + 20] + x * richest[block : block + 20]
    return out


def cmd_table(path, rate, block, wave, pitch, width, smooth, scale):
    got = np.fromfile(path, dtype=np.float32).astype(np.float64)
    want = render_table(float(rate), int(wave), float(pitch), float(width), smooth == "1", int(scale), len(got),
                        int(block))
    err = np.abs(got - want)
    worst = int(np.argmax(err))
    print("max error %.3g at sample %d (got %.7f, port %.7f)" % (err[worst], worst, got[worst], want[worst]))
    if err[worst] > 2e-6:
        fail("the oscillator departs from the port")


def cmd_sync(path, sync_path, rate, pitch, fade):
    """A saw hard-synced by a streamed signal: phase 0 at each interpolated rising crossing."""
    got = np.fromfile(path, dtype=np.float32).astype(np.float64)
    sync = np.fromfile(sync_path, dtype=np.float32).astype(np.float64)
    rate = float(rate)
    inc = pitch_to_increment(float(pitch), 0, rate)
    tables = set_for(1, True)
    table = choose(tables, inc)["samples"]
    count = len(got)
    settled = 64 + 20  # the start's table crossfade (see render_table), before any sync edge
    want = np.zeros(count)
    want[:settled] = render_table(rate, 1, float(pitch), 0, True, 0, settled, 64)
    phase = (settled * inc) & 0xFFFFFFFF
    low = sync[0] <= 0
    fading, jump, first, k = 0, 0, 0, 0
    for i in range(settled, count):
        if i % 64 == 0 and fading > 0:
            # A crossfade cut by the end of an engine block goes on with weights from what is left.
            first, k = fading, 0
        if (sync[i] <= 0) != low:
            low = not low
            if not low:
                new = int(sync[i] / (sync[i] - sync[i - 1]) * inc) & 0xFFFFFFFF
                jump = (phase - new) & 0xFFFFFFFF
                phase = new
                fading = 4 if fade == "1" else 0
                first, k = fading, 0
        out = float(read(table, np.array([phase], dtype=np.uint64))[0])
        if fading > 0:
            k += 1
            x = float(F32(first) * F32(0.25) - F32(0.2) * F32(k))
            old = float(read(table, np.array([(phase + jump) & 0xFFFFFFFF], dtype=np.uint64))[0])
            out = (1 - x) * out + x * old
            fading -= 1
        want[i] = out
        phase = (phase + inc) & 0xFFFFFFFF
    err = np.abs(got - want)
    worst = int(np.argmax(err))
    print("sync: max error %.3g at sample %d" % (err[worst], worst))
    if err[worst] > 2e-6:
        fail("the synced oscillator departs from the port")


def cmd_pm(path, pm_path, rate, pitch, depth):
    """A sine phase-modulated by a streamed signal at a fixed depth."""
    got = np.fromfile(path, dtype=np.float32).astype(np.float64)
    pm = np.fromfile(pm_path, dtype=np.float32)
    rate = float(rate)
    inc = pitch_to_increment(float(pitch), 0, rate)
    table = build_set(0, True)[0]["samples"]
    d = F32(depth)
    phase, mod = 0, 0
    want = np.zeros(len(got))
    for i in range(len(got)):
        want[i] = read(table, np.array([phase], dtype=np.uint64))[0]
        q = float(F32(pm[i] * d)) * TWO_32
        phase = (phase + inc + mod - int(np.rint(q))) & 0xFFFFFFFF
        mod = int(np.trunc(q)) & 0xFFFFFFFF
    err = np.abs(got - want)
    worst = int(np.argmax(err))
    print("phase modulation: max error %.3g at sample %d" % (err[worst], worst))
    if err[worst] > 2e-6:
        fail("the modulated oscillator departs from the port")


PD_CURVES = [
    [(0, 0, 0), (0.5, 0.5, -0.5), (1, 1, 0)],
    [(0, 0, 0), (0, 0, 0.25), (0.5, 0.5, -0.25), (0.5, 0.5, 0.25), (1, 1, -0.25), (1, 1, 0)],
    [(0, 0, 0), (0, 0, 0.5), (1, 1, -0.5), (1, 1, 0)],
    [(0, 0, 0), (0.5, 1, -0.5), (1, 2, 0)],
    [(0, 0, 0), (0.5, 0.5, 0), (1, 1, -0.5), (1, 1, 0)],
    [(0, 0, 1), (1, 1, 0)],
    [(0, 0, 0), (0.5, 0.5, 1), (1, 1, 0)],
    [(0, 0, 1), (0.5, 0.5, 1), (1, 1, 0)],
]


def cmd_pdport(path, rate, pitch, depth, wave1, wave2):
    """The phase-distortion oscillator, sample for sample, at a static pitch and depth."""
    got = np.fromfile(path, dtype=np.float32).astype(np.float64)
    rate = float(rate)
    inc = pitch_to_increment(float(pitch), 0, rate)
    table = build_set(1, True)[0]["samples"]
    waves = [int(wave1)] + ([int(wave2)] if int(wave2) != -1 else [])
    slots = [[tuple(float(F32(c)) for c in p) for p in PD_CURVES[w]] for w in waves]
    resonant = [w >= 5 for w in waves]
    t = float(min(max(F32(depth), F32(0)), F32(0.97)))
    coef = F32(2) * F32(np.sin(F32(F32(21.99115) / F32(rate))))
    dc = F32(0)
    phase, slot, k = 0, 0, 0
    want = np.zeros(len(got))
    for i in range(len(got)):
        pts, reso = slots[slot], resonant[slot]
        v = (phase >> 9) / 8388608.0

        def at(n):
            return pts[n][0] if reso else pts[n][0] + t * pts[n][2]

        k = min(max(k, 0), len(pts) - 2)
        while k + 1 < len(pts) - 1 and v >= at(k + 1):
            k += 1
        while k > 0 and v < at(k):
            k -= 1
        span = at(k + 1) - at(k)
        f = (v - at(k)) / span if span > 0 else 0.0
        a, b = pts[k], pts[k + 1]
        if reso:
            window = a[2] + (b[2] - a[2]) * f
            cycles = float(F32(1) + F32(10) * F32(t)) * v
            tone = read(table, np.array([int(cycles * TWO_32) & 0xFFFFFFFF], dtype=np.uint64))[0]
            c = F32(0.5 - 0.5 * window + window * tone)
        else:
            y = a[1] + (b[1] - a[1]) * f
            c = F32(read(table, np.array([int(y * TWO_32) & 0xFFFFFFFF], dtype=np.uint64))[0])
        want[i] = F32(c - dc)
        dc = F32(dc - F32(coef * F32(dc - c)))
        phase += inc
        if phase >= 1 << 32:
            phase -= 1 << 32
            slot = (slot + 1) % len(slots)
            k = 0
    err = np.abs(got - want)
    worst = int(np.argmax(err))
    print("phase distortion: max error %.3g at sample %d (got %.7f, port %.7f)" % (err[worst], worst, got[worst], want[worst]))
    if err[worst] > 2e-6:
        fail("the phase-distortion oscillator departs from the port")


def cmd_tone(path, rate):
    """The 1 kHz test tone: a single-precision angle stepped by 2 pi x 1000 / rate."""
    got = np.fromfile(path, dtype=np.float32).astype(np.float64)
    step = F32(F32(6283.1855) / F32(rate))
    angle = F32(0)
    want = np.zeros(len(got))
    for i in range(len(got)):
        angle = F32(angle + step)
        want[i] = 0.5 * np.sin(float(angle))
        if float(angle) > 6.283185307179586:
            angle = F32(angle - F32(6.2831855))
    err = np.abs(got - want)
    worst = int(np.argmax(err))
    f = measure_f0(got[64:], float(rate), 1000.0)
    print("tone: max error %.3g at sample %d, %.4f Hz" % (err[worst], worst, f))
    if err[worst] > 1e-6:
        fail("the tone departs from the port")
    if abs(f - 1000.0) > 0.01:
        fail("the tone is %.4f Hz" % f)


# --- measurements ----------------------------------------------------------------------------


def component(x, rate, f, window="blackmanharris"):
    """Complex amplitude of the component at f (Hz) over the whole signal."""
    n = np.arange(len(x))
    w = signal.get_window(window, len(x), fftbins=False)
    z = np.sum(x * w * np.exp(-2j * np.pi * f * n / rate)) / np.sum(w)
    return 2 * z


def measure_f0(x, rate, f_guess):
    """Frequency from the phase drift of the fundamental between short windows."""
    seg = int(np.ceil(24 * rate / f_guess))
    count = len(x) // seg
    if count < 8:
        fail("too few samples to measure %g Hz" % f_guess)
    phases = []
    for s in range(count):
        part = x[s * seg : (s + 1) * seg]
        n = np.arange(s * seg, (s + 1) * seg)
        w = signal.get_window("blackmanharris", seg, fftbins=False)
        phases.append(np.angle(np.sum(part * w * np.exp(-2j * np.pi * f_guess * n / rate))))
    phases = np.unwrap(np.array(phases))
    centres = (np.arange(count) + 0.5) * seg
    slope = np.polyfit(centres, phases, 1)[0]
    return f_guess + slope * rate / (2 * np.pi)


def load(path, rate):
    """Raw float32 samples, or the left channel of a WAV file from 0.1 s on (past fade-ins)."""
    if path.endswith(".wav"):
        file_rate, data = wavfile.read(path)
        if file_rate != int(float(rate)):
            fail("the file's rate is %d, not %s" % (file_rate, rate))
        left = data[:, 0] if data.ndim == 2 else data
        return left.astype(np.float64)[file_rate // 10 :]
    return np.fromfile(path, dtype=np.float32).astype(np.float64)[64:]


def cmd_pitch(path, rate, hz):
    x = load(path, rate)
    rate, hz = float(rate), float(hz)
    f = measure_f0(x, rate, hz)
    cents = 1200 * np.log2(f / hz)
    print("f0 %.6f Hz, expected %.6f Hz: %.5f cent" % (f, hz, cents))
    if abs(cents) > 0.01:
        fail("pitch off by %.5f cent" % cents)


def cmd_harmonics(path, rate, wave, pitch, smooth):
    x = np.fromfile(path, dtype=np.float32).astype(np.float64)[64:]
    rate, wave = float(rate), int(wave)
    inc = pitch_to_increment(float(pitch), 0, rate)
    f = inc * rate / TWO_32
    tables = set_for(wave, smooth == "1")
    table = choose(tables, inc)
    kind = 0 if wave == 0 else (5 if wave == 3 else 2)
    h, a = series(kind)
    m = table["m"]
    w = np.ones(m + 1)
    if kind == 0 or (kind == 2 and smooth == "1"):
        w = 0.54 + 0.46 * np.cos(float(F32(3.1415927)) * (h[: m + 1] - 1) / (m + 1))
    worst = 0.0
    checked = 0
    for k in range(m + 1):
        hk = int(h[k])
        if hk * f >= rate / 2:
            break
        # Linear interpolation of a 512-sample table weighs harmonic h by sinc^2(h / 512).
        want = abs(w[k] * float(a[k])) * np.sinc(hk / 512.0) ** 2
        got = abs(component(x, rate, hk * f))
        err = abs(got - want)
        worst = max(worst, err / (want + 1e-9))
        checked += 1
        if err > 0.01 * want + 3e-6:
            fail("harmonic %d: level %.7f, series %.7f" % (hk, got, want))
    # Between the harmonics the table holds nothing: a point half-way between two is silent.
    between = abs(component(x, rate, 1.5 * f))
    print("%d harmonics of %.3f Hz (table of %d), worst relative error %.4f, between %.2g"
          % (checked, f, int(h[m]), worst, between))
    if checked == 0:
        fail("no harmonic below the Nyquist frequency")
    if between > 1e-4:
        fail("energy between the harmonics: %.3g" % between)


def cmd_white(path, seed):
    got = np.fromfile(path, dtype=np.float32)
    s = int(seed)
    want = np.empty(len(got), dtype=np.float32)
    for i in range(len(got)):
        s = (s * 1664525 + 1013904223) & 0xFFFFFFFF
        want[i] = np.frombuffer(np.uint32(0x3F800000 | (s & 0x7FFFFF)).tobytes(), dtype=np.float32)[0] - F32(1.5)
    bad = np.nonzero(got != want)[0]
    print("%d samples, %d differ" % (len(got), len(bad)))
    if len(bad):
        fail("white noise departs from the generator at sample %d" % bad[0])


def cmd_pink(path, rate):
    x = np.fromfile(path, dtype=np.float32).astype(np.float64)
    rate = float(rate)
    f, p = signal.welch(x, fs=rate, nperseg=16384)
    band = (f >= 50) & (f <= 10000)
    slope = np.polyfit(np.log2(f[band]), 10 * np.log10(p[band]), 1)[0]
    print("pink noise: %.3f dB per octave from 50 Hz to 10 kHz" % slope)
    if abs(slope + 3.0) > 0.5:
        fail("slope %.3f dB per octave" % slope)


def cmd_pd(path, rate, hz):
    """A pure cosine at hz: nothing but the fundamental, no DC once the high-pass settled."""
    x = np.fromfile(path, dtype=np.float32).astype(np.float64)
    rate, hz = float(rate), float(hz)
    x = x[int(rate) :]  # the DC high-pass settles over a fraction of a second
    fundamental = abs(component(x, rate, hz))
    rest = 0.0
    for k in range(2, 20):
        if k * hz < rate / 2:
            rest = max(rest, abs(component(x, rate, k * hz)))
    f = measure_f0(x, rate, hz)
    cents = 1200 * np.log2(f / hz)
    print("fundamental %.6f, largest harmonic %.3g, mean %.3g, %.5f cent" % (fundamental, rest, np.mean(x), cents))
    if abs(fundamental - 0.5) > 1e-3:
        fail("the cosine is not 5 V peak")
    if rest > 1e-4 * fundamental:
        fail("harmonics at depth 0")
    if abs(cents) > 0.01:
        fail("pitch off by %.5f cent" % cents)


def cmd_alias(path, rate, hz, label):
    """Information: the strongest component that is not a harmonic, relative to the fundamental."""
    rate, hz = float(rate), float(hz)
    if path.endswith(".wav"):
        file_rate, x = wavfile.read(path)
        x = (x[:, 0] if x.ndim == 2 else x).astype(np.float64)
    else:
        x = np.fromfile(path, dtype=np.float32).astype(np.float64)
    x = x[int(rate) // 10 :][: 1 << 16]
    if len(x) < 1 << 16:
        fail("too short")
    # Side lobes near -150 dB, so the window's own leakage stays below any alias worth naming.
    w = signal.get_window(("kaiser", 20.0), len(x))
    spectrum = np.abs(np.fft.rfft(x * w)) / np.sum(w) * 2
    freqs = np.fft.rfftfreq(len(x), 1.0 / rate)
    bin_hz = freqs[1]
    harmonic = np.zeros(len(freqs), dtype=bool)
    harmonic[freqs < 20] = True
    for k in range(1, int(rate / 2 / hz) + 1):
        harmonic[np.abs(freqs - k * hz) < 24 * bin_hz] = True
    fundamental = spectrum[np.abs(freqs - hz) < 24 * bin_hz].max()
    floor = spectrum[~harmonic].max()
    where = freqs[~harmonic][np.argmax(spectrum[~harmonic])]
    print("%s: alias floor %.1f dB below the fundamental (strongest at %.0f Hz)"
          % (label, 20 * np.log10(fundamental / floor), where))


COMMANDS = {
    "table": cmd_table,
    "pitch": cmd_pitch,
    "harmonics": cmd_harmonics,
    "white": cmd_white,
    "pink": cmd_pink,
    "pd": cmd_pd,
    "sync": cmd_sync,
    "pm": cmd_pm,
    "pdport": cmd_pdport,
    "tone": cmd_tone,
    "alias": cmd_alias,
}

if __name__ == "__main__":
    if len(sys.argv) < 2 or sys.argv[1] not in COMMANDS:
        print(__doc__)
        sys.exit(2)
    COMMANDS[sys.argv[1]](*sys.argv[2:])
