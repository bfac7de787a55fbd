"""Console entry of the `cadentia` command."""

import _signal  # the interpreter's own: `signal` would first import enum, long enough to be interrupted
import os

_STARTING_INTERRUPTED = 130  # the status a shell reports for Ctrl-C


def _interrupted_while_starting(signum, frame):
    os.write(2, "cadentia: interrupted while starting — nothing was done\n".encode())
    os._exit(_STARTING_INTERRUPTED)


# Set as this module loads, before anything else is imported: from here Ctrl-C while the command
# starts (most of it is loading the extension module) ends it with one line instead of a
# traceback. The command's own handlers take over once it runs. The `cadentia` script holds
# Ctrl-C from its first line; released here, one held meanwhile reaches this handler.
_before_start = _signal.signal(_signal.SIGINT, _interrupted_while_starting)
_signal.pthread_sigmask(_signal.SIG_UNBLOCK, {_signal.SIGINT})

import sys  # noqa: E402  (after the handler, like every import of the start)


def main() -> None:
    try:
        import _cadentia

        sys.stdout.flush()
        status = _cadentia._run_cli(sys.argv[1:])
    finally:
        _signal.signal(_signal.SIGINT, _before_start)
    sys.exit(status)
