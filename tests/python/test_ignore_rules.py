"""The rows of the ignore-rule table (tests/vireo/server/source/ignore_test.cpp) checked against
git's own answer, so the table is not our reading of gitignore alone."""
import subprocess

import pytest

RULES = "# build output\n*.log\n!keep.log\nbuild/\n/top\na/**/b\n**/x\n\\#name\ndir/*.c\n\n"

ROWS = [
    ("app.log", False, True), ("sub/app.log", False, True), ("keep.log", False, False),
    ("sub/keep.log", False, False), ("build", True, True), ("build", False, False),
    ("sub/build", True, True), ("top", False, True), ("sub/top", False, False),
    ("a/b", False, True), ("a/q/r/b", False, True), ("c/a/b", False, False),
    ("x", False, True), ("deep/er/x", False, True), ("#name", False, True),
    ("name", False, False), ("dir/m.c", False, True), ("dir/sub/m.c", False, False),
    ("other/dir/m.c", False, False), ("readme.md", False, False),
]


@pytest.mark.parametrize("path,is_dir,ignored", ROWS)
def test_row_matches_git(tmp_path, path, is_dir, ignored):
    subprocess.run(["git", "init", "-q", str(tmp_path)], check=True)
    (tmp_path / ".gitignore").write_text(RULES)
    entry = tmp_path / path
    if is_dir:
        entry.mkdir(parents=True)
    else:
        entry.parent.mkdir(parents=True, exist_ok=True)
        entry.write_text("x")
    asked = path + "/" if is_dir else path
    found = subprocess.run(["git", "-C", str(tmp_path), "check-ignore", "-q", asked],
                           env={"PATH": "/usr/bin:/bin", "HOME": str(tmp_path), "GIT_CONFIG_NOSYSTEM": "1"})
    assert found.returncode in (0, 1)
    assert (found.returncode == 0) == ignored
