import fcntl
import glob
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import time
import types

import pytest

import _cadentia
import ombrel
from test_scan import write_tone


@pytest.fixture(scope="module")
def scanned(tmp_path_factory):
    """A library of two tones, scanned once for the module."""
    if shutil.which("ffmpeg") is None:
        pytest.skip("ffmpeg is needed to make the test library")
    root = tmp_path_factory.mktemp("lib") / "music"
    write_tone(root / "a.mp3", 440, 6)
    write_tone(root / "b.mp3", 330, 5)
    _cadentia.scan(root)
    return root


@pytest.fixture()
def library(scanned, tmp_path, monkeypatch):
    root = tmp_path / "music"
    shutil.copytree(scanned, root)
    monkeypatch.setenv("CADENTIA_HOME", str(tmp_path / "home"))
    monkeypatch.delenv("LASTFM_API_KEY", raising=False)
    temp = tmp_path / "temp"
    temp.mkdir()
    monkeypatch.setenv("TMPDIR", str(temp))
    return root


def handoff_files(root):
    return glob.glob(os.path.join(root.parent, "temp", "cadentia-*.omb"))


def test_build_hands_over_the_saved_graph_and_leaves_no_temporary_file(library, tmp_path):
    graph = _cadentia.build(library)
    assert isinstance(graph, ombrel.KnowledgeGraph)
    assert handoff_files(library) == []
    out = tmp_path / "music.omb"
    kept = _cadentia.build(str(library), out_path=out)
    saved = ombrel.load(out)
    assert graph.node_counts() == kept.node_counts() == saved.node_counts()
    assert graph.relationship_counts() == saved.relationship_counts()
    assert graph.node_count("Track") == 2
    assert graph.relationship_count("CAMELOT_ADJACENT") == 72
    assert "Library" in graph.node_types


def test_scan_and_build_scans_first(library, tmp_path):
    graph = _cadentia.scan_and_build(library, None, progress=lambda *event: None)
    assert graph.node_count("Track") == 2
    with pytest.raises(ValueError):
        _cadentia.scan_and_build(library, progress=42)


def test_a_library_never_scanned_raises_and_writes_nothing(tmp_path, monkeypatch):
    monkeypatch.setenv("CADENTIA_HOME", str(tmp_path / "home"))
    root = tmp_path / "empty"
    root.mkdir()
    out = tmp_path / "x.omb"
    with pytest.raises(RuntimeError) as raised:
        _cadentia.build(root, out)
    assert str(raised.value) == f"graph error: no cached records under {root} — run cadentia.scan(...) first"
    assert not out.exists()


def test_a_missing_library_folder_is_named_the_same_way_by_both_builds(tmp_path, monkeypatch):
    from test_scan import run_cli

    monkeypatch.setenv("CADENTIA_HOME", str(tmp_path / "home"))
    absent = tmp_path / "absent"
    out = tmp_path / "x.omb"
    for build in (_cadentia.build, _cadentia.scan_and_build):
        with pytest.raises(RuntimeError) as raised:
            build(absent, out)
        assert str(raised.value) == f"io error: no such folder: {absent}"
    done = run_cli("build", str(absent), str(out))
    assert done.returncode == 1
    assert done.stderr.endswith(f"\nerror: io error: no such folder: {absent}\n")
    assert not out.exists() and not absent.exists()


def install_stub(monkeypatch, module):
    monkeypatch.setitem(sys.modules, "ombrel", module)


def raising_load(path):
    raise ValueError("bad container")


@pytest.mark.parametrize(
    "stub, message",
    [
        (
            None,
            "cadentia.build()/scan_and_build() return a ombrel.KnowledgeGraph, but importing `ombrel` failed "
            "(ModuleNotFoundError: import of ombrel halted; None in sys.modules). "
            "Install it: `pip install 'ombrel>=0.17.1'`.",
        ),
        (
            types.SimpleNamespace(load=raising_load),
            "cadentia built the graph, but handing it to `ombrel` failed: ValueError: bad container. cadentia writes "
            "`.omb` files that need ombrel>=0.17.1, and the installed `ombrel` wheel does not report a version — an "
            "older wheel cannot read that container format. Upgrade it: `pip install -U 'ombrel>=0.17.1'`.",
        ),
        (
            types.SimpleNamespace(load=raising_load, __version__="0.16.0"),
            "cadentia built the graph, but handing it to `ombrel` failed: ValueError: bad container. cadentia writes "
            "`.omb` files that need ombrel>=0.17.1, and the installed `ombrel` wheel is 0.16.0 — an older wheel "
            "cannot read that container format. Upgrade it: `pip install -U 'ombrel>=0.17.1'`.",
        ),
    ],
)
def test_a_missing_or_failing_package_keeps_the_out_file(library, tmp_path, monkeypatch, stub, message):
    install_stub(monkeypatch, stub)
    out = tmp_path / "kept.omb"
    with pytest.raises(RuntimeError) as raised:
        _cadentia.build(library, out)
    assert str(raised.value) == message
    assert raised.value.__cause__ is None
    assert ombrel.load(out).node_count("Track") == 2, "the real package, bound at import, reads the kept file"
    with pytest.raises(RuntimeError):
        _cadentia.build(library)
    assert handoff_files(library) == []


