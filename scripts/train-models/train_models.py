#!/usr/bin/env python3
"""Trains the analysis library's built-in models on synthetic material and on music and speech
that Debian packages ship, and writes them as the source files the build embeds. Run by hand,
never by the build:

    python3 scripts/train-models/train_models.py --build-dir build/release aggression
    python3 scripts/train-models/train_models.py --build-dir build/release vocalness

The build directory must hold built tymbra, veltrano and common libraries; the inputs of each
model (the 39 aggression features, the 48-value embedding) are computed by small programs linked
against them, so the models see exactly what the analysis computes. Needs numpy, g++,
pkg-config, ffmpeg, the soundtrack packages of debian_music.py and, for vocalness,
espeak-ng and festival with festvox-kallpc16k.
"""
import argparse
import hashlib
import pathlib
import struct
import subprocess
import sys
import tempfile
import wave

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(HERE))
import rank_trees  # noqa: E402
import synth  # noqa: E402
import debian_music  # noqa: E402

FEATURE_NAMES = [
    "crest_median", "crest_p90", "dissonance_median", "dissonance_p90", "mfcc0", "mfcc2",
    "contrast0", "contrast1", "contrast2", "contrast3", "contrast4", "centroid", "bandwidth",
    "tempo_position", "onset_density", "danceability", "grid_regularity", "dynamic_range",
    "energy", "high_band_ratio_median", "high_band_ratio_p90", "high_band_flatness_median",
    "high_band_flux_p90", "drive", "drive_harshness", "drive_tension", "harshness",
    "groove_softness", "tension", "strong_onset_rate", "strong_onset_interval_cv",
    "onset_strength_median", "onset_strength_p90", "loudness_spread", "peak_power_ratio_median",
    "window_drive", "window_harshness", "window_hot_fraction", "window_drive_harshness",
]
LEAF_BUDGETS = [16] * 13 + [14] * 3  # 13 trees of 31 nodes and 3 of 27: a 7048-byte blob
PRIOR_WEIGHT = 0.1


