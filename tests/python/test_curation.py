"""The curation, profile and export functions on graph files written by write_test_graph."""
import inspect
import json
import os
import pathlib
import re
import subprocess
import sys
import threading
import time

import pytest

import _cadentia
import cadentia

WRITER = pathlib.Path(_cadentia.__file__).parent / "write_test_graph"
PRESETS = ["general", "focus", "party", "workout", "chill", "discovery"]
MISSING = "/nonexistent/library.omb"


def write_graph(path, root, tracks, *flags):
    subprocess.run([str(WRITER), str(path), str(root), str(tracks), *flags], check=True)
    return path


@pytest.fixture(scope="module")
def library(tmp_path_factory):
    """A library of 300 tracks: its root with a small file per track, its graph file with a
    build fingerprint and one without."""
    base = tmp_path_factory.mktemp("library")
    root = base / "root"
    (root / "music").mkdir(parents=True)
    for n in range(300):
        (root / "music" / f"{n:05} track.mp3").write_bytes(b"ID3" + bytes([n % 256]) * 64)
    graph = write_graph(base / "library.omb", root, 300)
    bare = write_graph(base / "bare.omb", root, 300, "--no-fingerprint")
    return {"root": root, "graph": graph, "bare": bare}


@pytest.fixture()
def home(tmp_path, monkeypatch):
    folder = tmp_path / "home"
    monkeypatch.setenv("CADENTIA_HOME", str(folder))
    return folder


def test_module_functions_carry_their_signatures():
    signatures = {
        "export_m3u": ("(omb_path, library_root, out_path, *, cypher=None, track_ids=None, copy_to=None)",
                       "Export a playlist from a saved graph."),
        "profile_library": ("(omb_path)", "Profile curation-relevant statistics from a saved `.omb` graph."),
        "curation_policy": ("(preset)", "Return the complete versioned policy for a named preset."),
        "curate_playlist": ("(omb_path, brief, policy=None)",
                            "Curate from a JSON-compatible brief and optional resolved policy."),
        "audit_playlist": ("(omb_path, track_ids, policy=None, brief=None)",
                           "Audit an ordered id list against an optional policy and original brief."),
        "explain_playlist": ("(omb_path, track_ids, policy=None, brief=None)",
                             "Explain an ordered id list against an optional policy and original brief."),
    }
    for name, (signature, sentence) in signatures.items():
        function = getattr(_cadentia, name)
        assert str(inspect.signature(function)) == signature
        assert function.__doc__.startswith(sentence)
        assert function.__module__ == "_cadentia"
    with pytest.raises(TypeError):
        _cadentia.export_m3u(MISSING, "/", "OUT", None)  # cypher is keyword-only
    with pytest.raises(TypeError):
        _cadentia.curate_playlist(MISSING)  # the brief is required


def test_policy_functions(library):
    focus = _cadentia.curation_policy("FOCUS")
    assert focus == _cadentia.curation_policy("focus")
    assert focus["preset"] == "focus"
    assert list(focus) == ["version", "preset", "eligibility", "diversity", "targets", "transition", "audit"]
    assert focus["version"] == 1
    with pytest.raises(ValueError) as raised:
        _cadentia.curation_policy(" focus")
    assert str(raised.value) == (
        "invalid preset: unknown variant ` focus`, expected one of "
        "`general`, `focus`, `party`, `workout`, `chill`, `discovery`"
    )
    with pytest.raises(ValueError, match="^invalid preset: unknown variant `ﬁ`"):
        _cadentia.curation_policy("ﬁ")  # only A-Z fold
    with pytest.raises(TypeError, match="^argument 'preset': "):
        _cadentia.curation_policy(1)
    for preset in PRESETS:
        policy = _cadentia.curation_policy(preset.upper())
        brief = {"preset": preset, "target_tracks": 10}
        run = _cadentia.curate_playlist(library["graph"], brief, policy)
        assert run["policy"] == policy
        assert run["brief"]["preset"] == preset