def test_an_out_path_that_is_not_utf8_is_refused_after_the_build(library, tmp_path):
    out = os.fsdecode(bytes(tmp_path) + b"/\xff.omb")
    with pytest.raises(RuntimeError) as raised:
        _cadentia.build(library, out)
    assert str(raised.value) == f"graph error: non-UTF-8 path: {tmp_path}/\ufffd.omb"


@pytest.fixture()
def sigint_raises():
    """Ctrl-C raises KeyboardInterrupt here even when the run started with SIGINT ignored."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)


def interrupting_load(path):
    signal.raise_signal(signal.SIGINT)
    raise AssertionError("the interrupt should have been raised")


def test_an_interrupt_during_the_hand_off_is_a_keyboard_interrupt(library, monkeypatch, sigint_raises):
    install_stub(monkeypatch, types.SimpleNamespace(load=interrupting_load))
    with pytest.raises(KeyboardInterrupt):
        _cadentia.build(library)
    assert handoff_files(library) == []


def test_an_interrupt_while_ombrel_is_imported_is_a_keyboard_interrupt(library, monkeypatch, sigint_raises):
    real_import = __import__

    def interrupted_import(name, *args, **kwargs):
        if name == "ombrel":
            raise KeyboardInterrupt
        return real_import(name, *args, **kwargs)

    monkeypatch.delitem(sys.modules, "ombrel")
    monkeypatch.setattr("builtins.__import__", interrupted_import)
    with pytest.raises(KeyboardInterrupt):
        _cadentia.build(library)
    assert handoff_files(library) == []


def test_an_interrupt_after_the_graph_file_is_published_does_not_undo_the_build(library, tmp_path, monkeypatch,
                                                                                 sigint_raises):
    def load_while_interrupted(path):
        signal.raise_signal(signal.SIGINT)
        return ("loaded", path)

    install_stub(monkeypatch, types.SimpleNamespace(load=load_while_interrupted))
    out = tmp_path / "music.omb"
    assert _cadentia.build(library, out) == ("loaded", str(out))
    assert out.is_file()
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler


def blocked_writing_stderr(pid):
    """Whether the process waits inside write(2) on its standard error."""
    try:
        with open(f"/proc/{pid}/syscall") as call:
            return call.read().startswith("1 0x2 ")
    except OSError:
        return False


def test_ctrl_c_during_the_build_command_publishes_nothing(library, tmp_path):
    out = tmp_path / "out" / "music.omb"
    out.parent.mkdir()
    # The child's standard error is a full pipe, so the build stops on its first progress line
    # until the interrupt has been sent: the interrupt comes from that line, whatever the speed.
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
    filler = b"x" * fcntl.fcntl(write_end, fcntl.F_GETPIPE_SZ)
    os.write(write_end, filler)
    code = "import sys, _cadentia; sys.exit(_cadentia._run_cli(sys.argv[1:]))"
    child = subprocess.Popen(
        [sys.executable, "-c", code, "build", str(library), str(out)],
        stdout=subprocess.PIPE,
        stderr=write_end,
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL),
    )
    os.close(write_end)
    while not blocked_writing_stderr(child.pid):
        assert child.poll() is None, "the child ended before writing its first progress line"
        time.sleep(0.01)
    child.send_signal(signal.SIGINT)
    with os.fdopen(read_end, "rb") as errors:
        rest = errors.read()[len(filler):].decode()
    stdout, _ = child.communicate(timeout=120)
    assert child.returncode == 130
    assert stdout == b""
    lines = rest.splitlines()
    assert lines[0].startswith("[build] loading cached records from ")
    assert lines[-1] == "build cancelled — what was finished is saved; run the command again to go on"
    assert "error:" not in rest
    assert os.listdir(out.parent) == []


def test_ombrel_load_takes_str_bytes_and_path_like_names(library, tmp_path):
    out = tmp_path / "music.omb"
    _cadentia.build(library, out)
    odd = bytes(tmp_path) + b"/\xff music.omb"
    os.rename(out, odd)
    for name in (odd, os.fsdecode(odd), pathlib.Path(os.fsdecode(odd))):
        assert ombrel.load(name).node_count("Track") == 2
    with pytest.raises(OSError):
        ombrel.load(bytes(tmp_path) + b"/missing.omb")
