import os
import pathlib
import signal
import subprocess
import sys
import time

import pytest

import _cadentia


def run_cli(*args):
    """Runs the command line in a child interpreter, so its output is captured."""
    code = "import sys, _cadentia; sys.exit(_cadentia._run_cli(sys.argv[1:]))"
    return subprocess.run([sys.executable, "-c", code, *args], capture_output=True, text=True)


def test_version_line_matches_the_module_version():
    done = run_cli("--version")
    assert done.returncode == 0
    assert done.stdout == f"cadentia {_cadentia.__version__}\n"


def test_unknown_subcommand_fails_with_one_error_line():
    done = run_cli("Scan")
    assert done.returncode == 1
    assert done.stdout == ""
    assert done.stderr == "error: unknown subcommand 'Scan' — try `cadentia --help`\n"


def test_help_is_printed_for_an_empty_argument_list():
    done = run_cli()
    assert done.returncode == 0
    assert done.stdout.startswith("cadentia 0.2.17 — ")


def test_argv_may_be_any_sequence_of_str():
    assert _cadentia._run_cli(("version",)) == 0


@pytest.mark.parametrize("word, status", [("version", 0), ("Scan", 1)])
def test_console_entry_forwards_the_exit_status(monkeypatch, word, status):
    from cadentia import cli

    monkeypatch.setattr(sys, "argv", ["cadentia", word])
    with pytest.raises(SystemExit) as stop:
        cli.main()
    assert stop.value.code == status


# The `cadentia` command as installed: a script of the package's own.
SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "python" / "scripts" / "cadentia"


def loading_the_extension(pid):
    """Whether the process has mapped the extension module, which it does early in its import."""
    try:
        with open(f"/proc/{pid}/maps") as maps:
            return "_cadentia" in maps.read()
    except (FileNotFoundError, ProcessLookupError):
        return False


def search_path_env(*more):
    """The environment with this interpreter's search path, and `more` folders before it."""
    paths = [*map(str, more), *(os.path.abspath(p) for p in sys.path if p)]
    return {**os.environ, "PYTHONPATH": os.pathsep.join(paths)}


def test_the_interrupt_handler_is_set_by_importing_the_entry_before_it_runs():
    # The script imports cadentia.cli and only then calls main(): Ctrl-C between the two, or
    # while the rest of the module loads, ends the command with one line.
    code = "import os, signal\nimport cadentia.cli\nos.kill(os.getpid(), signal.SIGINT)\nprint('went on')\n"
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=search_path_env(),
                          timeout=60)
    assert (done.returncode, done.stdout) == (130, "")
    assert done.stderr == "cadentia: interrupted while starting — nothing was done\n"


def test_a_ctrl_c_held_before_the_entry_loads_reaches_its_handler():
    # What the script does before importing cadentia.cli: Ctrl-C held, then pressed.
    code = ("import _signal, os\n_signal.pthread_sigmask(_signal.SIG_BLOCK, {_signal.SIGINT})\n"
            "os.kill(os.getpid(), _signal.SIGINT)\nimport cadentia.cli\nprint('went on')\n")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=search_path_env(),
                          timeout=60)
    assert (done.returncode, done.stdout) == (130, "")
    assert done.stderr == "cadentia: interrupted while starting — nothing was done\n"


def test_the_script_holds_ctrl_c_until_the_entry_loads(tmp_path):
    # A stand-in for cadentia.cli that says what the script left it: Ctrl-C held, and no
    # module but the interpreter's own start-up and this package's imported before it.
    stand_in = tmp_path / "cadentia"
    stand_in.mkdir()
    (stand_in / "__init__.py").write_text("")
    (stand_in / "cli.py").write_text(
        "import _signal, sys\n"
        "held = _signal.SIGINT in _signal.pthread_sigmask(_signal.SIG_BLOCK, set())\n"
        "def main():\n    print(held, 're' in sys.modules)\n    return 3\n")
    done = subprocess.run([sys.executable, "-S", str(SCRIPT)], capture_output=True, text=True,
                          env={**os.environ, "PYTHONPATH": str(tmp_path)}, timeout=60)
    assert (done.returncode, done.stdout, done.stderr) == (3, "True False\n", "")


def test_ctrl_c_while_the_command_starts_exits_130_with_one_line():
    env = search_path_env()
    interrupted = 0
    for delay in (0.0, 0.0, 0.001, 0.002, 0.004, 0.008):
        child = subprocess.Popen([sys.executable, str(SCRIPT), "--version"], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True, env=env,
                                 preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        deadline = time.monotonic() + 30
        while not loading_the_extension(child.pid) and child.poll() is None and time.monotonic() < deadline:
            time.sleep(0.0002)
        time.sleep(delay)
        child.send_signal(signal.SIGINT)
        try:
            out, err = child.communicate(timeout=60)
        finally:
            child.kill()
        assert "Traceback" not in err, err
        if child.returncode == 0:  # the command had already finished
            assert out == f"cadentia {_cadentia.__version__}\n"
            continue
        assert child.returncode == 130, err
        assert err == "cadentia: interrupted while starting — nothing was done\n"
        assert out == ""
        interrupted += 1
    assert interrupted > 0