FOCUS_BRIEF = {"preset": "focus"}
GENERAL_POLICY = _cadentia.curation_policy("general")
VERSION_2 = {**_cadentia.curation_policy("focus"), "version": 2}


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda: _cadentia.curate_playlist(MISSING, {"preset": "focus", "foo": 1}), ValueError,
         "brief is not valid: unknown field `foo`, expected one of `preset`, `target_tracks`, "
         "`target_duration_sec`, `seed_ids`, `seed_role`, `unsupported_intents` at line 1 column 25"),
        (lambda: _cadentia.curate_playlist(MISSING, {}, {}), ValueError,
         "policy is not valid: missing field `version` at line 1 column 2"),
        (lambda: _cadentia.curate_playlist(MISSING, None), ValueError,
         "brief is not valid: invalid type: null, expected struct PlaylistBrief at line 1 column 4"),
        (lambda: _cadentia.curate_playlist(MISSING, {"seed_ids": {"a"}}), TypeError,
         "Object of type set is not JSON serializable"),
        (lambda: _cadentia.curate_playlist(MISSING, {"target_tracks": float("nan")}), ValueError,
         "brief is not valid: "),
        (lambda: _cadentia.curate_playlist(MISSING, FOCUS_BRIEF, GENERAL_POLICY), ValueError,
         "brief preset Focus does not match policy preset General"),
        (lambda: _cadentia.audit_playlist(MISSING, ["a"], GENERAL_POLICY, FOCUS_BRIEF), ValueError,
         "brief preset Focus does not match policy preset General"),
        (lambda: _cadentia.curate_playlist(MISSING, FOCUS_BRIEF, VERSION_2), ValueError,
         "unsupported policy version 2; expected 1"),
        (lambda: _cadentia.explain_playlist(MISSING, ["a"], VERSION_2), ValueError,
         "unsupported policy version 2; expected 1"),
        (lambda: _cadentia.curate_playlist(MISSING, {"preset": "party"}, VERSION_2), ValueError,
         "brief preset Party does not match policy preset Focus"),
        (lambda: _cadentia.audit_playlist(MISSING, [], brief={"foo": 1}), ValueError,
         "track_ids must contain at least one content hash"),
        (lambda: _cadentia.explain_playlist(MISSING, ["a", " \t"], brief={"foo": 1}), ValueError,
         "track_ids must not contain an empty content hash"),
        (lambda: _cadentia.audit_playlist(MISSING, "abc"), TypeError, "argument 'track_ids': "),
        (lambda: _cadentia.audit_playlist(MISSING, ["a"], brief={"foo": 1}), ValueError,
         "brief is not valid: unknown field `foo`"),
        (lambda: _cadentia.curate_playlist(b"/x.omb", {}), TypeError, "argument 'omb_path': "),
        (lambda: _cadentia.export_m3u(MISSING, "/", "OUT"), ValueError,
         "export_m3u(): pass exactly one of `cypher=` or `track_ids=`"),
        (lambda: _cadentia.export_m3u(MISSING, "/", "OUT", track_ids=[]), ValueError,
         "export_m3u(): `track_ids=` is empty"),
        (lambda: _cadentia.export_m3u(MISSING, "/", "OUT", cypher="RETURN 1", track_ids=[]), ValueError,
         "export_m3u(): pass exactly one of `cypher=` or `track_ids=`, not both"),
        (lambda: _cadentia.export_m3u(MISSING, "/", "OUT", cypher="  \n"), ValueError,
         "export_m3u(): `cypher=` is empty"),
        (lambda: _cadentia.export_m3u(MISSING, "/", "OUT", track_ids="abc"), TypeError,
         "argument 'track_ids': "),
        (lambda: _cadentia.export_m3u(MISSING, "/", "OUT", cypher=3), TypeError, "argument 'cypher': "),
    ],
)
def test_conversion_failures(call, error, text, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(error) as raised:
        call()
    assert type(raised.value) is error
    assert str(raised.value).startswith(text), str(raised.value)
    assert list(tmp_path.iterdir()) == []


def test_curate_audit_explain(library, home):
    graph = library["graph"]
    brief = {"preset": "focus", "target_tracks": 12}
    run = _cadentia.curate_playlist(graph, brief)
    assert run == _cadentia.curate_playlist(graph, brief, None)
    assert list(run) == ["exportable", "track_ids", "build_input_fingerprint", "brief", "policy", "audit",
                         "explanation", "repair_attempts"]
    assert run["brief"] == {"preset": "focus", "target_tracks": 12, "target_duration_sec": None, "seed_ids": [],
                            "seed_role": "pinned", "unsupported_intents": []}
    assert run["policy"] == _cadentia.curation_policy("focus")
    assert len(run["track_ids"]) == 12 and isinstance(run["build_input_fingerprint"], str)
    bare = _cadentia.curate_playlist(library["bare"], brief)
    assert "build_input_fingerprint" not in bare
    assert bare["track_ids"] == run["track_ids"]

    ids = run["track_ids"]
    audit = _cadentia.audit_playlist(graph, ids, brief=brief)
    assert list(audit)[:3] == ["passed", "track_count", "total_duration_sec"]
    assert {**audit, "issues": []} == {**run["audit"], "issues": []}
    assert all(issue in run["audit"]["issues"] for issue in audit["issues"])
    explanation = _cadentia.explain_playlist(graph, ids, brief=brief)
    assert list(explanation) == ["tracks", "transitions", "summary"]
    assert explanation["tracks"] == run["explanation"]["tracks"]
    assert explanation["summary"] == run["explanation"]["summary"][: len(explanation["summary"])]

    general = _cadentia.curation_policy("general")
    assert _cadentia.audit_playlist(graph, ids) == _cadentia.audit_playlist(graph, ids, general)
    assert _cadentia.explain_playlist(graph, ids) == _cadentia.explain_playlist(graph, ids, policy=general)
    party = _cadentia.curation_policy("party")
    strict = {**party, "audit": {**party["audit"], "min_mean_transition_score": 1.0}}
    judged = _cadentia.audit_playlist(graph, ids, strict)
    assert judged["passed"] is False
    assert "mean_transition" in [issue["code"] for issue in judged["issues"]]
    assert _cadentia.audit_playlist(graph, ids)["passed"] is True
    repeated = _cadentia.audit_playlist(graph, ids[:2] + ids[:1])
    assert repeated["duplicate_ids"] == 1 and "duplicate_track" in [issue["code"] for issue in repeated["issues"]]

    padded = _cadentia.audit_playlist(graph, [ids[0], f" {ids[1]}"])
    assert padded["track_count"] == 1 and padded["mean_transition_score"] is None
    missing = [issue for issue in padded["issues"] if issue["code"] == "missing_track"]
    assert [issue["positions"] for issue in missing] == [[2]]
    assert f" {ids[1]} " in missing[0]["message"]

    assert not home.exists() or not any(home.rglob("*.m3u8"))
    with pytest.raises(RuntimeError) as raised:
        _cadentia.curate_playlist(MISSING, brief)
    assert str(raised.value).startswith(f"graph error: load {MISSING}: ")
    with pytest.raises(RuntimeError, match="^graph error: non-UTF-8 path: "):
        _cadentia.audit_playlist("/tmp/\udcff.omb", ids)


STATS = ["aggression", "aggression_confidence", "aggression_forcefulness", "aggression_harshness",
         "aggression_rhythm", "aggression_tension", "arousal_index", "duration_sec", "energy", "flow_smoothness",
         "popularity", "recording_quality", "tension_index", "valence_index", "vocalness"]


def m3u8_paths(path):
    return [line for line in path.read_text().splitlines() if line and not line.startswith("#")]


def test_profile_and_export(library, tmp_path):
    graph, root = library["graph"], library["root"]
    profile = _cadentia.profile_library(graph)
    assert list(profile) == ["tracks", "music_tracks", "canonical_tracks", "eligible_default_tracks",
                             "unique_artists", "unique_albums", "unique_songs", "unique_styles", "quality_tiers",
                             "aggression_models", "stats"]
    assert profile["tracks"] == 300 and profile["unique_artists"] == 38
    assert list(profile["stats"]) == STATS
    assert list(profile["stats"]["energy"]) == ["present", "total", "mean", "min", "p25", "median", "p75", "max"]
    assert profile["stats"]["popularity"] == {"present": 0, "total": 300, "mean": None, "min": None, "p25": None,
                                              "median": None, "p75": None, "max": None}
    with pytest.raises(RuntimeError, match=f"^graph error: load {MISSING}: "):
        _cadentia.profile_library(MISSING)

    ids = _cadentia.curate_playlist(graph, {"target_tracks": 5})["track_ids"]
    out = tmp_path / "lists" / "five.m3u8"
    assert _cadentia.export_m3u(graph, root, out, track_ids=ids, cypher=None) == str(out)
    numbers = [int(path.rsplit("/", 1)[1][:5]) for path in m3u8_paths(out)]
    assert [int(i[-16:], 16) for i in ids] == numbers
    assert all(path.startswith(str(root)) for path in m3u8_paths(out))

    mix, folder = tmp_path / "mix.m3u8", tmp_path / "portable"
    returned = _cadentia.export_m3u(graph, root, mix, track_ids=ids[:3], copy_to=folder)
    assert returned == str(folder / "mix.m3u8")
    assert mix.exists() and len(m3u8_paths(mix)) == 3
    assert len(m3u8_paths(folder / "mix.m3u8")) == 3 and len(list(folder.glob("*.mp3"))) == 3

    queried = tmp_path / "queried.m3u8"
    query = "  MATCH (t:Track) WHERE t.title = 'Title 7' RETURN t.content_hash  \n"
    assert _cadentia.export_m3u(graph, root, queried, cypher=query) == str(queried)
    assert [path.rsplit("/", 1)[1] for path in m3u8_paths(queried)] == ["00007 track.mp3"]


@pytest.mark.parametrize(
    "source, error, text",
    [
        ({"track_ids": ["nope", "a", "nope"]}, ValueError,
         "playlist error: 3 track id(s) not found in graph: [nope, a, nope]"),
        ({"cypher": "MATCH (t:Track) WHERE t.title = 'none' RETURN t"}, ValueError, "playlist error: "),
        ({"cypher": "MATCH (t:Track RETURN t"}, RuntimeError, "graph error: cypher query failed: "),
        ({"cypher": "CREATE (t:Track {content_hash: 'x'}) RETURN t"}, RuntimeError,
         "graph error: cypher query failed: "),
    ],
)
def test_export_failures_write_nothing(library, tmp_path, source, error, text):
    out = tmp_path / "out.m3u8"
    with pytest.raises(error) as raised:
        _cadentia.export_m3u(library["graph"], library["root"], out, **source)
    assert type(raised.value) is error
    assert str(raised.value).startswith(text), str(raised.value)
    assert list(tmp_path.iterdir()) == []


def test_export_io_errors_name_their_path(library, tmp_path):
    graph, root = library["graph"], library["root"]
    ids = _cadentia.curate_playlist(graph, {"target_tracks": 2})["track_ids"]
    cases = [
        ({"out_path": "/proc/nope/mix.m3u8"}, "io error: cannot create /proc/nope: No such file or directory"),
        ({"out_path": tmp_path, "copy_to": None}, f"io error: cannot write {tmp_path}: Is a directory"),
        ({"out_path": tmp_path / "mix.m3u8", "copy_to": "/proc/nope"},
         "io error: cannot create /proc/nope: No such file or directory"),
    ]
    for arguments, text in cases:
        out = arguments.pop("out_path")
        with pytest.raises(RuntimeError) as raised:
            _cadentia.export_m3u(graph, root, out, track_ids=ids, **arguments)
        assert str(raised.value) == text


def test_threads_run_during_curation(tmp_path):
    graph = write_graph(tmp_path / "large.omb", tmp_path, 12000)
    ticks, stop = [], threading.Event()

    def count():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.001)

    counter = threading.Thread(target=count)
    counter.start()
    try:
        time.sleep(0.02)
        start = time.monotonic()
        _cadentia.curate_playlist(graph, {})
        end = time.monotonic()
    finally:
        stop.set()
        counter.join()
    margin = (end - start) / 4
    assert end - start > 0.05
    assert sum(1 for tick in ticks if start + margin < tick < end - margin) >= 5