def write_wav(path, samples, rate):
    pcm = (np.clip(samples, -1, 1) * 32767).astype("<i2")
    with wave.open(str(path), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(pcm.tobytes())


def build_tool(source, build_dir, work):
    libs = [build_dir / "src/tymbra/libtymbra.a", build_dir / "src/veltrano/libveltrano.a",
            build_dir / "src/common/libcommon.a"]
    pkg = subprocess.run(["pkg-config", "--libs", "libavformat", "libavcodec", "libavutil", "fftw3f"],
                         check=True, capture_output=True, text=True).stdout.split()
    exe = work / source.stem
    subprocess.run(["g++", "-std=c++23", "-O2", f"-I{ROOT / 'src'}", str(HERE / source), "-o", str(exe),
                    *map(str, libs), *pkg, "-lfftw3f_threads", "-ltbb", "-lfmt", "-lcrypto", "-lz",
                    "-lpthread"], check=True)
    return exe


def run_tool(exe, paths, jobs=4):
    """The tool's rows for `paths`, in order, from `jobs` processes each given a share of them."""
    shares = [paths[i::jobs] for i in range(jobs)]
    procs = [subprocess.Popen([str(exe), *map(str, share)], stdout=subprocess.PIPE, text=True) for share in shares if share]
    lines = [p.communicate()[0].splitlines() for p in procs]
    if any(p.returncode for p in procs):
        raise RuntimeError(f"{exe.name} failed")
    out = [lines[i % jobs][i // jobs] for i in range(len(paths))]
    return np.array([[float(v) for v in line.split()] for line in out], dtype=np.float32)


def c_bytes(name, data):
    rows = [", ".join(f"0x{b:02x}" for b in data[i:i + 16]) for i in range(0, len(data), 16)]
    body = ",\n    ".join(rows)
    return f"const std::uint8_t {name}[{len(data)}] = {{\n    {body}}};\n"


def c_digest(data):
    digest = hashlib.sha256(data).digest()
    return "{" + ", ".join(f"0x{b:02x}" for b in digest) + "}"


# ---- aggression ranking model ----

def aggression_material(work, rng, count):
    paths, levels = [], []
    for i in range(count):
        level = float(rng.random())
        path = work / f"aggression_{i:04d}.wav"
        write_wav(path, synth.aggression_clip(rng, level), synth.RATE)
        paths.append(path)
        levels.append(level)
    return paths, np.array(levels, dtype=np.float32)


def fit_logistic(x, y, l2=0.1, steps=4000, rate=0.5):
    w = np.zeros(x.shape[1])
    b = 0.0
    for _ in range(steps):
        p = 1 / (1 + np.exp(-(x @ w + b)))
        w -= rate * (x.T @ (p - y) / len(y) + l2 * w / len(y))
        b -= rate * float(np.mean(p - y))
    return w.astype(np.float32), np.float32(b)


def platt(z, y, steps=4000, rate=0.1):
    a, c = 1.0, 0.0
    for _ in range(steps):
        p = 1 / (1 + np.exp(-(a * z + c)))
        a -= rate * float(np.mean((p - y) * z))
        c -= rate * float(np.mean(p - y))
    return np.float32(max(a, 1e-3)), np.float32(c)


def linear_artifact(schema, weights):
    head = b"VELTRANO" + struct.pack("<HH", 1, 1) + schema
    head += struct.pack("<IIfIfIfI", len(weights), 0, 0.1, 100, 1e-6, 4, 0.0, len(weights))
    return head + struct.pack(f"<{len(weights)}f", *weights)


def rank_blob(schema, scale, offset, centers, trees):
    blob = b"TMBAGGR2" + struct.pack("<IIII", 2, 39, 16, 3) + schema
    blob += struct.pack("<fffffff", 0.0, 0.2, 0.8, scale, offset, 0.07, PRIOR_WEIGHT)
    blob += struct.pack("<39f", *centers)
    for tree in trees:
        blob += struct.pack("<H", len(tree))
        for feature, leaf, left, right, threshold, value in tree:
            blob += struct.pack("<BBHHff", feature, leaf, left, right, threshold, value)
    return blob


def score(x, harsh, w, centers, scale, offset, trees):
    p = 1 / (1 + np.exp(-(((x - centers) @ w) * scale + offset)))
    t = sum(rank_trees.predict_tree(tree, x) for tree in trees)
    return np.clip(PRIOR_WEIGHT * (harsh - 0.5) + 0.2 * p + 0.8 * np.clip(t, 0, 1), 0, 1)


def quiet_clip(rng, source, peak):
    """A stretch of `source` (or, if None, of faint noise) brought down to `peak`."""
    n = int(24.0 * synth.RATE)
    clip = rng.normal(0, 1, n).astype(np.float32) if source is None else debian_music.segment(rng, source, 24.0)
    return debian_music.normalise(clip, peak)


def real_aggression_material(rng, work, packages, tag):
    """Stretches of each track at its package's rough level, plus quiet (peak -34 to -50 dB) and
    near-silent (-60 to -80 dB) stretches at level 0."""
    paths, levels, kinds = [], [], []
    for t, (package, _, samples) in enumerate(debian_music.package_tracks(packages, work)):
        for kind, peak, level in (("music", float(rng.uniform(0.3, 0.9)), debian_music.PACKAGES[package]),
                                  ("quiet", 10 ** (float(rng.uniform(-50, -34)) / 20), 0.0),
                                  ("near-silent", 10 ** (float(rng.uniform(-80, -60)) / 20), 0.0)):
            path = work / f"{tag}_aggr_{t:03d}_{kind}.wav"
            write_wav(path, quiet_clip(rng, samples, peak), synth.RATE)
            paths.append(path)
            levels.append(level)
            kinds.append((package, kind))
    for k in range(8):
        path = work / f"{tag}_aggr_noise_{k}.wav"
        write_wav(path, quiet_clip(rng, None, 10 ** (float(rng.uniform(-80, -60)) / 20)), synth.RATE)
        paths.append(path)
        levels.append(0.0)
        kinds.append(("noise", "near-silent"))
    return paths, np.array(levels, dtype=np.float32), kinds


def train_aggression(build_dir, work):
    rng = np.random.default_rng(20261215)
    paths, levels = aggression_material(work, rng, 360)
    real_paths, real_levels, _ = real_aggression_material(rng, work, debian_music.TRAIN_PACKAGES, "train")
    hold_paths, hold_levels, hold_kinds = real_aggression_material(rng, work, debian_music.HELD_OUT_PACKAGES, "hold")
    hold_tracks = [path for package, path, _ in debian_music.package_tracks(debian_music.HELD_OUT_PACKAGES, work)]
    extract = build_tool(pathlib.Path("extract_aggression.cpp"), build_dir, work)
    table = run_tool(extract, paths + real_paths)
    x, coverage = table[:, :39], table[:, 39]
    print(f"tonal coverage: min {coverage.min():.3f} median {np.median(coverage):.3f}")
    # The last 60 synthetic clips are held out; the real training clips join the first 300.
    train = np.r_[0:300, 360:len(table)]
    hold = np.r_[300:360]
    levels = np.concatenate([levels, real_levels])
    labels = (levels > 0.5).astype(np.float32)
    centers = x[train].mean(axis=0).astype(np.float32)
    w, _ = fit_logistic(x[train] - centers, labels[train])
    # The artifact's intercept is 0: calibration on the bare linear sum carries the bias.
    scale, offset = platt((x[train] - centers) @ w, labels[train])
    trees = rank_trees.boost(x[train], levels[train], LEAF_BUDGETS, 0.35)
    schema = hashlib.sha256(("tymbra aggression features v3\n" + "\n".join(FEATURE_NAMES)).encode()).digest()
    artifact = linear_artifact(schema, w)
    blob = rank_blob(schema, scale, offset, centers, trees)
    assert len(artifact) == 232 and len(blob) == 7048, (len(artifact), len(blob))
    model = lambda rows: score(rows, rows[:, 26], w, centers, scale, offset, trees)
    held = model(x[hold])
    print(f"held-out synthetic: correlation of score and level {np.corrcoef(held, levels[hold])[0, 1]:.3f}")
    clips = model(run_tool(extract, hold_paths)[:, :39])
    tracks = model(run_tool(extract, hold_tracks)[:, :39])
    for package in debian_music.HELD_OUT_PACKAGES:
        for kind in ("music", "quiet", "near-silent"):
            s = clips[[i for i, k in enumerate(hold_kinds) if k == (package, kind)]]
            print(f"held-out {package} {kind} clips: min {s.min():.3f} median {np.median(s):.3f} max {s.max():.3f}")
    silent = clips[[i for i, k in enumerate(hold_kinds) if k[1] == "near-silent"]]
    music = np.concatenate([tracks, clips[[i for i, k in enumerate(hold_kinds) if k[1] == "music"]]])
    print(f"held-out whole tracks: min {tracks.min():.3f} median {np.median(tracks):.3f} max {tracks.max():.3f}")
    print(f"held-out: highest near-silent {silent.max():.3f}, lowest music {music.min():.3f}")
    write_rank_source(blob, artifact)


def write_rank_source(blob, artifact):
    text = (
        "// Generated by scripts/train-models/train_models.py from synthetic and Debian material; do not edit.\n"
        "#include \"tymbra/aggression/builtin_rank_model.hpp\"\n\n"
        "namespace tymbra::aggression::builtin {\nnamespace {\n\n"
        + c_bytes("kRankBlobBytes", blob) + "\n" + c_bytes("kLinearArtifactBytes", artifact)
        + "\n}  // namespace\n\n"
        "const std::span<const std::uint8_t> kRankBlob(kRankBlobBytes);\n"
        f"const veltrano::artifact::Digest kRankBlobDigest = {c_digest(blob)};\n"
        "const std::span<const std::uint8_t> kLinearArtifact(kLinearArtifactBytes);\n"
        f"const veltrano::artifact::Digest kLinearArtifactDigest = {c_digest(artifact)};\n\n"
        "}  // namespace tymbra::aggression::builtin\n")
    (ROOT / "src/tymbra/aggression/builtin_rank_model_data.cpp").write_text(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", type=pathlib.Path, required=True)
    parser.add_argument("model", choices=["aggression", "vocalness"])
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        work = pathlib.Path(tmp)
        if args.model == "aggression":
            train_aggression(args.build_dir.resolve(), work)
        else:
            import vocalness
            vocalness.train(args.build_dir.resolve(), work, build_tool, run_tool, write_wav)


if __name__ == "__main__":
    main()
