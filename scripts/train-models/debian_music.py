"""Real material that Debian ships: instrumental game soundtracks, and speech from espeak-ng and
festival. Tracks are grouped by package so that training and held-out checks never share one."""
import pathlib
import subprocess
import wave
import zipfile

import numpy as np

import synth

# Packages whose music is instrumental (judged from their descriptions and track titles), with a
# rough aggression level each: fast electronic and industrial action music high, adventure and
# ambient scores low. fb-music-high is left out: its one track is a tracker module.
PACKAGES = {
    "nexuiz-music": 0.7,
    "warzone2100-music": 0.5,
    "drascula-music": 0.3,
    "singularity-music": 0.25,
    "asc-music": 0.5,
    "hyperrogue-music": 0.35,
}
TRAIN_PACKAGES = ["nexuiz-music", "warzone2100-music", "drascula-music", "singularity-music"]
HELD_OUT_PACKAGES = ["asc-music", "hyperrogue-music"]
MIN_SECONDS = 40.0

ESPEAK_VOICES = ["en", "en-us", "en+f3", "en+m3", "en-gb", "en+f2", "en+m5", "de", "fr", "es", "it", "pt",
                 "nl", "pl", "sv", "es-419"]
TRAIN_SENTENCES = [
    "the night is long and the road goes on", "hold on to the light when the morning comes",
    "we were running through the city in the rain", "I can hear you calling from across the sea",
    "every heart has a song that it never sings", "take my hand and we will dance until the dawn",
    "there is a fire burning deep inside of me", "nobody knows the trouble that I have seen",
]
HELD_OUT_SENTENCES = [
    "all the stars are falling down around us", "say my name and I will follow you home",
    "the river runs down to the silver sea", "I waited all my life to see your face again",
]


def tracks(package, work):
    """The music files of an installed package, in a fixed order."""
    listing = subprocess.run(["dpkg", "-L", package], check=True, capture_output=True, text=True).stdout.split("\n")
    files = sorted(p for p in listing if p.endswith((".ogg", ".mp3", ".opus", ".pk3")))
    if package == "drascula-music":  # the other folders hold the same score again
        files = [p for p in files if "/audio/" in p]
    if package == "hyperrogue-music":
        files = [p for p in files if "/music/" in p]
    out = []
    for name in files:
        if name.endswith(".pk3"):
            with zipfile.ZipFile(name) as pack:
                for member in sorted(m for m in pack.namelist() if m.endswith(".ogg")):
                    target = work / package / pathlib.Path(member).name
                    target.parent.mkdir(parents=True, exist_ok=True)
                    target.write_bytes(pack.read(member))
                    out.append(target)
        else:
            out.append(pathlib.Path(name))
    return out


def decode(path, rate=synth.RATE):
    """The whole file as mono float samples at `rate`, or None if ffmpeg cannot read it."""
    run = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-ac", "1", "-ar", str(rate), "-f", "f32le", "-"],
                         capture_output=True)
    if run.returncode != 0:
        print(f"skipped, not decodable: {path}")
        return None
    raw = run.stdout
    return np.frombuffer(raw, dtype="<f4").astype(np.float32)


def package_tracks(packages, work):
    """(package, path, samples) for every track of at least MIN_SECONDS."""
    out = []
    for package in packages:
        for path in tracks(package, work):
            samples = decode(path)
            if samples is not None and len(samples) >= MIN_SECONDS * synth.RATE:
                out.append((package, path, samples))
    return out


def segment(rng, samples, seconds):
    """A random stretch of `seconds` away from the first and last tenth of the track."""
    n = int(seconds * synth.RATE)
    lo, hi = len(samples) // 10, len(samples) - len(samples) // 10 - n
    start = int(rng.integers(lo, max(lo + 1, hi)))
    return samples[start:start + n].copy()


def _read_wav(path):
    with wave.open(str(path), "rb") as f:
        rate = f.getframerate()
        data = np.frombuffer(f.readframes(f.getnframes()), dtype="<i2").astype(np.float32) / 32768
        if f.getnchannels() == 2:
            data = data.reshape(-1, 2).mean(axis=1)
    if rate != synth.RATE:
        data = np.interp(np.arange(int(len(data) * synth.RATE / rate)) * rate / synth.RATE, np.arange(len(data)), data)
    return data.astype(np.float32)


def speech(rng, work, index, seconds, sentences):
    """About `seconds` of speech: espeak-ng in a random voice, pitch and speed, or festival's
    kal voice at a random speed."""
    path = work / f"speech_{index}.wav"
    text = ". ".join(rng.choice(sentences, size=4))
    if rng.random() < 0.3:
        stretch = float(rng.uniform(0.8, 1.3))
        subprocess.run(["text2wave", "-o", str(path), "-eval", "(voice_kal_diphone)", "-eval",
                        f"(Parameter.set 'Duration_Stretch {stretch:.3f})"], input=text, check=True,
                       capture_output=True, text=True)
    else:
        subprocess.run(["espeak-ng", "-w", str(path), "-v", str(rng.choice(ESPEAK_VOICES)),
                        "-s", str(int(rng.integers(120, 200))), "-p", str(int(rng.integers(20, 80))), text],
                       check=True, capture_output=True)
    data = _read_wav(path)
    n = int(seconds * synth.RATE)
    out = np.zeros(n, dtype=np.float32)
    out[: min(n, len(data))] = data[:n]
    return out / (np.max(np.abs(out)) + 1e-9)


def normalise(x, peak):
    return (x / (np.max(np.abs(x)) + 1e-9) * peak).astype(np.float32)