BINDING = re.compile(r"([a-z_]+)\.([a-z_]+) ([0-9.e+-]+) → ([0-9.e+-]+)")


def test_a_brief_one_artist_cannot_meet_names_what_binds_and_relaxing_that_passes(tmp_path):
    """Seven generated kindred tracks by one artist on two albums: the general preset's diversity
    cannot give four, the refusal says which members bind and what they would need, and a policy
    with exactly those members changed gives a passing, exportable playlist."""
    graph = write_graph(tmp_path / "solo.omb", tmp_path / "root", 7, "--one-style")
    brief = {"preset": "general", "target_tracks": 4}
    refused = _cadentia.curate_playlist(graph, brief)
    assert not refused["exportable"]
    issues = [(issue["code"], issue["message"]) for issue in refused["audit"]["issues"]]
    assert len(issues) == len(set(issues)), issues
    [message] = [message for code, message in issues if code == "infeasible_selection"]
    named = {(section, member): needed for section, member, _, needed in BINDING.findall(message)}
    assert set(named) == {("diversity", "max_per_artist"), ("audit", "max_artist_share"),
                          ("audit", "max_album_share"), ("diversity", "min_artist_gap"),
                          ("audit", "min_unique_artist_ratio")}, message
    policy = _cadentia.curation_policy("general")
    for (section, member), needed in named.items():
        policy[section][member] = int(needed) if section == "diversity" else float(needed)
    relaxed = _cadentia.curate_playlist(graph, brief, policy)
    assert relaxed["audit"]["passed"] and relaxed["exportable"], relaxed["audit"]["issues"]
    assert len(relaxed["track_ids"]) == 4


