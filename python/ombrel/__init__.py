"""Load a saved Ombrel graph file and see what it holds."""

import os

import _ombrel

__version__ = "0.17.1"
__all__ = ["KnowledgeGraph", "load", "__version__"]


class KnowledgeGraph:
    """A graph loaded from an `.omb` file: its node types and its counts per type."""

    def __init__(self, node_counts, relationship_counts):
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

    def __repr__(self):
        return f"KnowledgeGraph({self.node_count()} nodes, {self.relationship_count()} relationships)"


def load(path):
    """The graph saved at `path` (str, bytes or os.PathLike); OSError when it cannot be read."""
    return KnowledgeGraph(*_ombrel.load(os.fsencode(path)))
