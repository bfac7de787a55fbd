"""The built-in tools' input schemas, checked by an independent 2020-12 validator."""
import json
import pathlib

import jsonschema
import pytest

DATA = pathlib.Path(__file__).resolve().parents[1] / "data" / "vireo"
TOOLS = ["ping", "read_source", "grep", "list_source", "repo_management", "set_root_dir"]


def load(tool):
    return json.loads((DATA / f"schema_{tool}_args.json").read_text())


@pytest.mark.parametrize("tool", TOOLS)
def test_golden_is_a_valid_2020_12_schema(tool):
    jsonschema.Draft202012Validator.check_schema(load(tool))


def test_repo_management_accepts_both_revs_forms_and_null():
    validator = jsonschema.Draft202012Validator(load("repo_management"))
    for revs in (3, ["v1.0", "HEAD"], None):
        validator.validate({"revs": revs})
    for revs in ("v1", -1, [1]):
        assert not validator.is_valid({"revs": revs})


def test_unknown_members_are_allowed():
    jsonschema.Draft202012Validator(load("ping")).validate({"message": "hi", "other": 1})
    assert not jsonschema.Draft202012Validator(load("read_source")).is_valid({})
