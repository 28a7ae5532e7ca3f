"""Reading a capture for the hearing judges beside this file."""
import numpy as np
from scipy.io import wavfile


def first_channel(path):
    """The sample rate and the first channel of a WAV file as floats in -1..1."""
    rate, data = wavfile.read(path)
    x = data.astype(np.float64)
    if x.ndim > 1:
        x = x[:, 0]
    if np.issubdtype(data.dtype, np.integer):
        x /= float(np.iinfo(data.dtype).max)
    return rate, x
