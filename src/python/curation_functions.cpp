/*
 * Serves the playlist calls from Python: it looks up preset policies, and curates, audits or
 * explains playlists on a saved graph. The graph calls convert their arguments and settle the
 * policy first, and then pass the path and a callback to result_from_saved_graph, so a bad
 * argument is raised before any graph is asked for. Audit and explanation share one route that
 * picks its function by whether a brief was given. Helpers signal failure by an empty or false
 * result with the Python exception already set.
 */
#include <span>
#include <string>
#include <vector>

#include "cadentia/curation/audit/audit_playlist.hpp"
#include "cadentia/curation/audit/audit_playlist_for_brief.hpp"
#include "cadentia/curation/audit/explain_playlist.hpp"
#include "cadentia/curation/select/curate_playlist.hpp"
#include "cadentia/curation/types/contract_enums.hpp"
#include "cadentia/curation/types/curated_playlist.hpp"
#include "common/json/decode.hpp"
#include "common/text/utf8.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "python/conversions.hpp"
#include "python/functions.hpp"
#include "python/json_arguments.hpp"
#include "python/saved_graph.hpp"

namespace cadentia::python {
namespace {

namespace types = curation::types;
using ombrel::graph::dir_graph::DirGraph;
using Ids = std::vector<std::string>;
using IdSpan = std::span<const std::string>;
using Brief = types::PlaylistBrief;
using Policy = types::PlaylistPolicy;

// Returns nullptr so that a function giving a PyObject* can return the call itself; helpers with
// another return type ignore the result and return their own failure value.
PyObject* value_error(const std::string& text) {
  PyErr_SetString(PyExc_ValueError, text.c_str());
  return nullptr;
}

// The preset `name` names once A-Z are folded; an unknown one raises the reader's
// unknown-variant text.
std::optional<types::PlaylistPreset> preset_named(std::string name) {
  // Folds ASCII letters alone, independent of the locale: "GENERAL" becomes "general", and other
  // bytes stay as they are. `name` is a copy, so the caller's text is unchanged.
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Quoting makes the name a JSON string, so the enum's own reader decides which spellings exist
  // and no second list of presets has to be kept here.
  auto preset = common::json::decode<types::PlaylistPreset>(common::json::quote(name));
  if (!preset) {
    value_error("invalid preset: " + preset.error().description());
    return std::nullopt;
  }
  return *preset;
}

// The ids of an audit or explanation: at least one, none blank once trimmed (they are handed
// on as given).
bool ids_acceptable(const Ids& ids) {
  if (ids.empty()) {
    value_error("track_ids must contain at least one content hash");
    return false;
  }
  for (const std::string& id : ids) {
    // Trimming serves the test alone: an id of two spaces is refused, while " abc " passes and
    // keeps its spaces.
    if (common::text::trim_unicode(id).empty()) {
      value_error("track_ids must not contain an empty content hash");
      return false;
    }
  }
  return true;
}

// `policy` converted unless it is None (or left out); false with the exception set.
bool optional_policy(PyObject* object, std::optional<types::PlaylistPolicy>& policy) {
  // True with `policy` still empty means that none was given, which callers must tell apart from
  // false. The pointer is null when the argument was left out, since parsing does not touch it
  // then.
  if (object == nullptr || object == Py_None) return true;
  policy = from_python_json<types::PlaylistPolicy>(object, "policy");
  return policy.has_value();
}

// What an audit or explanation runs under: the brief when one is given, and the policy
// settled as for a curation; without a brief the given policy as it stands, else general's.
struct Judgement {
  // Besides being judged against, its presence selects the `for_brief` function in
  // judge_on_saved_graph.
  std::optional<types::PlaylistBrief> brief;
  types::PlaylistPolicy policy;
};

// The brief is converted before the policy, so when both are bad the brief's error is the one
// raised. Both parameters are plain object pointers and stand in the opposite order to the Python
// keywords, so a swapped call would still compile.
std::optional<Judgement> judgement_of(PyObject* brief_object, PyObject* policy_object) {
  Judgement judgement;
  if (brief_object != nullptr && brief_object != Py_None) {
    judgement.brief = from_python_json<types::PlaylistBrief>(brief_object, "brief");
    if (!judgement.brief) return std::nullopt;
  }
  std::optional<types::PlaylistPolicy> policy;
  if (!optional_policy(policy_object, policy)) return std::nullopt;
  if (judgement.brief) {
    // An empty `policy` is passed on as it is; settling what applies then is left to this call,
    // which sees the brief.
    auto resolved = resolve_curation_policy(*judgement.brief, std::move(policy));
    if (!resolved) {
      value_error(resolved.error());
      return std::nullopt;
    }
    judgement.policy = std::move(*resolved);
  } else if (policy) {
    // A value here is the refusal's text. This branch asks for the version check itself because it
    // does not go through resolve_curation_policy.
    if (const auto refused = policy_version_error(*policy)) {
      value_error(*refused);
      return std::nullopt;
    }
    judgement.policy = std::move(*policy);
  } else {
    judgement.policy = types::PlaylistPolicy::for_preset(types::PlaylistPreset::kGeneral);
  }
  return judgement;
}

// The arguments shared by audit_playlist and explain_playlist, converted and checked in order.
struct JudgeArguments {
  // Holds its own copies, so the callback run on the graph can refer to them without keeping the
  // Python arguments.
  std::filesystem::path omb_path;
  Ids track_ids;
  Judgement judgement;
};

// `format` has to describe four objects in the order of `keywords`, the last two optional, as
// "OO|OO:audit_playlist" does. The name after the colon is the one Python shows in argument
// errors.
std::optional<JudgeArguments> judge_arguments(PyObject* args, PyObject* kwargs, const char* format) {
  static const char* keywords[] = {"omb_path", "track_ids", "policy", "brief", nullptr};
  PyObject* path_object = nullptr;
  PyObject* ids_object = nullptr;
  PyObject* policy_object = nullptr;
  PyObject* brief_object = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords), &path_object, &ids_object,
                                   &policy_object, &brief_object)) {
    return std::nullopt;
  }
  auto path = to_path(path_object, "omb_path");
  if (!path) return std::nullopt;
  auto ids = to_text_list(ids_object, "track_ids");
  // Both tests leave their own exception set. The short circuit matters, as `*ids` may be read
  // only after a successful conversion.
  if (!ids || !ids_acceptable(*ids)) return std::nullopt;
  auto judgement = judgement_of(brief_object, policy_object);
  if (!judgement) return std::nullopt;
  return JudgeArguments{std::move(*path), std::move(*ids), std::move(*judgement)};
}