NAMED = re.compile(r"([a-z_]+(?:\.[a-z_]+)?) (\S+) → ([^\s,;]+)")


def relaxed_request(brief, policy, message):
    """The brief and policy with every member the refusal names set to the value it names."""
    brief, policy = dict(brief), {record: dict(members) if isinstance(members, dict) else members
                                  for record, members in policy.items()}
    named = NAMED.findall(message)
    for member, _, needed in named:
        if member == "target_tracks":
            brief["target_tracks"] = int(needed)
        else:
            record, name = member.split(".")
            policy[record][name] = json.loads(needed)
    return brief, policy, named


def refusal(run):
    [message] = [issue["message"] for issue in run["audit"]["issues"] if issue["code"] == "infeasible_selection"]
    return message


SOLO_REFUSAL = (
    "policy can supply only 2 of 25 requested tracks without relaxing hard constraints; the library has 12 tracks, "
    "of which eligibility removes 4: eligibility.allow_low_quality false → true (removes 4); these bind, with the "
    "values that would allow 12: target_tracks 25 → 12, diversity.max_per_artist 2 → 12, audit.max_artist_share "
    "0.15 → 1, diversity.max_per_album 2 → 3, audit.max_album_share 0.2 → 0.25, diversity.min_artist_gap 3 → 1, "
    "audit.min_unique_artist_ratio 0.5 → 0.083")
