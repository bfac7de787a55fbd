"""What the acceptance of a refusal over the caller's own rules takes, shared by the generated
library's tests and the sample library's: the briefs whose inclusions and exclusions bind, the
relaxation of what a refusal names, and the check that a stored playlist kept those rules."""
import json
import re

import ombrel

PRESETS = ["general", "focus", "party", "workout", "chill", "discovery"]
NAMED = re.compile(r"([a-z_]+(?:\.[a-z_]+)?) (\S+) → ([^\s,;]+)")
HELD = {"eligibility.include_artists", "eligibility.exclude_artists", "eligibility.include_genres",
        "eligibility.exclude_genres", "eligibility.include_styles", "eligibility.exclude_styles",
        "eligibility.include_decades", "eligibility.exclude_decades", "eligibility.min_year", "eligibility.max_year"}


def artists_by_size(graph):
    """The graph's artists, those with the most tracks first, with each track's artist."""
    rows = ombrel.load(str(graph)).cypher("MATCH (t:Track) RETURN t.content_hash AS id, t.artist_name AS artist")
    artist_of = {row["id"]: row["artist"] for row in rows.to_dicts()}
    counts = {}
    for artist in artist_of.values():
        counts[artist] = counts.get(artist, 0) + 1
    return sorted(counts, key=lambda a: (-counts[a], a)), artist_of


def binding_briefs(artists):
    """(label, tracks, eligibility change, the artists it allows) for briefs whose own rules bind:
    all artists but the two largest excluded for 8 tracks, and the largest alone included for 30."""
    kept = artists[:2]
    return [("exclusion", 8, {"exclude_artists": artists[2:]}, set(kept), f"your exclusion of {len(artists) - 2} "
                                                                           "artists leaves "),
            ("inclusion", 30, {"include_artists": artists[:1]}, set(artists[:1]), "your inclusion of 1 artist leaves ")]


def refusal_of(curated):
    [message] = [i["message"] for i in curated["audit"]["issues"] if i["code"] == "infeasible_selection"]
    return message


def relaxed(message, policy, tracks):
    """The policy and track count with every member the refusal names set to its value; fails
    when the refusal names one of the caller's own rules."""
    policy = json.loads(json.dumps(policy))
    named = NAMED.findall(message)
    for member, _, needed in named:
        assert member not in HELD, message
        if member == "target_tracks":
            tracks = int(needed)
        else:
            record, name = member.split(".")
            policy[record][name] = json.loads(needed)
    return policy, tracks, named


def with_rules(policy, change):
    policy = json.loads(json.dumps(policy))
    policy["eligibility"].update(change)
    return policy
