"""Training of the built-in vocalness network: speech from espeak-ng and festival over stretches of
instrumental game soundtracks and over synthetic backings (vocal), against the soundtracks, the
backings alone and the backings with an instrumental lead (instrumental)."""
import json
import pathlib
import subprocess
import wave

import numpy as np

import debian_music
import synth

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
SECONDS = 10.0
SENTENCES = [
    "the night is long and the road goes on", "hold on to the light when the morning comes",
    "we were running through the city in the rain", "I can hear you calling from across the sea",
    "every heart has a song that it never sings", "take my hand and we will dance until the dawn",
    "there is a fire burning deep inside of me", "nobody knows the trouble that I have seen",
    "all the stars are falling down around us", "say my name and I will follow you home",
]
VOICES = ["en", "en-us", "en+f3", "en+m3", "en-gb", "en+f2", "en+m5", "de", "fr", "es"]


def speech(rng, work, index):
    """About SECONDS of speech: random sentences in a random voice, pitch and speed."""
    path = work / f"speech_{index}.wav"
    text = ". ".join(rng.choice(SENTENCES, size=4))
    subprocess.run(["espeak-ng", "-w", str(path), "-v", str(rng.choice(VOICES)), "-s", str(int(rng.integers(120, 200))),
                    "-p", str(int(rng.integers(20, 80))), text], check=True, capture_output=True)
    with wave.open(str(path), "rb") as f:
        rate = f.getframerate()
        data = np.frombuffer(f.readframes(f.getnframes()), dtype="<i2").astype(np.float32) / 32768
    if rate != synth.RATE:
        data = np.interp(np.arange(int(len(data) * synth.RATE / rate)) * rate / synth.RATE, np.arange(len(data)), data)
    n = int(SECONDS * synth.RATE)
    out = np.zeros(n, dtype=np.float32)
    out[: min(n, len(data))] = data[:n]
    return out


