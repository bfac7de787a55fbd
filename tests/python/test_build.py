import glob
import os
import shutil
import sys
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
