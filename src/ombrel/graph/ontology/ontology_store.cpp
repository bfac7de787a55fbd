#include "ombrel/graph/ontology/ontology_store.hpp"

namespace ombrel::graph::ontology {

std::vector<std::string> OntologyStore::ancestors(std::string_view name) const {
  std::vector<std::string> chain;
  auto current = classes.find(std::string(name));
  while (current != classes.end() && current->second.is_a && chain.size() < classes.size()) {
    chain.push_back(*current->second.is_a);
    current = classes.find(*current->second.is_a);
  }
  return chain;
}

}  // namespace ombrel::graph::ontology