def lead_melody(rng, n):
    """An instrumental lead line: a bright tone stepping through a scale, no voice."""
    t = np.arange(n) / synth.RATE
    notes = rng.choice([60, 62, 64, 65, 67, 69, 71, 72], size=int(SECONDS * 2))
    hz = 440.0 * 2.0 ** ((np.repeat(notes, n // len(notes) + 1)[:n] - 69) / 12.0)
    phase = 2 * np.pi * np.cumsum(hz) / synth.RATE
    return (np.sin(phase) + 0.4 * np.sin(2 * phase) + 0.2 * np.sin(3 * phase)).astype(np.float32) * 0.3 * (t >= 0)


def material(rng, work, count, write_wav):
    paths, labels = [], []
    for i in range(count):
        backing = synth.backing_track(rng, SECONDS, synth.RATE)
        kind = i % 3
        if kind == 0:
            mix = backing * float(rng.uniform(0.2, 0.7)) + speech(rng, work, i) * float(rng.uniform(0.5, 1.0))
        elif kind == 1:
            mix = backing
        else:
            mix = backing * 0.6 + lead_melody(rng, len(backing))
        path = work / f"vocal_{i:04d}.wav"
        write_wav(path, mix / (np.max(np.abs(mix)) + 1e-9) * float(rng.uniform(0.3, 0.9)), synth.RATE)
        paths.append(path)
        labels.append(1 if kind == 0 else 0)
    return paths, np.array(labels)


def fit_network(x, y, hidden=32, epochs=3000, rate=0.01, l2=1e-4, seed=7):
    rng = np.random.default_rng(seed)
    w1 = rng.normal(0, np.sqrt(2 / x.shape[1]), (hidden, x.shape[1]))
    b1 = np.zeros(hidden)
    w2 = rng.normal(0, np.sqrt(1 / hidden), (2, hidden))
    b2 = np.zeros(2)
    params = [w1, b1, w2, b2]
    moments = [(np.zeros_like(p), np.zeros_like(p)) for p in params]
    onehot = np.eye(2)[y]
    for step in range(1, epochs + 1):
        h = np.maximum(0, x @ w1.T + b1)
        z = h @ w2.T + b2
        p = np.exp(z - z.max(axis=1, keepdims=True))
        p /= p.sum(axis=1, keepdims=True)
        dz = (p - onehot) / len(y)
        dh = (dz @ w2) * (h > 0)
        grads = [dh.T @ x + l2 * w1, dh.sum(0), dz.T @ h + l2 * w2, dz.sum(0)]
        for param, grad, (m, v) in zip(params, grads, moments):
            m *= 0.9
            m += 0.1 * grad
            v *= 0.999
            v += 0.001 * grad * grad
            param -= rate * (m / (1 - 0.9 ** step)) / (np.sqrt(v / (1 - 0.999 ** step)) + 1e-8)
    return [p.astype(np.float32) for p in params]


def predict(params, x):
    w1, b1, w2, b2 = params
    z = np.maximum(0, x @ w1.T + b1) @ w2.T + b2
    return np.exp(z[:, 1]) / np.exp(z).sum(axis=1)


def model_json(params):
    w1, b1, w2, b2 = params
    as_list = lambda a: [float(f"{float(v):.8g}") for v in a]
    layers = [{"weights": [as_list(r) for r in w1], "bias": as_list(b1), "activation": "relu"},
              {"weights": [as_list(r) for r in w2], "bias": as_list(b2), "activation": "softmax"}]
    return json.dumps({"format_version": 1, "embedding_version": 2, "id": "tymbra-vocalness-v2",
                       "labels": ["instrumental", "vocal"], "layers": layers}, separators=(",", ":"))


SNR_DB = [12.0, 6.0, 3.0, 0.0]  # speech over music at several levels


def over_music(rng, work, index, backing, sentences, level):
    """Speech mixed over a stretch of real music at SNR_DB[level], at a random final peak."""
    voice = debian_music.speech(rng, work, index, SECONDS, sentences)
    rms = lambda x: float(np.sqrt(np.mean(x * x)) + 1e-9)
    music = backing * (rms(voice) / rms(backing) * 10 ** (-SNR_DB[level % len(SNR_DB)] / 20))
    return debian_music.normalise(voice + music, float(rng.uniform(0.3, 0.9)))


def debian_material(rng, work, packages, sentences, write_wav, tag):
    """Per track: the whole file and a stretch of it (instrumental), and two other stretches with
    speech over them (vocal)."""
    paths, labels, groups = [], [], []
    for t, (package, path, samples) in enumerate(debian_music.package_tracks(packages, work)):
        paths.append(path)
        labels.append(0)
        groups.append((package, "track"))
        if tag == "train":
            clip = work / f"{tag}_{t:03d}_i.wav"
            write_wav(clip, debian_music.normalise(debian_music.segment(rng, samples, SECONDS),
                                                   float(rng.uniform(0.2, 0.9))), synth.RATE)
            paths.append(clip)
            labels.append(0)
            groups.append((package, "clip"))
        for k in range(2):
            clip = work / f"{tag}_{t:03d}_v{k}.wav"
            backing = debian_music.segment(rng, samples, SECONDS)
            write_wav(clip, over_music(rng, work, f"{tag}_{t}_{k}", backing, sentences, 2 * t + k), synth.RATE)
            paths.append(clip)
            labels.append(1)
            groups.append((package, "speech"))
    return paths, np.array(labels), groups


def report(name, labels, groups, p):
    for package in sorted({g[0] for g in groups}):
        for kind in ("track", "speech"):
            rows = [i for i, g in enumerate(groups) if g == (package, kind)]
            if rows:
                right = sum((p[i] > 0.5) == (labels[i] == 1) for i in rows)
                print(f"{name} {package} {kind}: {right}/{len(rows)} right")
    for kind in ("track", "speech"):
        rows = [i for i, g in enumerate(groups) if g[1] == kind]
        right = sum((p[i] > 0.5) == (labels[i] == 1) for i in rows)
        print(f"{name} all {kind}: {right}/{len(rows)} right ({right / len(rows):.3f})")


def checked_in():
    """The network of the checked-in model source, for comparison."""
    text = (ROOT / "src/tymbra/vocal_model/vocalness_model_data.cpp").read_text()
    layers = json.loads(text[text.index("R\"json(") + 7:text.index(")json\"")])["layers"]
    return [np.array(layers[0]["weights"]), np.array(layers[0]["bias"]), np.array(layers[1]["weights"]),
            np.array(layers[1]["bias"])]


def train(build_dir, work, build_tool, run_tool, write_wav):
    rng = np.random.default_rng(20261216)
    extract = build_tool(pathlib.Path("extract_embedding.cpp"), build_dir, work)
    synth_paths, synth_labels = material(rng, work, 60, write_wav)
    real_paths, real_labels, _ = debian_material(rng, work, debian_music.TRAIN_PACKAGES, debian_music.TRAIN_SENTENCES,
                                                 write_wav, "train")
    hold_paths, hold_labels, hold_groups = debian_material(rng, work, debian_music.HELD_OUT_PACKAGES,
                                                           debian_music.HELD_OUT_SENTENCES, write_wav, "hold")
    x = run_tool(extract, synth_paths + real_paths)
    labels = np.concatenate([synth_labels, real_labels])
    params = fit_network(x, labels)
    print(f"training accuracy {float(np.mean((predict(params, x) > 0.5) == (labels == 1))):.3f} on {len(labels)} clips")
    hold_x = run_tool(extract, hold_paths)
    report("checked-in model, held-out", hold_labels, hold_groups, predict(checked_in(), hold_x))
    report("held-out", hold_labels, hold_groups, predict(params, hold_x))
    text = model_json(params)
    source = ("// Generated by scripts/train-models/train_models.py from synthetic and Debian material; do not edit.\n"
              "#include \"tymbra/vocal_model/vocalness_model.hpp\"\n\n"
              "namespace tymbra::vocal_model {\n\n"
              f"const std::string_view VOCALNESS_MODEL_JSON = R\"json({text})json\";\n\n"
              "}  // namespace tymbra::vocal_model\n")
    (ROOT / "src/tymbra/vocal_model/vocalness_model_data.cpp").write_text(source)