# Unrelated tracks follow each other badly too: the order of the twelve misses the transition minimums.
SOLO_REFUSALS = {"kindred": SOLO_REFUSAL,
                 "unrelated": SOLO_REFUSAL + ", audit.min_mean_transition_score 0.45 → 0.08, "
                                             "audit.min_worst_transition_score 0.2 → 0.011"}
SHAPES = {"kindred": ["--one-style", "--one-artist"], "unrelated": ["--one-artist"]}


@pytest.mark.parametrize("shape", SHAPES)
@pytest.mark.parametrize("tracks, brief, whole", [
    (12, {}, True),
    (6, {"preset": "general", "target_tracks": 5}, False),
] + [(12, {"preset": preset}, False) for preset in PRESETS[1:]])
def test_a_refusal_on_one_artists_library_names_what_removed_the_tracks(tmp_path, shape, tracks, brief, whole):
    """A library of one artist, its records kindred or unrelated: whatever removed the tracks (the
    low-quality third, a preset's bounds, the size of the library, the diversity caps, the
    transition and arc thresholds the order misses) is named with the value that keeps enough, and
    a request with those values gives a passing playlist."""
    graph = write_graph(tmp_path / "solo.omb", tmp_path / "root", tracks, *SHAPES[shape])
    refused = _cadentia.curate_playlist(graph, brief)
    assert not refused["exportable"]
    message = refusal(refused)
    assert message == SOLO_REFUSALS[shape] or not whole, message
    policy = _cadentia.curation_policy(brief.get("preset", "general"))
    relaxed_brief, relaxed_policy, named = relaxed_request(brief, policy, message)
    assert named, message
    relaxed = _cadentia.curate_playlist(graph, relaxed_brief, relaxed_policy)
    assert relaxed["exportable"] and relaxed["audit"]["passed"], (message, relaxed["audit"]["issues"])


