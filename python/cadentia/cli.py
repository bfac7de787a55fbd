"""Console entry of the `cadentia` command."""

import sys

import _cadentia


def main() -> None:
    sys.stdout.flush()
    sys.exit(_cadentia._run_cli(sys.argv[1:]))
