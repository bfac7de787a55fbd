import subprocess
import sys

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
