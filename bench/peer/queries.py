"""The curator queries of the peer comparison, each as Ombrel runs it and as the peer spells it.

A query whose text the peer reads alike has one text. A pattern that could reach one
relationship twice excludes that case in its WHERE: Cypher matches each relationship once in a
pattern, the peer does not. Where the peer lacks a function
(stDev, percentile_disc, list ranges) or a clause form (ORDER BY in a WITH
without LIMIT), its text asks the same question with what it has. `ordered` marks a query
whose row order is part of the answer; the rows of the others are compared as sets.
"""

from dataclasses import dataclass


@dataclass(frozen=True)
class Query:
    name: str
    ours: str
    peer: str = ""
    ordered: bool = True
    # A statement each side runs once, untimed, before the timed ones; its rows are not compared.
    before: str = ""
    # When set, our side runs under an address-space limit of this many MiB (ulimit -v). The
    # peer runs without one: it reserves its buffer pool's address space at open, which no such
    # limit leaves it.
    address_space_mb: int = 0
    # A writing statement, timed once as the first statement of a process after the open, on a
    # private copy of the graph that is thrown away after it.
    first_write: bool = False

    def text_for(self, engine):
        return self.peer if engine == "kuzu" and self.peer else self.ours


def _spread_peer(value):
    """The sample standard deviation of `value` per group, from sums the peer has."""
    return f"sqrt((sum({value} * {value}) - sum({value}) * sum({value}) / count({value})) / (count({value}) - 1))"