// An audit or explanation of the call's ids on the graph it names: `for_brief` when a brief is
// given, else `plain`.
template <class Plain, class ForBrief>
PyObject* judge_on_saved_graph(PyObject* args, PyObject* kwargs, const char* format, Plain plain, ForBrief for_brief) {
  return guarded([&]() -> PyObject* {
    const auto call = judge_arguments(args, kwargs, format);
    if (!call) return nullptr;
    // These names refer into `call`, which stays alive until result_from_saved_graph has returned.
    const auto& [path, ids, judgement] = *call;
    return result_from_saved_graph(path, [&](const DirGraph& graph) {
      // The two returns must have the same type, because the callback's return type is deduced
      // from both.
      if (judgement.brief) return compact(for_brief(graph, ids, *judgement.brief, judgement.policy));
      return compact(plain(graph, ids, judgement.policy));
    });
  });
}

}  // namespace

PyObject* curation_policy(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* keywords[] = {"preset", nullptr};
    PyObject* preset_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:curation_policy", const_cast<char**>(keywords),
                                     &preset_object)) {
      return nullptr;
    }
    const auto name = to_text(preset_object, "preset");
    if (!name) return nullptr;
    // An unknown preset ends here with ValueError, and a preset that is not a str has already
    // ended above with TypeError.
    const auto preset = preset_named(*name);
    if (!preset) return nullptr;
    const auto policy = types::PlaylistPolicy::for_preset(*preset);
    // The policy reaches Python through its JSON text, so no graph is needed for this call.
    return from_json_text(common::json::encode(policy, common::json::Layout::kCompact));
  });
}

PyObject* curate_playlist(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* keywords[] = {"omb_path", "brief", "policy", nullptr};
    PyObject* path_object = nullptr;
    PyObject* brief_object = nullptr;
    PyObject* policy_object = nullptr;
    // The brief is required here, unlike in the audit and explanation calls; the policy may be
    // left out or None.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|O:curate_playlist", const_cast<char**>(keywords),
                                     &path_object, &brief_object, &policy_object)) {
      return nullptr;
    }
    const auto path = to_path(path_object, "omb_path");
    if (!path) return nullptr;
    const auto brief = from_python_json<types::PlaylistBrief>(brief_object, "brief");
    if (!brief) return nullptr;
    std::optional<types::PlaylistPolicy> given;
    if (!optional_policy(policy_object, given)) return nullptr;
    // Settled before the graph is asked for, so a policy that does not fit costs no load.
    const auto policy = resolve_curation_policy(*brief, std::move(given));
    if (!policy) return value_error(policy.error());
    return result_from_saved_graph(*path, [&](const DirGraph& graph) {
      return compact(curation::select::curate_playlist(graph, *brief, *policy));
    });
  });
}

PyObject* audit_playlist(PyObject*, PyObject* args, PyObject* kwargs) {
  namespace audit = curation::audit;
  // The lambdas give both audit functions the parameter lists that the shared route calls with.
  // The ids arrive as a span over the converted list, so the strings are not copied again.
  return judge_on_saved_graph(
      args, kwargs, "OO|OO:audit_playlist",
      [](const DirGraph& graph, IdSpan ids, const Policy& policy) { return audit::audit_playlist(graph, ids, policy); },
      [](const DirGraph& graph, IdSpan ids, const Brief& brief, const Policy& policy) {
        return audit::audit_playlist_for_brief(graph, ids, brief, policy);
      });
}

PyObject* explain_playlist(PyObject*, PyObject* args, PyObject* kwargs) {
  namespace audit = curation::audit;
  // Same argument shape as audit_playlist; the name in the format and the two functions called are
  // what differ.
  return judge_on_saved_graph(
      args, kwargs, "OO|OO:explain_playlist",
      [](const DirGraph& graph, IdSpan ids, const Policy& policy) {
        return audit::explain_playlist(graph, ids, policy);
      },
      [](const DirGraph& graph, IdSpan ids, const Brief& brief, const Policy& policy) {
        return audit::explain_playlist_for_brief(graph, ids, brief, policy);
      });
}

}  // namespace cadentia::python
