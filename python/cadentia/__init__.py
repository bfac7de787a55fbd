"""Cadentia: a music library as a knowledge graph, with curated playlists."""

__all__ = ["__version__", "curate_playlist", "curation_policy"]


def curation_policy(preset="general"):
    """The complete versioned policy of a preset (the general one unless named), as a dict that
    may be edited and passed back to curate_playlist."""
    import _cadentia

    return _cadentia.curation_policy(preset)


def curate_playlist(omb_path, brief, policy=None):
    """Curates, orders, audits and explains a playlist from the saved graph at `omb_path` under
    `brief` (a dict) and, when given, a complete `policy`; stores nothing."""
    import _cadentia

    return _cadentia.curate_playlist(omb_path, brief, policy)


def __getattr__(name):
    # The extension module loads on first use, so that the command line's entry can guard its
    # start-up before the module's long load begins.
    if name == "__version__":
        from _cadentia import __version__

        return __version__
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