QUERIES = [
    # A statement's fixed cost.
    Query("return_one", "RETURN 1 AS one"),
    Query("count_label", "MATCH (t:Track) RETURN count(t) AS n"),
    # A node's identity counted distinct.
    Query("count_distinct_node", "MATCH (t:Track)-[:IN_GENRE]->(:Genre) RETURN count(DISTINCT t) AS n"),
    Query("count_distinct_artist_per_key",
          "MATCH (a:Artist)<-[:`BY`]-(t:Track)-[:IN_KEY]->(k:Key) "
          "RETURN k.camelot AS key, count(DISTINCT a) AS artists ORDER BY key"),
    # A node carried through WITH, ordered, into a grouping.
    Query("with_node_top_three",
          "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH g, t ORDER BY t.energy DESC "
          "WITH g, collect(t.energy)[0..3] AS top, count(*) AS n RETURN g.name AS genre, top, n ORDER BY genre",
          "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH g, collect(t.energy) AS energies, count(*) AS n "
          "RETURN g.name AS genre, list_slice(list_sort(energies, 'DESC'), 1, 3) AS top, n ORDER BY genre"),
    Query("with_node_filter_group",
          "MATCH (t:Track)-[:ON_ALBUM]->(al:Album) WITH al, t WHERE t.bpm > 130 "
          "RETURN al.year AS year, count(t) AS tracks, max(t.loudness) AS loudest ORDER BY year"),
    # EXISTS and NOT EXISTS per row.
    Query("exists_and_not_exists",
          "MATCH (a:Artist) WHERE EXISTS { MATCH (a)<-[:`BY`]-(t:Track) WHERE t.rating = 5 } "
          "AND NOT EXISTS { MATCH (a)<-[:`BY`]-(q:Track) WHERE q.energy < 0.01 } RETURN count(a) AS artists"),
    Query("exists_per_track",
          "MATCH (t:Track)-[:IN_KEY]->(k:Key) WHERE EXISTS { MATCH (t)-[:SIMILAR_TO]->(u:Track) WHERE u.year < 1962 } "
          "RETURN k.camelot AS key, count(t) AS tracks ORDER BY key"),
    # Three hops aggregated.
    Query("three_hops_genre",
          "MATCH (g:Genre)<-[:IN_GENRE]-(t:Track)-[:SIMILAR_TO]->(u:Track)-[:IN_GENRE]->(h:Genre) "
          "WHERE g.name = 'Genre 7' RETURN h.name AS genre, count(*) AS links, count(DISTINCT u) AS tracks "
          "ORDER BY links DESC, genre LIMIT 10"),
    Query("three_hops_all_genres",
          "MATCH (g:Genre)<-[:IN_GENRE]-(t:Track)-[:SIMILAR_TO]->(u:Track)-[:IN_GENRE]->(g) WHERE u <> t "
          "RETURN g.name AS genre, count(*) AS links, count(DISTINCT u) AS tracks ORDER BY genre"),
    # String predicates over a join.
    Query("string_starts_contains",
          "MATCH (t:Track)-[:ON_ALBUM]->(al:Album) WHERE toLower(al.name) STARTS WITH 'album 12' "
          "AND t.title CONTAINS '7' RETURN count(*) AS n"),
    Query("string_ends_with",
          "MATCH (t:Track)-[:`BY`]->(a:Artist) WHERE a.name ENDS WITH '99' AND t.path CONTAINS '/0' "
          "RETURN a.name AS artist, count(t) AS tracks ORDER BY artist"),
    # Spread per group.
    Query("spread_per_genre",
          "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) RETURN g.name AS genre, stDev(t.energy) AS spread ORDER BY genre",
          "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) RETURN g.name AS genre, "
          f"{_spread_peer('t.energy')} AS spread ORDER BY genre"),
    Query("percentiles_per_genre",
          "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) RETURN g.name AS genre, percentile_disc(t.bpm, 0.5) AS median "
          "ORDER BY genre",
          "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH g, list_sort(collect(t.bpm)) AS bpms "
          "RETURN g.name AS genre, list_extract(bpms, cast(ceil(0.5 * size(bpms)) AS INT64)) AS median "
          "ORDER BY genre"),
    # collect() then UNWIND per node.
    Query("collect_unwind",
          "MATCH (a:Artist)<-[:`BY`]-(t:Track) WITH a, collect(t.energy) AS energies UNWIND energies AS e "
          "RETURN a.name AS artist, max(e) - min(e) AS range ORDER BY range DESC, artist LIMIT 10"),
    # Relationship-property filters and bands.
    Query("relationship_score_filter",
          "MATCH (t:Track)-[r:SIMILAR_TO]->(u:Track) WHERE r.score > 0.4 AND u.energy > 0.5 RETURN count(*) AS n"),
    Query("relationship_score_bands",
          "MATCH (:Track)-[r:SIMILAR_TO]->(:Track) RETURN CASE WHEN r.score < 0.2 THEN 'near' "
          "WHEN r.score < 0.4 THEN 'middle' ELSE 'far' END AS band, count(*) AS n ORDER BY band"),
    # Whole-label passes.
    Query("average_per_genre",
          "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) RETURN g.name AS genre, avg(t.bpm) AS bpm ORDER BY genre"),
    Query("artists_most_albums",
          "MATCH (al:Album)<-[:ON_ALBUM]-(:Track)-[:`BY`]->(a:Artist) "
          "RETURN a.name AS artist, count(DISTINCT al) AS albums ORDER BY albums DESC, artist LIMIT 10"),
    Query("incoming_degree_top",
          "MATCH (t:Track)<-[:SIMILAR_TO]-(:Track) RETURN t.content_hash AS track, count(*) AS n "
          "ORDER BY n DESC, track LIMIT 10"),
    Query("null_count", "MATCH (t:Track) WHERE t.rating IS NULL RETURN count(*) AS unrated"),
    Query("fifteen_aggregates",
          "MATCH (t:Track) RETURN count(*) AS n, avg(t.bpm) AS a1, min(t.bpm) AS a2, max(t.bpm) AS a3, "
          "sum(t.energy) AS a4, avg(t.energy) AS a5, min(t.danceability) AS a6, max(t.danceability) AS a7, "
          "avg(t.valence) AS a8, min(t.valence) AS a9, max(t.loudness) AS a10, avg(t.loudness) AS a11, "
          "min(t.year) AS a12, max(t.year) AS a13, count(t.rating) AS a14"),
    Query("top_artists_mean_energy",
          "MATCH (t:Track)-[:`BY`]->(a:Artist) WITH a, avg(t.energy) AS mean, count(t) AS n WHERE n >= 15 "
          "RETURN a.name AS artist, mean ORDER BY mean DESC, artist LIMIT 10"),
    Query("decade_buckets",
          "MATCH (t:Track) RETURN (t.year / 10) * 10 AS decade, count(*) AS n ORDER BY decade"),
    Query("min_max_strings", "MATCH (t:Track) RETURN min(t.title) AS first, max(t.path) AS last"),
    Query("harmonic_neighbours",
          "MATCH (k:Key)-[:CAMELOT_ADJACENT]->(n:Key)<-[:IN_KEY]-(t:Track) WHERE k.camelot = '8A' "
          "RETURN n.camelot AS key, count(t) AS tracks, avg(t.bpm) AS bpm ORDER BY key"),
    # A cycle that returns to a bound node: from one track through its key to the neighbouring
    # keys and back to tracks of the first one's genre.
    Query("cycle_from_bound_end",
          "MATCH (p:Track {content_hash: '81af155173f23d65'})-[:IN_GENRE]->(g:Genre), "
          "(p)-[:IN_KEY]->(:Key)-[:CAMELOT_ADJACENT]->(:Key)<-[:IN_KEY]-(n:Track)-[:IN_GENRE]->(g) "
          "WHERE n <> p RETURN n.title AS title ORDER BY title"),
    # A comma pattern whose parts share a node with no label.
    Query("comma_pattern",
          "MATCH (t)-[:IN_KEY]->(k:Key), (t)-[:ON_ALBUM]->(al:Album) "
          "RETURN k.camelot AS key, count(*) AS tracks, max(al.year) AS latest ORDER BY key"),
    # A second MATCH from the node the first one bound.
    Query("second_match_from_bound",
          "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) MATCH (t)-[:IN_KEY]->(k:Key) "
          "RETURN k.camelot AS key, count(*) AS tracks, avg(t.energy) AS energy ORDER BY key"),
    # A page of ordered rows past the first ones.
    Query("skip_with_limit",
          "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WHERE t.energy > 0.4 "
          "RETURN t.title AS title, g.name AS genre, t.energy AS energy ORDER BY energy DESC, title SKIP 60 LIMIT 20"),
    # An EXISTS whose inner pattern has a filter of its own, per track.
    Query("exists_inner_filter",
          "MATCH (t:Track) WHERE t.energy > 0.9 AND EXISTS { MATCH (t)-[:SIMILAR_TO]->(u:Track) "
          "WHERE u.bpm > 170 AND u.year >= 2000 } RETURN count(t) AS tracks"),
    # A statement's fixed cost after a large statement, under an address-space limit.
    Query("return_one_after_large_under_as_limit", "RETURN 1 AS one",
          before="MATCH (t:Track)-[r:SIMILAR_TO]->(u:Track) WITH u, count(*) AS n, collect(r.score) AS scores "
                 "RETURN count(u) AS tracks, max(n) AS most, max(size(scores)) AS longest",
          address_space_mb=4096),
    # The first writes of a process: a node, and a relationship between two tracks matched by key.
    Query("first_node_create",
          "CREATE (t:Track {content_hash: 'new-track', energy: 0.5}) RETURN t.energy AS energy", first_write=True),
    Query("first_relationship_create",
          "MATCH (a:Track {content_hash: '81af155173f23d65'}), (b:Track {content_hash: 'b33f03bf403c13fa'}) "
          "CREATE (a)-[r:SIMILAR_TO {score: 0.5}]->(b) RETURN r.score AS score", first_write=True),
    Query("similar_of_one",
          "MATCH (a:Track {content_hash: '0000000000000000'})-[:SIMILAR_TO]->(b:Track) "
          "RETURN b.title AS title ORDER BY title"),
]
