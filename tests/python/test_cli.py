import os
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


# The console entry as pip writes it for `cadentia = "cadentia.cli:main"`.
CONSOLE_ENTRY = """\
import re
import sys
from cadentia.cli import main
if __name__ == "__main__":
    sys.argv[0] = re.sub(r"(-script\\.pyw|\\.exe)?$", "", sys.argv[0])
    sys.exit(main())
"""


def loading_the_extension(pid):
    """Whether the process has mapped the extension module, which it does early in its import."""
    try:
        with open(f"/proc/{pid}/maps") as maps:
            return "_cadentia" in maps.read()
    except (FileNotFoundError, ProcessLookupError):
        return False


def test_the_interrupt_handler_is_set_by_importing_the_entry_before_it_runs():
    # The console entry imports cadentia.cli and only then calls main(): Ctrl-C between the two,
    # or while the rest of the module loads, ends the command with one line.
    code = "import os, signal\nimport cadentia.cli\nos.kill(os.getpid(), signal.SIGINT)\nprint('went on')\n"
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(os.path.abspath(p) for p in sys.path if p)}
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=60)
    assert (done.returncode, done.stdout) == (130, "")
    assert done.stderr == "cadentia: interrupted while starting — nothing was done\n"


def test_ctrl_c_while_the_command_starts_exits_130_with_one_line(tmp_path):
    entry = tmp_path / "cadentia"
    entry.write_text(CONSOLE_ENTRY)
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(os.path.abspath(p) for p in sys.path if p)}
    interrupted = 0
    for delay in (0.0, 0.0, 0.001, 0.002, 0.004, 0.008):
        child = subprocess.Popen([sys.executable, str(entry), "--version"], stdout=subprocess.PIPE,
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
