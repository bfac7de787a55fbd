/*
 * Parses the write clauses CREATE, SET, DELETE, REMOVE, MERGE and FOREACH from the token cursor
 * into AST clauses. parse_write_clause picks the clause parser by the current token and leaves the
 * keyword for that parser to consume. CREATE and MERGE share parse_create_pattern, which chains
 * nodes and edges; SET and the ON actions of MERGE share parse_set_items. FOREACH calls
 * parse_write_clause again for its body, which is what lets it nest. A failure is passed up at
 * once as an error string.
 */
#include "ombrel/graph/languages/cypher/parser/write_clauses.hpp"

#include <utility>

#include <fmt/format.h>

#include "ombrel/graph/languages/cypher/parser/clause_nesting.hpp"
#include "ombrel/graph/languages/cypher/parser/comma_list.hpp"
#include "ombrel/graph/languages/cypher/parser/expression.hpp"
#include "ombrel/graph/languages/cypher/parser/schema_ddl.hpp"
#include "ombrel/graph/languages/cypher/parser/detail/parse_failure.hpp"

namespace ombrel::graph::languages::cypher::parser {
namespace {

using detail::fail;

// The variable that opens a SET, DELETE or REMOVE item.
Parsed<std::string> take_item_variable(CypherParser& p, std::string_view clause) {
  const CypherToken* token = p.peek();
  if (token == nullptr) return fail(fmt::format("Expected variable name in {}, got end of input", clause));
  if (token->kind != TokenKind::Identifier) {
    return fail(fmt::format("Expected variable name in {}, got {}", clause, describe_with_hint(*token)));
  }
  return p.take().text;
}

Parsed<ast::CreateEdgePattern> parse_create_edge(CypherParser& p, std::string_view where) {
  // The left arrowhead is noted here and judged after the brackets: `<-[:T]-` is Incoming and
  // `-[:T]->` is Outgoing. Having both or neither is an error, so a finished edge has exactly one
  // direction.
  const bool points_left = p.eat(TokenKind::LessThan);
  if (auto r = p.expect(TokenKind::Dash); !r) return fail(std::move(r.error()));
  if (auto r = p.expect(TokenKind::LBracket); !r) return fail(std::move(r.error()));
  ast::CreateEdgePattern edge;
  // The identifier is taken as a variable only before `:` or `]`. In `[r:KNOWS]` that is r; `[r]`
  // takes it too and then fails below, because a created edge must have a type.
  if (p.at(TokenKind::Identifier) && (p.at_ahead(1, TokenKind::Colon) || p.at_ahead(1, TokenKind::RBracket))) {
    edge.variable = p.take().text;
  }
  if (!p.eat(TokenKind::Colon)) return fail("CREATE requires a relationship type (e.g. [:KNOWS])");
  auto type = p.expect_label_name("relationship type after ':'");
  if (!type) return fail(std::move(type.error()));
  edge.connection_type = std::move(type->text);
  edge.type_param = std::move(type->param);
  if (p.at(TokenKind::LBrace)) {
    auto properties = parse_create_properties(p, false);
    if (!properties) return fail(std::move(properties.error()));
    edge.properties = std::move(*properties);
  }
  if (auto r = p.expect_closing(TokenKind::RBracket, where); !r) return fail(std::move(r.error()));
  if (auto r = p.expect(TokenKind::Dash); !r) return fail(std::move(r.error()));
  if (p.eat(TokenKind::GreaterThan)) {
    if (points_left) return fail("Cannot have both < and > in CREATE edge pattern");
    edge.direction = ast::CreateEdgeDirection::Outgoing;
  } else if (points_left) {
    edge.direction = ast::CreateEdgeDirection::Incoming;
  } else {
    return fail("CREATE edges must have a direction (-> or <-)");
  }
  return edge;
}

// `v.p[.q | [i]]* = expr`, at the first dot.
Parsed<ast::SetItem> parse_set_property(CypherParser& p, std::string variable) {
  p.take();
  auto property = p.expect_name("property name after '.'");
  if (!property) return fail(std::move(property.error()));
  // The first property is stored by itself, and just the steps after it go into `path`: `n.a.b[0]
  // = 1` gives property a and the steps Field b, Index 0, while `n.a = 1` leaves the path empty.
  ast::SetItem::Property item{std::move(variable), std::move(*property), {}, {}};
  while (true) {
    if (p.eat(TokenKind::Dot)) {
      auto field = p.expect_name("property name after '.'");
      if (!field) return fail(std::move(field.error()));
      item.path.push_back({ast::SetPathStep::Field{std::move(*field)}});
    } else if (p.eat(TokenKind::LBracket)) {
      auto index = parse_expression(p);
      if (!index) return fail(std::move(index.error()));
      item.path.push_back({ast::SetPathStep::Index{std::move(*index)}});
      if (auto r = p.expect(TokenKind::RBracket); !r) return fail(std::move(r.error()));
    } else {
      break;
    }
  }
  if (auto r = p.expect(TokenKind::Equals); !r) return fail(std::move(r.error()));
  auto value = parse_expression(p);
  if (!value) return fail(std::move(value.error()));
  item.expression = std::move(*value);
  return ast::SetItem{std::move(item)};
}

Parsed<ast::SetItem> parse_set_map(CypherParser& p, std::string variable) {
  // The caller has checked that the token is Plus or Equals. `+=` comes as two tokens, so after
  // Plus the Equals must still be required, and `replace` is then false.
  const bool replace = p.take().kind == TokenKind::Equals;
  if (!replace) {
    if (auto r = p.expect(TokenKind::Equals); !r) return fail(std::move(r.error()));
  }
  auto value = parse_expression(p);
  if (!value) return fail(std::move(value.error()));
  return ast::SetItem{ast::SetItem::Map{std::move(variable), std::move(*value), replace}};
}

// `:A:B...` after a variable: one SET or REMOVE label item per label, appended to `items`.
template <class Item, class Label>
Parsed<std::vector<Item>> parse_label_items(CypherParser& p, const std::string& variable, std::string_view context,
                                            std::vector<Item> items) {
  // The list comes in by value and goes back longer, so the caller must move its own list in and
  // assign the result. `n:A:B` appends two items, each with its own copy of the variable.
  while (p.eat(TokenKind::Colon)) {
    auto label = p.expect_label_name(context);
    if (!label) return fail(std::move(label.error()));
    items.push_back(Item{Label{variable, std::move(label->text), std::move(label->param)}});
  }
  return items;
}

// Starts after ON, which the caller has consumed. An action that does not occur leaves its
// optional unset, which keeps it distinct from a list.
Parsed<void> parse_merge_action(CypherParser& p, ast::MergeClause& merge) {
  const CypherToken* token = p.peek();
  if (token == nullptr) return fail("Expected CREATE or MATCH after ON in MERGE, got end of input");
  auto* target = token->kind == TokenKind::Match    ? &merge.on_match
                 : token->kind == TokenKind::Create ? &merge.on_create
                                                    : nullptr;
  if (target == nullptr) {
    return fail(fmt::format("Expected CREATE or MATCH after ON in MERGE, got {}", describe_token(*token)));
  }
  p.take();
  if (auto r = p.expect(TokenKind::Set); !r) return r;
  auto items = parse_set_items(p);
  if (!items) return fail(std::move(items.error()));
  // Repeated parts of one kind are joined, so no SET item is dropped.
  if (!*target) *target = std::vector<ast::SetItem>{};
  // Appending keeps the written order: `ON CREATE SET n.a = 1 ON CREATE SET n.b = 2` leaves
  // on_create with a, then b.
  for (auto& item : *items) (*target)->push_back(std::move(item));
  return {};
}

}  // namespace

// The two layers of the result differ: an empty optional means the token starts no write clause
// and nothing was consumed, while an error inside means a write clause began and failed. Callers
// must test the outer layer first.
std::optional<Parsed<ast::Clause>> parse_write_clause(CypherParser& p) {
  // End of input is mapped to Semicolon, a kind with no case below, so a null peek is not
  // dereferenced and the answer is "no write clause".
  switch (p.at_end() ? TokenKind::Semicolon : p.peek()->kind) {
    case TokenKind::Create: return parse_create_clause(p);
    case TokenKind::Set: return parse_set_clause(p);
    case TokenKind::Delete:
    case TokenKind::Detach: return parse_delete_clause(p);
    case TokenKind::Merge: return parse_merge_clause(p);
    case TokenKind::Remove: return parse_remove_clause(p);
    case TokenKind::Foreach: return parse_foreach_clause(p);
    default: return std::nullopt;
  }
}

Parsed<ast::Clause> parse_create_clause(CypherParser& p) {
  // Must precede the expect, since create_opens_schema_ddl counts its places from the CREATE
  // token. `CREATE INDEX ...` then gets this message instead of one about a missing parenthesis.
  if (create_opens_schema_ddl(p)) return fail(kSchemaNotStandalone);
  if (auto r = p.expect(TokenKind::Create); !r) return fail(std::move(r.error()));
  auto patterns = parse_comma_list<ast::CreatePattern>(
      p, [](CypherParser& q) { return parse_create_pattern(q, "CREATE pattern"); });
  if (!patterns) return fail(std::move(patterns.error()));
  return ast::Clause{ast::CreateClause{std::move(*patterns)}};
}

// Elements alternate between node and edge and both start and end with a node, so their count is
// odd: `(a)-[:T]->(b)` gives three. Once an edge is read, a node must follow.
Parsed<ast::CreatePattern> parse_create_pattern(CypherParser& p, std::string_view where) {
  ast::CreatePattern pattern;
  auto first = parse_create_node(p, where);
  if (!first) return fail(std::move(first.error()));
  pattern.elements.push_back({std::move(*first)});
  while (p.at(TokenKind::Dash) || p.at(TokenKind::LessThan)) {
    auto edge = parse_create_edge(p, where);
    if (!edge) return fail(std::move(edge.error()));
    pattern.elements.push_back({std::move(*edge)});
    auto node = parse_create_node(p, where);
    if (!node) return fail(std::move(node.error()));
    pattern.elements.push_back({std::move(*node)});
  }
  return pattern;
}

Parsed<ast::CreateNodePattern> parse_create_node(CypherParser& p, std::string_view where) {
  if (auto r = p.expect(TokenKind::LParen); !r) return fail(std::move(r.error()));
  ast::CreateNodePattern node;
  if (p.at(TokenKind::Identifier)) node.variable = p.take().text;
  if (p.eat(TokenKind::Colon)) {
    auto label = p.expect_label_name("label name after ':'");
    if (!label) return fail(std::move(label.error()));
    node.label = std::move(label->text);
    if (label->param) node.label_params.push_back({0, std::move(*label->param)});
    while (p.eat(TokenKind::Colon)) {
      auto extra = p.expect_label_name("label name after ':'");
      if (!extra) return fail(std::move(extra.error()));
      node.extra_labels.push_back(std::move(extra->text));
      // A parameter is stored with the position of its label: 0 for `label`, 1 upwards for
      // `extra_labels`. The size is read after the push, so for `(n:A:B:C)` with a parameter on C
      // alone the entry holds 2. Reading it before the push would attach the parameter to B.
      if (extra->param) node.label_params.push_back({node.extra_labels.size(), std::move(*extra->param)});
    }
  }
  if (p.at(TokenKind::LBrace)) {
    auto properties = parse_create_properties(p, false);
    if (!properties) return fail(std::move(properties.error()));
    node.properties = std::move(*properties);
  }
  if (auto r = p.expect_closing(TokenKind::RParen, where); !r) return fail(std::move(r.error()));
  return node;
}

Parsed<ast::PropertyList> parse_create_properties(CypherParser& p, bool allow_where_key) {
  if (auto r = p.expect(TokenKind::LBrace); !r) return fail(std::move(r.error()));
  ast::PropertyList properties;
  // `{}` must return here, since the loop below demands a key at once. Repeated keys are all kept,
  // in written order.
  if (p.eat(TokenKind::RBrace)) return properties;
  do {
    std::string key;
    if (allow_where_key && p.eat(TokenKind::Where)) {
      key = "where";
    } else {
      auto name = p.expect_name("property key");
      if (!name) return fail(std::move(name.error()));
      key = std::move(*name);
    }
    if (auto r = p.expect(TokenKind::Colon); !r) return fail(std::move(r.error()));
    auto value = parse_expression(p);
    if (!value) return fail(std::move(value.error()));
    properties.emplace_back(std::move(key), std::move(*value));
  } while (p.eat(TokenKind::Comma));
  if (auto r = p.expect(TokenKind::RBrace); !r) return fail(std::move(r.error()));
  return properties;
}

Parsed<ast::Clause> parse_set_clause(CypherParser& p) {
  if (auto r = p.expect(TokenKind::Set); !r) return fail(std::move(r.error()));
  auto items = parse_set_items(p);
  if (!items) return fail(std::move(items.error()));
  return ast::Clause{ast::SetClause{std::move(*items)}};
}

Parsed<std::vector<ast::SetItem>> parse_set_items(CypherParser& p) {
  std::vector<ast::SetItem> items;
  do {
    auto variable = take_item_variable(p, "SET");
    if (!variable) return fail(std::move(variable.error()));
    const TokenKind next = p.at_end() ? TokenKind::Semicolon : p.peek()->kind;
    if (next == TokenKind::Colon) {
      auto labelled = parse_label_items<ast::SetItem, ast::SetItem::Label>(p, *variable, "label name after ':'",
                                                                          std::move(items));
      if (!labelled) return fail(std::move(labelled.error()));
      items = std::move(*labelled);
      // In a do-while loop, continue jumps to the condition, so the comma is still consumed and
      // `SET n:A, n.x = 1` goes on to its second item.
      continue;
    }
    // `item` starts out as the error and is replaced when the next token can open a property or
    // map item, so end of input and any other token share this message. At most one of the two
    // branches runs, so `variable` is moved from once.
    Parsed<ast::SetItem> item = fail("Expected '.', ':', '=', or '+=' after variable name in SET");
    if (next == TokenKind::Dot) item = parse_set_property(p, std::move(*variable));
    if (next == TokenKind::Plus || next == TokenKind::Equals) item = parse_set_map(p, std::move(*variable));
    if (!item) return fail(std::move(item.error()));
    items.push_back(std::move(*item));
  } while (p.eat(TokenKind::Comma));
  return items;
}

Parsed<ast::Clause> parse_delete_clause(CypherParser& p) {
  ast::DeleteClause del;
  del.detach = p.eat(TokenKind::Detach);
  if (auto r = p.expect(TokenKind::Delete); !r) return fail(std::move(r.error()));
  do {
    auto variable = take_item_variable(p, "DELETE");
    if (!variable) return fail(std::move(variable.error()));
    // The variable is wrapped as an expression, the form the clause stores. Whatever follows it
    // other than a comma ends the list and stays for the caller.
    del.expressions.push_back({ast::Expression::Variable{std::move(*variable)}});
  } while (p.eat(TokenKind::Comma));
  return ast::Clause{std::move(del)};
}

Parsed<ast::Clause> parse_remove_clause(CypherParser& p) {
  if (auto r = p.expect(TokenKind::Remove); !r) return fail(std::move(r.error()));
  ast::RemoveClause remove;
  do {
    auto variable = take_item_variable(p, "REMOVE");
    if (!variable) return fail(std::move(variable.error()));
    if (p.eat(TokenKind::Dot)) {
      auto property = p.expect_name("property name after '.' in REMOVE");
      if (!property) return fail(std::move(property.error()));
      remove.items.push_back({ast::RemoveItem::Property{std::move(*variable), std::move(*property)}});
    } else if (p.at(TokenKind::Colon)) {
      auto labelled = parse_label_items<ast::RemoveItem, ast::RemoveItem::Label>(
          p, *variable, "label name after ':' in REMOVE", std::move(remove.items));
      if (!labelled) return fail(std::move(labelled.error()));
      remove.items = std::move(*labelled);
    } else {
      return fail("Expected '.' or ':' after variable name in REMOVE");
    }
  } while (p.eat(TokenKind::Comma));
  return ast::Clause{std::move(remove)};
}

Parsed<ast::Clause> parse_merge_clause(CypherParser& p) {
  if (auto r = p.expect(TokenKind::Merge); !r) return fail(std::move(r.error()));
  auto pattern = parse_create_pattern(p, "MERGE pattern");
  if (!pattern) return fail(std::move(pattern.error()));
  ast::MergeClause merge{std::move(*pattern), std::nullopt, std::nullopt};
  // ON parts may come in any number and order, or not at all; parse_merge_action sorts them by
  // kind.
  while (p.eat(TokenKind::On)) {
    if (auto r = parse_merge_action(p, merge); !r) return fail(std::move(r.error()));
  }
  return ast::Clause{std::move(merge)};
}

Parsed<ast::Clause> parse_foreach_clause(CypherParser& p) {
  if (auto r = p.expect(TokenKind::Foreach); !r) return fail(std::move(r.error()));
  if (auto r = p.expect(TokenKind::LParen); !r) return fail(std::move(r.error()));
  auto variable = p.consume_identifier();
  if (!variable) return fail(std::move(variable.error()));
  if (auto r = p.expect(TokenKind::In); !r) return fail(std::move(r.error()));
  auto list = parse_expression(p);
  if (!list) return fail(std::move(list.error()));
  if (auto r = p.expect(TokenKind::Pipe); !r) return fail(std::move(r.error()));
  ast::Foreach foreach{std::move(*variable), std::move(*list), {}};
  // An inner FOREACH comes back here through parse_write_clause, so the depth of recursion follows
  // the query text; the body is therefore parsed inside nest_clause_level.
  auto body = nest_clause_level(p, [&]() -> Parsed<void> {
    // The loop succeeds only at `)`. At end of input parse_write_clause gives an empty optional,
    // so an unclosed body becomes an error instead of an endless loop. `FOREACH (x IN xs |)` runs
    // it zero times and keeps an empty body.
    while (!p.at(TokenKind::RParen)) {
      auto clause = parse_write_clause(p);
      if (!clause) {
        return fail(fmt::format(
            "FOREACH body may only contain CREATE / SET / DELETE / REMOVE / MERGE / FOREACH, got {}",
            describe_token_opt(p.peek())));
      }
      if (!*clause) return fail(std::move(clause->error()));
      foreach.body.push_back(std::move(**clause));
    }
    return {};
  });
  if (!body) return fail(std::move(body.error()));
  if (auto r = p.expect(TokenKind::RParen); !r) return fail(std::move(r.error()));
  return ast::Clause{std::move(foreach)};
}

}  // namespace ombrel::graph::languages::cypher::parser
