import inspect
import pathlib

import pytest

import _cadentia


def test_module_reports_its_version_and_exports():
    assert _cadentia.__version__ == "0.2.17"
    assert _cadentia.__all__[0] == "__version__"
    functions = [name for name, value in vars(_cadentia).items() if inspect.isbuiltin(value)]
    assert functions[:12] == [
        "scan", "scan_and_enrich", "enrich", "build", "scan_and_build", "export_m3u", "profile_library",
        "curation_policy", "curate_playlist", "audit_playlist", "explain_playlist", "_run_cli",
    ]
    assert _cadentia.__all__[1:] == functions


def test_package_reexports_the_module_version():
    import cadentia

    assert cadentia.__version__ == _cadentia.__version__


def test_functions_carry_their_signatures():
    assert str(inspect.signature(_cadentia.enrich)) == "(library_root, *, api_key=None)"
    assert str(inspect.signature(_cadentia._run_cli)) == "(argv)"
    assert str(inspect.signature(_cadentia.scan)) == "(library_root, *, progress=None)"
    assert str(inspect.signature(_cadentia.scan_and_enrich)) == "(library_root, *, api_key=None, progress=None)"
    assert str(inspect.signature(_cadentia.build)) == "(library_root, out_path=None)"
    assert str(inspect.signature(_cadentia.scan_and_build)) == "(library_root, out_path=None, *, progress=None)"
    assert _cadentia.enrich.__module__ == "_cadentia"
    assert _cadentia.enrich.__doc__.startswith("Fetch Last.fm enrichment for a library")


@pytest.mark.parametrize(
    "call, name",
    [
        (lambda: _cadentia._run_cli("status"), "argv"),
        (lambda: _cadentia._run_cli(["ok", 3]), "argv"),
        (lambda: _cadentia._run_cli(42), "argv"),
        (lambda: _cadentia.enrich(b"/music"), "library_root"),
        (lambda: _cadentia.enrich(3), "library_root"),
        (lambda: _cadentia.build(3), "library_root"),
        (lambda: _cadentia.build("/music", b"/x.omb"), "out_path"),
        (lambda: _cadentia.scan_and_build("/music", 7), "out_path"),
        (lambda: _cadentia.enrich("/music", api_key=1), "api_key"),
        (lambda: _cadentia.scan(b"/music"), "library_root"),
        (lambda: _cadentia.scan_and_enrich("/music", api_key=1, progress=42), "api_key"),
    ],
)
def test_bad_arguments_raise_type_errors_naming_the_parameter(call, name):
    with pytest.raises(TypeError, match=f"^argument '{name}': "):
        call()


def test_binding_follows_the_signature():
    with pytest.raises(TypeError):
        _cadentia.enrich("/music", "key")  # api_key is keyword-only
    with pytest.raises(TypeError):
        _cadentia.enrich(library_root="/music", root="/x")


def test_lone_surrogates_are_refused_in_text_but_kept_in_paths(tmp_path, monkeypatch):
    with pytest.raises(UnicodeEncodeError):
        _cadentia._run_cli(["\udcff"])
    monkeypatch.delenv("LASTFM_API_KEY", raising=False)
    monkeypatch.setenv("CADENTIA_HOME", str(tmp_path / "home"))
    monkeypatch.chdir(tmp_path)
    with pytest.raises(RuntimeError, match="^enrich error: no LASTFM_API_KEY"):
        _cadentia.enrich(str(tmp_path) + "/\udcff")


def test_enrich_without_a_key_raises_runtime_error(tmp_path, monkeypatch):
    monkeypatch.delenv("LASTFM_API_KEY", raising=False)
    monkeypatch.setenv("CADENTIA_HOME", str(tmp_path / "home"))
    monkeypatch.chdir(tmp_path)
    with pytest.raises(RuntimeError) as raised:
        _cadentia.enrich(pathlib.Path(tmp_path), api_key="   ")
    assert str(raised.value) == (
        "enrich error: no LASTFM_API_KEY — set the env var, or add `LASTFM_API_KEY=...` to a .env file "
        "in the current dir, the library root, or ~/.cadentia/.env"
    )


def test_a_progress_that_is_not_callable_is_refused_before_any_work(tmp_path):
    for call in (_cadentia.scan, _cadentia.scan_and_enrich):
        with pytest.raises(ValueError, match=r"^progress must be callable: progress\(stage: str, done: int, total: int\) -> None$"):
            call(tmp_path, progress=42)
    assert not (tmp_path / ".cadentia").exists()
