"""Synthetic labelled material for training the built-in models (numpy only).

Every generator is deterministic for a given numpy Generator, so a run of train_models.py
reproduces the same material and the same models.
"""
import numpy as np

RATE = 22050


def _time(seconds, rate=RATE):
    return np.arange(int(seconds * rate)) / rate


def _midi_hz(note):
    return 440.0 * 2.0 ** ((note - 69) / 12.0)


def _osc(hz, t, brightness):
    """A tone between a sine (brightness 0) and a band-limited sawtooth (brightness 1)."""
    out = np.sin(2 * np.pi * hz * t)
    harmonics = int(min(30, 8000 // max(hz, 1.0)))
    saw = np.zeros_like(t)
    for k in range(1, harmonics + 1):
        saw += np.sin(2 * np.pi * hz * k * t) / k
    return (1 - brightness) * out + brightness * saw * 0.6


def _decay(n, rate, seconds):
    return np.exp(-np.arange(n) / (rate * seconds))


def _highpass(x, amount=0.95):
    y = np.empty_like(x)
    prev_x, prev_y = 0.0, 0.0
    for i, v in enumerate(x):
        prev_y = amount * (prev_y + v - prev_x)
        prev_x = v
        y[i] = prev_y
    return y


def _place(track, sound, at):
    end = min(len(track), at + len(sound))
    if at < end:
        track[at:end] += sound[: end - at]


def aggression_clip(rng, level, seconds=24.0, rate=RATE):
    """A clip whose aggression grows with `level` in [0, 1]: tempo, distortion, dissonance,
    percussion density and loudness all rise with it, with random spread around each."""
    t = _time(seconds, rate)
    n = len(t)
    jitter = lambda scale: rng.normal(0.0, scale)
    bpm = float(np.clip(62 + 118 * level + jitter(12), 50, 200))
    beat = 60.0 / bpm
    brightness = float(np.clip(level + jitter(0.15), 0, 1))
    dissonant = rng.random() < level
    root = int(rng.integers(40, 52))
    chord = [0, 4, 7] if rng.random() < 0.5 else [0, 3, 7]
    if dissonant:
        chord += list(rng.choice([1, 6, 11, 13], size=2, replace=False))
    music = np.zeros(n)
    chord_len = beat * (4 if level < 0.5 else 2)
    start = 0.0
    while start < seconds:
        shift = int(rng.choice([0, 5, 7, -2, 3]))
        seg = (t >= start) & (t < start + chord_len)
        ts = t[seg] - start
        attack = np.minimum(1.0, ts / max(0.005, 0.4 * (1 - level) + 0.005))
        for note in chord:
            music[seg] += _osc(_midi_hz(root + note + shift + 12), ts, brightness) * attack
        start += chord_len
    drive = 1.0 + 25.0 * max(0.0, level + jitter(0.1)) ** 2
    music = np.tanh(drive * music / len(chord)) / np.tanh(drive)
    drums = np.zeros(n)
    steps_per_beat = 1 if level < 0.3 else (2 if level < 0.65 else 4)
    step = beat / steps_per_beat
    k = 0
    while k * step < seconds:
        at = int(k * step * rate)
        if k % steps_per_beat == 0 and rng.random() < 0.3 + level:
            m = int(0.25 * rate)
            kick = np.sin(2 * np.pi * (60 + 60 * _decay(m, rate, 0.03)) * np.arange(m) / rate) * _decay(m, rate, 0.08)
            _place(drums, kick * (0.3 + 0.7 * level), at)
        if k % (2 * steps_per_beat) == steps_per_beat and rng.random() < level + 0.1:
            m = int(0.2 * rate)
            _place(drums, rng.uniform(-1, 1, m) * _decay(m, rate, 0.05) * level, at)
        if rng.random() < level:
            m = int(0.05 * rate)
            hat = np.diff(rng.uniform(-1, 1, m + 1)) * _decay(m, rate, 0.015)
            _place(drums, hat * 0.5 * level, at)
        k += 1
    mix = music * (0.6 + 0.2 * rng.random()) + drums * (0.2 + 0.8 * level)
    gain = 0.08 + 0.8 * float(np.clip(level + jitter(0.1), 0, 1))
    return (mix / (np.max(np.abs(mix)) + 1e-9) * gain).astype(np.float32)


def backing_track(rng, seconds, rate):
    """Instrumental backing of random character: chords, bass and optional drums."""
    level = float(rng.random())
    clip = aggression_clip(rng, level * 0.8, seconds, RATE)
    if rate != RATE:
        idx = np.arange(int(seconds * rate)) * (RATE / rate)
        clip = np.interp(idx, np.arange(len(clip)), clip).astype(np.float32)
    return clip
