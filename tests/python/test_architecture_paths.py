"""ARCHITECTURE.md stays true to the checkout. Every path it names in backticks exists: a path
is read from the repository root, from `src/`, or from a folder the document named before it,
as the document names a component's folder and then the parts inside it. Its components table
gives each component one short line. And the includes between the agents' side folders point
the one way the document draws them."""

import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[2]
DOCUMENT = ROOT / "ARCHITECTURE.md"
SUFFIXES = (".cpp", ".hpp", ".md", ".cmake", ".py", ".txt")
MOST_WORDS_A_COMPONENT = 40
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def named_paths(text):
    """The backticked words that read as paths: with a slash or a source suffix, without
    placeholders, patterns, namespaces or calls."""
    for word in re.findall(r"`([^`\s]+)`", text):
        if any(mark in word for mark in ("<", "*", "::", "(")):
            continue
        if ("/" in word and word != "/") or word.endswith(SUFFIXES) and word not in SUFFIXES:
            yield word


def missing_paths(words):
    bases = [ROOT, ROOT / "src"]
    missing = []
    for word in words:
        found = [base / word for base in bases if (base / word).exists()]
        if not found and "/" not in word:
            found = list(ROOT.glob(f"src/**/{word}"))
        if not found:
            missing.append(word)
        bases.extend(path for path in found if path.is_dir())
    return missing


def test_every_named_path_exists():
    words = list(named_paths(DOCUMENT.read_text(encoding="utf-8")))
    assert len(words) > 20
    assert missing_paths(words) == []


def test_a_misspelt_path_is_caught():
    assert missing_paths(["src/ombrel/", "graph/storage/", "graph/storrage/"]) == ["graph/storrage/"]


def test_the_readme_links_to_it():
    assert "ARCHITECTURE.md" in (ROOT / "README.md").read_text(encoding="utf-8")


def component_rows(text):
    """(folder, description) for each row of the table under "## Components"."""
    section = text.split("\n## Components\n", 1)[1].split("\n## ", 1)[0]
    for line in section.splitlines():
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if line.startswith("|") and len(cells) == 2 and cells[0] not in ("Folder", "---"):
            yield cells[0], cells[1]


def long_rows(rows):
    return [folder for folder, owns in rows if len(owns.split()) > MOST_WORDS_A_COMPONENT]


def test_every_component_has_one_short_line():
    rows = list(component_rows(DOCUMENT.read_text(encoding="utf-8")))
    assert len(rows) > 5
    assert long_rows(rows) == []


def test_a_long_component_line_is_caught():
    rows = [("`src/a/`", "one two three"), ("`src/b/`", " ".join(["word"] * (MOST_WORDS_A_COMPONENT + 1)))]
    assert long_rows(rows) == ["`src/b/`"]


def includes_into(source_root, folder, targets):
    """The includes of the files under `folder` (below `source_root`) that name a file under
    one of `targets`, as "file: included" lines."""
    found = []
    for path in sorted((source_root / folder).rglob("*")):
        if path.suffix not in (".cpp", ".hpp"):
            continue
        for included in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if included.startswith(tuple(targets)):
                found.append(f"{path.relative_to(source_root)}: {included}")
    return found


# Folders, each with the ones it may not include: the two Python modules share only what stands
# below both; in the toolkit, the server core stands on the GitHub and screening tools, and all
# three on typed registration and the git runner.
ONE_WAY = [
    ("ombrel_python/", ("python/",)),
    ("python_common/", ("python/", "ombrel_python/", "cadentia/")),
    ("vireo/github/", ("vireo/server/",)),
    ("vireo/screening/", ("vireo/server/",)),
    ("vireo/tooling/", ("vireo/server/", "vireo/github/", "vireo/screening/")),
    ("vireo/git/", ("vireo/server/", "vireo/github/", "vireo/screening/")),
]


def backward_includes(source_root):
    return [line for folder, below in ONE_WAY for line in includes_into(source_root, folder, below)]


def test_includes_between_the_folders_point_one_way():
    assert includes_into(ROOT / "src", "vireo/server/", ("vireo/github/", "vireo/screening/")) != []
    assert backward_includes(ROOT / "src") == []


def test_an_include_back_into_the_server_is_caught(tmp_path):
    files = {
        "vireo/server/server/core.cpp": '#include "vireo/github/tool.hpp"\n',
        "vireo/github/tool.cpp": '#include "vireo/tooling/typed_tool.hpp"\n#include "vireo/server/server/core.hpp"\n',
        "vireo/tooling/typed_tool.hpp": "#include <string>\n",
    }
    for name, text in files.items():
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_text(text, encoding="utf-8")
    assert backward_includes(tmp_path) == ["vireo/github/tool.cpp: vireo/server/server/core.hpp"]
