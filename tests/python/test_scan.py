import json
import os
import shutil
import signal
import subprocess
import sys
import threading

import pytest

import _cadentia


def write_tone(path, frequency, seconds):
    path.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run(
        ["ffmpeg", "-v", "quiet", "-y", "-f", "lavfi", "-i", f"sine=frequency={frequency}:duration={seconds}",
         "-ac", "2", "-ar", "44100", "-b:a", "128k", str(path)],
        check=True,
    )


@pytest.fixture()
def library(tmp_path, monkeypatch):
    """Two tones, a copy of one in a sub-folder, a damaged file and a dot-folder that is skipped."""
    if shutil.which("ffmpeg") is None:
        pytest.skip("ffmpeg is needed to make the test library")
    root = tmp_path / "music"
    write_tone(root / "a.mp3", 440, 6)
    write_tone(root / "sub" / "b.MP3", 330, 5)
    shutil.copy(root / "a.mp3", root / "sub" / "copy of a.mp3")
    write_tone(root / ".hidden" / "c.mp3", 550, 3)
    (root / "broken.mp3").write_bytes(b"not audio at all")
    monkeypatch.setenv("CADENTIA_HOME", str(tmp_path / "home"))
    monkeypatch.delenv("LASTFM_API_KEY", raising=False)
    monkeypatch.chdir(tmp_path)
    return root


def test_scan_reports_analyses_once_per_content_and_reuses_on_rescan(library):
    events = []
    report = _cadentia.scan(library, progress=lambda stage, done, total: events.append((stage, done, total)))
    assert list(report) == [
        "total_files", "analyzed", "migrated_analysis", "reused_hash_match", "reused_stat_match", "failed",
        "damaged", "elapsed_sec",
    ]
    assert report["total_files"] == 4
    assert report["analyzed"] == 2
    assert report["reused_hash_match"] == 1
    assert [path for path, _ in report["failed"]] == [str(library / "broken.mp3")]
    assert report["failed"][0][1].startswith("audio analysis error: ")
    assert isinstance(report["elapsed_sec"], float)
    assert {stage for stage, _, _ in events} <= {"walk", "hash", "analyze", "done"}
    assert events[-1][0] == "done"

    again = _cadentia.scan(str(library))
    assert again["analyzed"] == 0
    assert again["reused_stat_match"] == 3


def test_exceptions_of_the_progress_callable_are_dropped_and_the_scan_completes(library):
    def failing(stage, done, total):
        raise ValueError("callable fault")

    report = _cadentia.scan(library, progress=failing)
    assert report["total_files"] == 4 and report["analyzed"] == 2
    # A callable taking two arguments fails every call with TypeError, which is dropped too.
    again = _cadentia.scan(library, progress=lambda stage, done: None)
    assert again["total_files"] == 4 and again["reused_stat_match"] == 3


def test_a_keyboard_interrupt_from_the_callable_cancels_the_scan_and_is_raised_again(library):
    calls = []

    def interrupt(stage, done, total):
        calls.append(stage)
        if stage == "hash":
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        _cadentia.scan(library, progress=interrupt)
    assert calls.count("hash") == 1  # nothing is forwarded after the exception
    report = _cadentia.scan(library)
    assert report["total_files"] == 4


@pytest.fixture(scope="module")
def long_tracks(tmp_path_factory):
    """Eight tones long enough that one analysis worker takes a while over them."""
    if shutil.which("ffmpeg") is None:
        pytest.skip("ffmpeg is needed to make the test library")
    root = tmp_path_factory.mktemp("long") / "music"
    for n in range(8):
        write_tone(root / f"t{n}.mp3", 200 + 40 * n, 8)
    return root


@pytest.fixture()
def slow_library(long_tracks, tmp_path, monkeypatch):
    root = tmp_path / "music"
    shutil.copytree(long_tracks, root)
    monkeypatch.setenv("CADENTIA_HOME", str(tmp_path / "home"))
    monkeypatch.delenv("LASTFM_API_KEY", raising=False)
    return root


def saved_records(root):
    folder = root / ".cadentia" / "analysis"
    return {p.name for p in folder.glob("*.json")} if folder.is_dir() else set()


def one_processor():
    """Pins the calling process to one processor, so a scan runs a single analysis worker."""
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})


