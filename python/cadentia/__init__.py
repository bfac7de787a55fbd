"""Cadentia: a music library as a knowledge graph, with curated playlists."""

from _cadentia import __version__

__all__ = ["__version__"]
