"""Cadentia: a music library as a knowledge graph, with curated playlists."""

__all__ = ["__version__"]


def __getattr__(name):
    # The extension module loads on first use, so that the command line's entry can guard its
    # start-up before the module's long load begins.
    if name == "__version__":
        from _cadentia import __version__

        return __version__
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