@pytest.fixture()
def sigint_handled():
    """SIGINT raises KeyboardInterrupt for the test, whatever disposition the suite started with
    (a background job of a non-interactive shell starts with SIGINT ignored); the previous handler
    is put back afterwards. Yields an event set as the interpreter takes the signal."""
    handled = threading.Event()

    def on_sigint(signum, frame):
        handled.set()
        signal.default_int_handler(signum, frame)

    previous = signal.signal(signal.SIGINT, on_sigint)
    try:
        yield handled
    finally:
        signal.signal(signal.SIGINT, previous)


def test_sigint_mid_analysis_raises_keyboard_interrupt_and_keeps_the_saved_records(slow_library, sigint_handled):
    def at_the_first_record(stage, done, total):
        # Raised once the first record is saved; the scan is held here until the interpreter has
        # taken the signal, so the scan cannot finish first however busy the machine is.
        if stage == "analyze" and not sigint_handled.is_set():
            signal.raise_signal(signal.SIGINT)
            sigint_handled.wait(30)

    everywhere = os.sched_getaffinity(0)
    one_processor()
    try:
        with pytest.raises(KeyboardInterrupt):
            _cadentia.scan(slow_library, progress=at_the_first_record)
    finally:
        os.sched_setaffinity(0, everywhere)
    assert sigint_handled.is_set()
    saved = saved_records(slow_library)
    assert 0 < len(saved) < 8
    again = _cadentia.scan(slow_library)
    assert again["analyzed"] == 8 - len(saved)
    assert again["reused_stat_match"] + again["reused_hash_match"] == len(saved)


def one_processor_and_default_sigint():
    """For a child process: one processor, and SIGINT back to its default even when this
    process was started with it ignored (the child would inherit that)."""
    one_processor()
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def read_lines_until(stream, prefix, act):
    """Reads `stream` to its end on a thread, keeping its lines; runs `act` once, on the first
    line that starts with `prefix`."""
    lines = []

    def read():
        acted = False
        for line in stream:
            lines.append(line)
            if not acted and line.startswith(prefix):
                acted = True
                act()

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    return reader, lines


def test_sigint_stops_the_command_line_scan_with_status_130(slow_library):
    code = "import sys, _cadentia; sys.exit(_cadentia._run_cli(sys.argv[1:]))"
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(os.path.abspath(p) for p in sys.path if p)}
    child = subprocess.Popen([sys.executable, "-c", code, "scan", str(slow_library), "--no-enrich"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env,
                             preexec_fn=one_processor_and_default_sigint)
    # The scan's own progress line for its first saved record sets the signal off.
    reader, lines = read_lines_until(child.stderr, "[scan] Analyze 1/", lambda: child.send_signal(signal.SIGINT))
    try:
        child.wait(timeout=120)
    finally:
        child.kill()
    reader.join()
    err = "".join(lines)
    assert child.returncode == 130, err
    assert "scan cancelled" in err
    assert "scan report for" not in child.stdout.read()
    saved = saved_records(slow_library)
    assert 0 < len(saved) < 8
    # The progress file is left in its final form, not as a scan still running.
    assert "  scan:    complete — 8 files (" in run_cli("progress", str(slow_library)).stdout
    again = _cadentia.scan(slow_library)
    assert again["analyzed"] == 8 - len(saved)


def test_a_path_holding_a_nul_byte_is_refused(library):
    with pytest.raises(ValueError, match="embedded null byte"):
        _cadentia.scan(str(library) + "\0/elsewhere")


def test_progress_arrives_from_worker_threads_with_valid_arguments(library):
    seen = []
    _cadentia.scan(library, progress=lambda stage, done, total: seen.append((stage, done, total, threading.get_ident())))
    assert all(isinstance(done, int) and isinstance(total, int) and 0 <= done <= total for _, done, total, _ in seen)
    assert {ident for stage, _, _, ident in seen if stage == "analyze"} - {threading.get_ident()}


def test_scan_and_enrich_without_a_key_is_a_plain_scan(library):
    result = _cadentia.scan_and_enrich(library)
    assert list(result) == ["scan", "enrich", "enrich_error"]
    assert result["enrich"] is None and result["enrich_error"] is None
    assert result["scan"]["analyzed"] == 2


def run_cli(*args):
    """The command line in a child interpreter that finds the same module as this one."""
    code = "import sys, _cadentia; sys.exit(_cadentia._run_cli(sys.argv[1:]))"
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(os.path.abspath(p) for p in sys.path if p)}
    return subprocess.run([sys.executable, "-c", code, *args], capture_output=True, text=True, env=env)


