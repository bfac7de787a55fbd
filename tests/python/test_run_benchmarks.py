"""The benchmarks runner fails a run whose figure is outside its limit, after printing every
figure and reading each figure outside its limit again up to twice, and leaves a figure that
needs idle cores uncompared on a loaded machine. Each case runs
the real script from a copy of the checkout's layout (scripts/ beside bench/) over a stand-in
benchmark binary that writes the JSON a benchmark writes; `nproc` is replaced on PATH, so that
the load average always reads as below or above half the cores."""

import os
import pathlib
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEADLINE_S = 60

# Prints the two figures as a benchmark's JSON at the path --benchmark_out names.
STAND_IN = """#!/usr/bin/env bash
for arg in "$@"; do
  case "$arg" in --benchmark_out=*) out="${arg#--benchmark_out=}" ;; esac
done
printf '%s' '{"benchmarks": [{"name": "stand_in", "FIGURE_plain_ratio": 1.5, "FIGURE_pool_speedup": 0.2}]}' >"$out"
"""


# Reads plain_ratio as 1.5 the first time it runs and as each of `later` after, in turn; notes the
# filter each run was given.
STEPPING_STAND_IN = """#!/usr/bin/env bash
here="$(dirname "$0")"
for arg in "$@"; do
  case "$arg" in
    --benchmark_out=*) out="${arg#--benchmark_out=}" ;;
    --benchmark_filter=*) echo "${arg#--benchmark_filter=}" >>"$here/filters" ;;
  esac
done
runs=$(cat "$here/runs" 2>/dev/null || echo 0)
echo $((runs + 1)) >"$here/runs"
values=(1.5 LATER)
value=${values[$runs]:-${values[-1]}}
printf '{"benchmarks": [{"name": "stand_in/iterations:1", "FIGURE_plain_ratio": %s}]}' "$value" >"$out"
"""


def run_runner(tmp_path, limits, cores, *options, stand_in=STAND_IN):
    (tmp_path / "scripts").mkdir()
    shutil.copy(ROOT / "scripts" / "run-benchmarks", tmp_path / "scripts" / "run-benchmarks")
    (tmp_path / "bench").mkdir()
    (tmp_path / "bench" / "stand_in_bench.cpp").write_text("\n".join(limits) + "\n#include <cstdio>\n")
    build = tmp_path / "build"
    build.mkdir()
    binary = build / "bench_stand_in"
    binary.write_text(stand_in)
    binary.chmod(0o755)
    tools = tmp_path / "tools"
    tools.mkdir()
    nproc = tools / "nproc"
    nproc.write_text(f"#!/bin/sh\necho {cores}\n")
    nproc.chmod(0o755)
    env = dict(os.environ, PATH=f"{tools}:{os.environ['PATH']}")
    try:
        return subprocess.run(["bash", str(tmp_path / "scripts" / "run-benchmarks"), str(build), *options],
                              capture_output=True, text=True, env=env, timeout=DEADLINE_S)
    except subprocess.TimeoutExpired:
        pytest.fail(f"the runner did not end within {DEADLINE_S} s")


# A huge core count makes every load idle; none makes every load too high for an idle limit.
IDLE, LOADED = 100000, 0


@pytest.mark.parametrize(
    "limits, cores, exit_code, outside, not_compared",
    [
        (["// limit plain_ratio <= 2", "// limit pool_speedup >= 0.1 when idle"], IDLE, 0, [], []),
        (["// limit plain_ratio <= 1", "// limit pool_speedup >= 0.1 when idle"], IDLE, 1, ["plain_ratio 1.5"], []),
        (["// limit plain_ratio <= 2", "// limit pool_speedup >= 0.5 when idle"], IDLE, 1, ["pool_speedup 0.2"], []),
        (["// limit plain_ratio <= 2", "// limit pool_speedup >= 0.5 when idle"], LOADED, 0, [], ["pool_speedup 0.2"]),
        (["// limit plain_ratio <= 1", "// limit pool_speedup >= 0.5 when idle"], LOADED, 1, ["plain_ratio 1.5"],
         ["pool_speedup 0.2"]),
        (["// limit plain_ratio <= 2", "// limit missing_figure < 3"], IDLE, 1, ["missing_figure: not measured"], []),
    ],
)
def test_a_figure_outside_its_limit_fails_the_run_after_all_are_printed(tmp_path, limits, cores, exit_code, outside,
                                                                       not_compared):
    run = run_runner(tmp_path, limits, cores)
    assert run.returncode == exit_code, run.stdout + run.stderr
    lines = run.stdout.splitlines()
    assert "FIGURE plain_ratio 1.5" in lines and "FIGURE pool_speedup 0.2" in lines
    assert any(line.startswith("load average before bench_stand_in: ") for line in lines), run.stdout
    listed = lines[lines.index(f"figures outside their limits: {len(outside)}") + 1:]
    for name in outside:
        assert any(line.strip().startswith(name) for line in listed), run.stdout
    held = lines[lines.index(f"figures not compared, the machine too loaded for them: {len(not_compared)}") + 1:]
    for name in not_compared:
        assert any(line.strip().startswith(name) and "when idle; load " in line for line in held), run.stdout


def test_the_checks_run_compares_no_figure(tmp_path):
    run = run_runner(tmp_path, ["// limit plain_ratio <= 1"], IDLE, "--checks")
    assert run.returncode == 0, run.stdout + run.stderr
    assert "FIGURE" not in run.stdout and "outside their limits" not in run.stdout


@pytest.mark.parametrize(
    "later, exit_code, readings, outside",
    [
        (["0.9"], 0, "plain_ratio 1.5 then 0.9", []),
        (["1.4", "0.8"], 0, "plain_ratio 1.5 then 1.4 then 0.8", []),
        (["1.4", "1.2"], 1, "plain_ratio 1.5 then 1.4 then 1.2", ["plain_ratio 1.2 (limit <= 1"]),
    ],
)
def test_a_figure_outside_its_limit_is_read_again_twice_and_its_best_reading_counts(tmp_path, later, exit_code,
                                                                                    readings, outside):
    stand_in = STEPPING_STAND_IN.replace("LATER", " ".join(later))
    run = run_runner(tmp_path, ["// limit plain_ratio <= 1"], IDLE, stand_in=stand_in)
    assert run.returncode == exit_code, run.stdout + run.stderr
    lines = run.stdout.splitlines()
    assert "figures read again, outside their limits at first: 1" in lines, run.stdout
    assert f"  {readings}" in lines, run.stdout
    listed = lines[lines.index(f"figures outside their limits: {len(outside)}") + 1:]
    for name in outside:
        assert any(line.strip().startswith(name) for line in listed), run.stdout
    filters = (tmp_path / "build" / "filters").read_text().split()
    assert filters == ["^stand_in(/|$)"] * len(later), filters


def test_a_figure_within_its_limit_is_not_read_again(tmp_path):
    run = run_runner(tmp_path, ["// limit plain_ratio <= 2"], IDLE, stand_in=STEPPING_STAND_IN.replace("LATER", "0.9"))
    assert run.returncode == 0, run.stdout + run.stderr
    assert (tmp_path / "build" / "runs").read_text().strip() == "1"
    assert "figures read again, outside their limits at first: 0" in run.stdout.splitlines()
