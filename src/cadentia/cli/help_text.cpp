/*
 * Holds the whole help text as one literal and cuts single subcommand blocks out of it, so the
 * full help and the help for one subcommand cannot drift apart. The text is therefore also data:
 * the lookup finds two headings by their exact wording and walks the blocks between them, split at
 * blank lines. Changing the headings or the blank lines of that section changes what the lookup
 * returns.
 */
#include "cadentia/cli/help_text.hpp"

#include <algorithm>

namespace cadentia::cli {

std::string_view help_text() {
  // Between the two headings each subcommand needs one block that starts at the beginning of a
  // line with the subcommand's word and a space. A blank line inside a block would end it early,
  // and the rest would be taken for a block of its own, named by its first word. The forms of
  // `playlists` stand on adjacent lines for that reason: they are one block and are shown
  // together.
  static constexpr std::string_view kHelp = R"(cadentia 0.2.17 — map a music library into a queryable ombrel graph

USAGE:
cadentia <SUBCOMMAND>

SUBCOMMANDS:
scan     <library_root> [--no-enrich]
Scan a library (walk, hash, analyze unseen files) and cache
per-track analysis under <library_root>/.cadentia/. Analysis
streams: records persist as they complete (a killed scan resumes
where it stopped) and Last.fm enrichment runs IN PARALLEL by
default when a key is configured (--no-enrich opts out; a missing
key just skips it). Prints a scan report.

progress [<library_root>] [--format json]
Read the live on-disk progress snapshots (scan_progress.json /
enrich_progress.json, written by every scan/enrich regardless of
entry point) with derived %, rate, ETA, and staleness. No args =
every configured source.

enrich   <library_root>
Fetch Last.fm metadata (popularity, folksonomy tags, MBIDs,
similar artists/tracks, original-album mapping) for the library's
artists/tracks/albums and cache it under
<library_root>/.cadentia/lastfm/. Needs LASTFM_API_KEY (env or a
.env file). Re-runs skip already-fetched entities (incremental).

build    <library_root> <out.omb>
Build the knowledge graph from the cached analysis records and
save it to <out.omb>. Run `scan` first. Auto-loads the Last.fm
enrichment cache when present (run `enrich` to populate it).

playlist <library_root> <graph.omb>
(--cypher '<query>' | --ids <hash1,hash2,...>)
(--out <file.m3u8> and/or --copy-to <dir>)
Resolve a track set from the graph and materialize it. --cypher
runs a read-only query whose result is a Track-node or
content-hash column; --ids takes content hashes directly. Track
order is preserved (never re-sorted).
--out writes an absolute-path .m3u8. --copy-to <dir> writes a
SELF-CONTAINED, PORTABLE folder: the tracks copied as
'NN - Artist - Title.<ext>' next to a relative-path .m3u8 (named
after --out's stem, else the folder). Copies only — source files
are never moved, retagged, or modified. Pass either flag or both;
at least one is required.

profile  [--format json|human]
Summarize curation-relevant statistics from the configured graph.

policy   [--preset <name>] [--format json|human]
Print the complete versioned policy for a preset, ready to amend
and pass through --policy-json or the Python API.

curate   [--preset <name>] [--tracks N] [--duration-sec N]
[--seed-ids <hashes>] [--brief-json <json>]
[--policy-json <json>] [--name <name>] [--description <text>]
[--format json|human]
Select, sequence, audit, and optionally store a playlist through
the library-owned curation engine. Failed audits are never saved.

audit    --ids <hashes> [--brief-json <json>]
[--preset <name> | --policy-json <json>]
[--format json|human]
Independently audit an ordered playlist against a typed policy.

explain  --ids <hashes> [--brief-json <json>]
[--preset <name> | --policy-json <json>]
[--format json|human]
Explain track, transition, and arc contributions for an order.

status   <library_root> [--format json]
Read-only freshness probe (mutates nothing): report how the cache
under <library_root>/.cadentia/ compares to the files on disk.
Exit code: 0 = fresh, 1 = needs scan, 2 = no cache. The default is
human lines; --format json emits one stable object with keys:
library_root        (string) the probed root
has_cache           (bool)   .cadentia/index.json exists
total_files         (int)    *.mp3 files on disk
fresh               (int)    indexed, stats + record still fresh
stale               (int)    stats changed or record stale/missing
missing_from_index  (int)    on disk, never scanned
deleted_in_index    (int)    indexed, file now gone
has_enrichment      (bool)   Last.fm cache present & non-empty
schema_version      (int)    current tymbra analysis schema
similarity_version  (int)    current tymbra embedding version
needs_scan          (bool)   any stale/missing/deleted
status              (string) 'fresh' | 'needs_scan' | 'no_cache'
exit_code           (int)    0 | 1 | 2, matching the exit status

sources  add <dir> | remove <dir> | list
Manage the configured source registry (~/.cadentia/config.json).
`add` canonicalizes + dedupes; the dir must exist.

config   [show] | set graph|playlists_dir <path>
Show the resolved config (incl. defaults + whether files exist), or
set the central graph / playlist-store location.

skill    show | install [--dir <skills_root>] [--force]
Print the bundled cadentia-playlist agent skill, or install it to
<skills_root>/cadentia-playlist/SKILL.md (default ~/.claude/skills).
Install fills in your configured library path, refuses to overwrite
without --force, and tells the agent to read + follow it in-session.

mcp      install [--force]
Install a ombrel-native manifest and live-gated music skills next
to the configured graph. Identical assets are an idempotent no-op;
differing operator files require --force.

playlists                 List stored playlists (from `curate --name`).
playlists show <slug>     Full metadata + tracklist for one stored playlist.
playlists update <slug>   Set/clear the stored request description.
playlists delete <slug>   Delete the stored .m3u8 + metadata pair.

CONFIG-DRIVEN FORMS (no path args — fan out over configured sources):
cadentia scan                 scan every configured source
cadentia status               probe source + graph freshness separately; JSON
adds `graph_current_for_cache` (`graph_current`
compatibility alias) + top-level `graph_stale`.
Retryable scan failures can coexist with a graph
current for every usable cached analysis.
cadentia enrich               enrich all sources
cadentia build                multi-source build → the configured graph
cadentia playlist (--cypher|--ids ...) --name <name> [--description <text>]
manually materialize caller-selected IDs
cadentia curate --preset focus --name <name>
library-select, audit, and store a playlist

FLAGS:
-h, --help       Print this help
-V, --version    Print version

EXAMPLES:
cadentia sources add ~/Music
cadentia scan
cadentia build
cadentia curate --preset focus --tracks 25 --name 'Deep Focus' --description 'work playlist'
cadentia playlists
# explicit-path forms still work:
cadentia build ~/Music music.omb
cadentia playlist ~/Music music.omb \
--cypher 'MATCH (t:Track) WHERE t.bpm > 120 RETURN t.content_hash ORDER BY t.energy' \
--out set.m3u8
)";
  // The view points into static storage, so callers, and the views cut from it below, may keep it
  // for as long as the program runs.
  return kHelp;
}

// Walks the blocks in order and returns a copy of the first that matches, so the result does not
// depend on the literal. The word is compared whole and with its case: `playlist` does not match
// the `playlists` block, and `show`, which only appears inside blocks, gives none.
std::optional<std::string> subcommand_help(std::string_view word) {
  const std::string_view text = help_text();
  // Both headings must be present exactly as searched for here, since neither result is checked
  // before it is used as an offset. The leading line feed ties each match to the start of a line.
  const std::size_t section = text.find("\nSUBCOMMANDS:\n");
  const std::size_t end = text.find("\nCONFIG-DRIVEN FORMS");
  // The blocks between the two headings are separated by blank lines; a block is a
  // subcommand's when its first word is that subcommand.
  for (std::size_t at = text.find('\n', section + 1) + 1; at < end;) {
    // The last block ends at the blank line before the closing heading, one position before `end`.
    // The minimum keeps a block from running past that heading if the blank line were not there.
    const std::size_t stop = std::min(text.find("\n\n", at), end);
    const std::string_view block = text.substr(at, stop - at);
    // For the block `scan     <library_root> [--no-enrich]` the space is found at 4, so the first
    // four characters, `scan`, are compared with the word.
    const std::size_t space = block.find(' ');
    if (block.substr(0, space) == word) {
      // The block is joined on as it stands, starting with the subcommand's word, so its first
      // line completes the usage line.
      return "usage: cadentia " + std::string(block) + "\n\n`cadentia --help` lists every subcommand.\n";
    }
    // Steps over the two line feeds to the first character of the next block. After the last block
    // this gives `end` + 1, which ends the loop.
    at = stop + 2;
  }
  return std::nullopt;
}

}  // namespace cadentia::cli