def test_command_line_scan_prints_the_report(library):
    done = run_cli("scan", str(library))
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith(f"scan report for {library}\n  total files:        4\n  analyzed (new):     2\n")
    assert f"    - {library / 'broken.mp3'}: audio analysis error: " in done.stdout
    assert "[enrich] no LASTFM_API_KEY configured" in done.stderr
    progress = run_cli("progress", str(library))
    assert "  scan:    complete — 4 files (2 analyzed, 1 reused, 1 failed)\n" in progress.stdout


def test_config_driven_scan_prints_a_combined_summary(library, tmp_path):
    other = tmp_path / "more"
    write_tone(other / "d.mp3", 220, 4)
    assert run_cli("sources", "add", str(library)).returncode == 0
    assert run_cli("sources", "add", str(other)).stdout == f"added source: {other}\n"
    done = run_cli("scan", "--no-enrich")
    assert done.returncode == 0, done.stderr
    # The configuration keeps its sources sorted: "more" comes before "music".
    assert done.stdout.index(f"scan report for {other}\n") < done.stdout.index(f"scan report for {library}\n")
    assert done.stdout.endswith(
        "combined scan over 2 source(s):\n"
        "  total files:        5\n"
        "  analyzed (new):     3\n"
        "  migrated (cached):  0\n"
        "  reused (hash match):1\n"
        "  reused (stat match):0\n"
        "  failed:             1\n"
    )


def test_progress_json_shows_the_snapshot_with_derived_figures(library):
    import json

    _cadentia.scan(library)
    done = run_cli("progress", "--json", str(library))
    assert done.returncode == 0
    document = json.loads(done.stdout)
    (source,) = document["sources"]
    assert list(source) == ["enrich", "library_root", "scan"]
    assert source["enrich"] is None
    scan = source["scan"]
    assert list(scan) == sorted(scan)
    assert scan["stage"] == "done" and scan["live"] is False and scan["total"] == 4
    assert scan["analyze_pct"] == 100.0


def test_help_anywhere_prints_the_scans_usage_and_scans_nothing(library):
    done = run_cli("scan", str(library), "--help")
    assert done.returncode == 0
    assert done.stdout.startswith("usage: cadentia scan     <library_root> [--no-enrich]\n")
    assert not (library / ".cadentia").exists()


def mp3_frame_offsets(data):
    """The byte offsets of the MPEG-1 Layer III frames of `data`, walking from header to header."""
    bitrates = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
    rates = [44100, 48000, 32000]
    offsets, at = [], 0
    while at + 4 <= len(data):
        header = data[at:at + 4]
        bitrate_index, rate_index = header[2] >> 4, (header[2] >> 2) & 3
        if (header[0] == 0xFF and header[1] & 0xFE == 0xFA and 0 < bitrate_index < 15 and rate_index < 3):
            offsets.append(at)
            at += 144000 * bitrates[bitrate_index] // rates[rate_index] + ((header[2] >> 1) & 1)
        else:
            at += 1
    return offsets


