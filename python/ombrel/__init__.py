"""Load a saved Ombrel graph file, see what it holds and query it with read-only Cypher."""

import json
import os

import _ombrel

__version__ = "0.18.0"
__all__ = ["KnowledgeGraph", "QueryResult", "load", "__version__"]


class QueryResult:
    """The columns and rows of one query: plain values that outlive the graph they came from."""

    def __init__(self, columns, rows):
        self.columns = columns
        self.rows = rows

    def to_dicts(self):
        """One dict per row, column name to value; of two columns with one name the later wins."""
        return [dict(zip(self.columns, row)) for row in self.rows]

    def __len__(self):
        return len(self.rows)


def _params_text(params):
    """The JSON text of a parameter dict, or None for no parameters."""
    if params is None:
        return None
    if not isinstance(params, dict):
        raise TypeError(f"params must be a dict or None, not {type(params).__name__}")
    if not all(isinstance(key, str) for key in params):
        raise TypeError("params keys must be str")
    return json.dumps(params, allow_nan=False)


class KnowledgeGraph:
    """A graph loaded from an `.omb` file: its node types, its counts per type and its queries.
    Several threads may query one graph at once."""

    def __init__(self, graph, node_counts, relationship_counts):
        self._graph = graph
        self._nodes = dict(node_counts)
        self._relationships = dict(relationship_counts)

    @property
    def node_types(self):
        """The node types, sorted."""
        return sorted(self._nodes)

    def node_count(self, node_type=None):
        """Nodes of `node_type`, or all nodes."""
        return sum(self._nodes.values()) if node_type is None else self._nodes.get(node_type, 0)

    def relationship_count(self, connection_type=None):
        """Relationships of `connection_type`, or all relationships."""
        if connection_type is None:
            return sum(self._relationships.values())
        return self._relationships.get(connection_type, 0)

    def node_counts(self):
        """Node counts by type."""
        return dict(self._nodes)

    def relationship_counts(self):
        """Relationship counts by type."""
        return dict(self._relationships)

    def cypher(self, text, params=None):
        """The QueryResult of the read-only Cypher `text` with the parameter dict `params`.
        ValueError when the engine refuses the query, a writing statement or a parameter;
        TypeError when `text` is not a str or `params` not a dict of str keys."""
        if not isinstance(text, str):
            raise TypeError(f"text must be str, not {type(text).__name__}")
        answer = _ombrel.cypher(self._graph, text, _params_text(params))
        return QueryResult(answer["columns"], answer["rows"])

    def __repr__(self):
        return f"KnowledgeGraph({self.node_count()} nodes, {self.relationship_count()} relationships)"


def load(path):
    """The graph saved at `path` (str, bytes or os.PathLike); OSError when it cannot be read."""
    return KnowledgeGraph(*_ombrel.load(os.fsencode(path)))
