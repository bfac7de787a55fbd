"""Every path that ARCHITECTURE.md names in backticks exists in the checkout. A path is
read from the repository root, from `src/`, or from a folder the document named before it,
as the document names a component's folder and then the parts inside it."""

import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[2]
DOCUMENT = ROOT / "ARCHITECTURE.md"
SUFFIXES = (".cpp", ".hpp", ".md", ".cmake", ".py", ".txt")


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