@pytest.mark.parametrize("shape", SHAPES)
def test_the_command_lines_refusal_on_one_artists_library_relaxes_into_a_stored_playlist(tmp_path, shape):
    """`cadentia curate` with the default brief on one artist's twelve tracks: it exits 1 with the
    module's refusal, and the brief and policy the refusal's values make are stored."""
    home = tmp_path / "home"
    home.mkdir()
    write_graph(home / "music.omb", tmp_path / "root", 12, *SHAPES[shape])
    env = {**os.environ, "CADENTIA_HOME": str(home)}

    def curate(*args):
        code = "import sys, _cadentia; sys.exit(_cadentia._run_cli(sys.argv[1:]))"
        return subprocess.run([sys.executable, "-c", code, "curate", *args, "--format", "json"],
                              capture_output=True, text=True, env=env)

    refused = curate()
    assert refused.returncode == 1, refused.stdout + refused.stderr
    message = refusal(json.loads(refused.stdout)["result"])
    assert message == SOLO_REFUSALS[shape]
    brief, policy, named = relaxed_request({"target_tracks": 25}, _cadentia.curation_policy("general"), message)
    stored = curate("--policy-json", json.dumps(policy), "--tracks", str(brief["target_tracks"]), "--name", "Solo")
    assert stored.returncode == 0, (message, stored.stdout, stored.stderr)
    assert json.loads(stored.stdout)["stored"]["m3u8_path"] == str(home / "playlists" / "solo.m3u8")


def test_the_cadentia_package_gives_the_curation_functions_the_skill_names(library):
    assert str(inspect.signature(cadentia.curate_playlist)) == "(omb_path, brief, policy=None)"
    assert str(inspect.signature(cadentia.curation_policy)) == "(preset='general')"
    assert cadentia.curation_policy() == _cadentia.curation_policy("general")
    assert cadentia.curation_policy("focus") == _cadentia.curation_policy("focus")
    brief = {"preset": "focus", "target_tracks": 6}
    assert cadentia.curate_playlist(library["graph"], brief) == _cadentia.curate_playlist(library["graph"], brief)
    with pytest.raises(ValueError):
        cadentia.curation_policy("loud")