def damage_copies(library):
    """A copy of a.mp3 with three frame headers marked mono, and one cut in the middle of its tenth frame from the end."""
    data = bytearray((library / "a.mp3").read_bytes())
    frames = mp3_frame_offsets(data)
    assert len(frames) > 100
    (library / "cut.mp3").write_bytes(bytes(data[:frames[-10] + 200]))
    for i in (len(frames) // 4, len(frames) // 2, 3 * len(frames) // 4):
        data[frames[i] + 3] |= 0xC0  # the channel mode: mono
    (library / "damaged.mp3").write_bytes(bytes(data))


def test_every_scan_report_names_the_damaged_files_with_their_counts(library):
    damage_copies(library)
    report = _cadentia.scan(library)
    damaged = {entry["path"]: entry for entry in report["damaged"]}
    assert list(damaged) == [str(library / "cut.mp3"), str(library / "damaged.mp3")]
    cut, frames = damaged[str(library / "cut.mp3")], damaged[str(library / "damaged.mp3")]
    assert (cut["damaged_frames"], cut["foreign_frames"]) == (0, 0)
    assert 0.2 < cut["declared_sec"] - cut["decoded_sec"] < 0.3  # nine and a half frames of 26 ms
    assert (frames["decoded_sec"], frames["declared_sec"]) == (None, None)
    skipped = frames["damaged_frames"] + frames["foreign_frames"]
    assert 3 <= skipped <= 9
    progress = json.loads((library / ".cadentia" / "scan_progress.json").read_text())
    assert (progress["damaged_files"], progress["skipped_frames"]) == (2, skipped)

    shutil.rmtree(library / ".cadentia")
    done = run_cli("scan", str(library), "--no-enrich")
    assert done.returncode == 0, done.stderr
    kinds = [f"{frames['damaged_frames']} damaged frame(s) skipped"] if frames["damaged_frames"] else []
    if frames["foreign_frames"]:
        kinds.append(f"{frames['foreign_frames']} frame(s) of another layout, rate or level skipped")
    assert (
        "  damaged audio in 2 file(s):\n"
        f"    - {library / 'cut.mp3'}: cut short, {cut['decoded_sec']:.1f} s of {cut['declared_sec']:.1f} s decoded\n"
        f"    - {library / 'damaged.mp3'}: {'; '.join(kinds)}\n"
    ) in done.stdout


def test_a_file_that_is_not_audio_is_remembered_as_failed_until_it_changes(tmp_path, monkeypatch):
    """A `.mp3` that holds text fails every scan, and rightly; once failed it no longer makes the
    status ask for a scan, its failure counted apart, until its bytes change. A copy of it under
    another name is known by its content on the next scan."""
    root = tmp_path / "music"
    root.mkdir()
    noise = root / "noise.mp3"
    noise.write_bytes(b"this is a letter, not a song")
    monkeypatch.setenv("CADENTIA_HOME", str(tmp_path / "home"))

    def status():
        done = run_cli("status", str(root), "--format", "json")
        return done.returncode, json.loads(done.stdout)

    for scan in range(2):
        report = _cadentia.scan(str(root))
        assert [path for path, _ in report["failed"]] == [str(noise)], scan
        code, probed = status()
        assert (code, probed["needs_scan"], probed["failed"], probed["missing_from_index"]) == (0, False, 1, 0), scan
    human = run_cli("status", str(root))
    assert "  failed:             1, see `cadentia scan` report\n" in human.stdout
    assert human.stdout.endswith("  => fresh\n") and human.returncode == 0

    shutil.copy(noise, root / "copy.mp3")
    assert status()[1]["missing_from_index"] == 1
    report = _cadentia.scan(str(root))
    assert [path for path, _ in report["failed"]] == [str(root / "copy.mp3"), str(noise)]
    assert report["failed"][0][1].count("copy.mp3") >= 1 and "noise.mp3" not in report["failed"][0][1]
    assert status()[:1] + (status()[1]["failed"],) == (0, 2)

    noise.write_bytes(b"this is a longer letter, still not a song")
    code, probed = status()
    assert (code, probed["needs_scan"], probed["failed"], probed["missing_from_index"]) == (1, True, 1, 1)


def damage_lines(report):
    """The scan report's lines that name the damaged files."""
    lines = report.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("  damaged audio in "))
    return lines[start:start + 3]


def test_a_rescan_and_the_status_report_the_damage_the_first_scan_found(library):
    damage_copies(library)
    first = _cadentia.scan(library)
    progress_path = library / ".cadentia" / "scan_progress.json"
    first_progress = json.loads(progress_path.read_text())
    again = _cadentia.scan(library)
    assert again["analyzed"] == 0
    assert again["damaged"] == first["damaged"]
    progress = json.loads(progress_path.read_text())
    assert (progress["damaged_files"], progress["skipped_frames"]) == (2, first_progress["skipped_frames"])
    # A touched file is hashed again and served by its record, which keeps its damage too.
    os.utime(library / "damaged.mp3", (1_000_000_000, 1_000_000_000))
    touched = _cadentia.scan(library)
    assert (touched["analyzed"], touched["damaged"]) == (0, first["damaged"])

    shutil.rmtree(library / ".cadentia")
    scanned = run_cli("scan", str(library), "--no-enrich")
    rescanned = run_cli("scan", str(library), "--no-enrich")
    assert scanned.returncode == rescanned.returncode == 0, rescanned.stderr
    assert "  analyzed (new):     0\n" in rescanned.stdout
    assert damage_lines(rescanned.stdout) == damage_lines(scanned.stdout)

    status = run_cli("status", str(library))
    named = ["  damaged audio:      2 file(s)", *damage_lines(scanned.stdout)[1:]]
    assert "\n".join(named) + "\n" in status.stdout
    status_json = json.loads(run_cli("status", str(library), "--json").stdout)
    assert status_json["damaged_audio"] == first["damaged"]
