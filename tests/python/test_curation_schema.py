"""The curation contract's schema documents, checked by an independent 2020-12 validator."""
import json
import pathlib

import jsonschema
import pytest

DATA = pathlib.Path(__file__).resolve().parents[1] / "data" / "curation"
PRESETS = ["general", "focus", "party", "workout", "chill", "discovery"]


def load(name):
    return json.loads((DATA / name).read_text())


def validator_for(definition):
    """A validator of one definition of the audit-like document, its references resolved there."""
    document = load("schema_audit_args.json")
    schema = {"$schema": document["$schema"], "$ref": f"#/$defs/{definition}", "$defs": document["$defs"]}
    return jsonschema.Draft202012Validator(schema)


@pytest.mark.parametrize("name", ["schema_audit_args.json", "schema_policy_args.json"])
def test_documents_are_valid_2020_12_schemas(name):
    jsonschema.Draft202012Validator.check_schema(load(name))


@pytest.mark.parametrize("preset", PRESETS)
def test_every_preset_policy_validates(preset):
    validator_for("PlaylistPolicy").validate(load(f"preset_{preset}.json"))


def test_the_empty_brief_validates():
    validator_for("PlaylistBrief").validate({})


def invalid_policy(change):
    policy = load("preset_general.json")
    change(policy)
    return policy


@pytest.mark.parametrize(
    "definition, value",
    [
        ("PlaylistPolicy", invalid_policy(lambda p: p.update(x=1))),
        ("PlaylistPolicy", invalid_policy(lambda p: p.update(version=-1))),
        ("PlaylistPolicy", invalid_policy(lambda p: p["targets"].pop("familiarity"))),
        ("PlaylistBrief", {"seed_role": "Pinned"}),
        ("PlaylistBrief", {"target_tracks": 2.5}),
    ],
)
def test_values_the_reader_refuses_do_not_validate(definition, value):
    assert not validator_for(definition).is_valid(value)


def test_audit_arguments_take_null_for_an_absent_policy():
    document = load("schema_audit_args.json")
    validator = jsonschema.Draft202012Validator(document)
    assert validator.is_valid({"track_ids": ["a"], "preset": None, "brief": None, "policy": None})
    assert not validator.is_valid({"preset": "focus"})
