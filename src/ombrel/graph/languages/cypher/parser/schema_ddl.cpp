/*
 * Turns the tokens of a CREATE, DROP or SHOW schema statement into an ast::SchemaCommand.
 * opens_schema_statement and create_opens_schema_ddl look ahead without consuming;
 * parse_schema_statement then branches on the leading words to the parser for that statement form.
 * These parsers share the CypherParser cursor, so the order of their calls is the grammar. The FOR
 * target is read before the properties, because property references are checked against the
 * variable it binds. Errors travel up as strings, and the first one ends the parse.
 */
#include "ombrel/graph/languages/cypher/parser/schema_ddl.hpp"

#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ombrel/graph/languages/cypher/parser/clause_components.hpp"
#include "ombrel/graph/languages/cypher/parser/expression.hpp"
#include "ombrel/graph/languages/cypher/parser/detail/parse_failure.hpp"

namespace ombrel::graph::languages::cypher::parser {
namespace {

using ast::DdlTarget;
using Names = std::vector<std::string>;

// Changes the bytes a to z and no others, so the result does not depend on the locale and
// non-ASCII characters stay intact.
std::string ascii_upper(std::string_view word) {
  std::string out(word);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The text of the identifier `ahead` places on, or none for another token.
std::optional<std::string_view> identifier_text(const CypherParser& p, std::size_t ahead = 0) {
  const CypherToken* t = p.peek(ahead);
  if (t == nullptr || t->kind != TokenKind::Identifier) return std::nullopt;
  return t->text;
}

// The current token's debug form as an optional: "None" or "Some(...)".
std::string current_debug(const CypherParser& p) {
  return debug_string(p.at_end() ? std::nullopt : std::optional<CypherToken>(*p.peek()));
}

using detail::fail;

// A name unless the current token is not an identifier or is IF, ON, OPTIONS or FOR.
Parsed<std::optional<std::string>> take_optional_ddl_name(CypherParser& p) {
  // Success with an empty optional means the statement has no name, and nothing is consumed in
  // that case. In `CREATE INDEX FOR (n:Person) ...` the word FOR is an identifier token, so
  // without the word test it would become the index name and the target parser would then miss its
  // FOR.
  const auto text = identifier_text(p);
  if (!text) return std::nullopt;
  const std::string upper = ascii_upper(*text);
  if (upper == "IF" || upper == "ON" || upper == "OPTIONS" || upper == "FOR") return std::nullopt;
  auto name = p.expect_name("index or constraint name");
  if (!name) return fail(std::move(name.error()));
  return std::move(*name);
}

Parsed<bool> parse_if_not_exists(CypherParser& p) {
  if (!p.at_soft_word("if")) return false;
  p.take();
  if (auto r = p.expect(TokenKind::Not); !r) return fail(std::move(r.error()));
  if (auto r = p.expect(TokenKind::Exists); !r) return fail(std::move(r.error()));
  return true;
}

// Unlike parse_if_not_exists, which commits once it sees IF, this checks both words before moving
// and so has no error to return. A lone IF stays at the cursor, where the caller's
// expect_statement_end meets it.
bool parse_if_exists(CypherParser& p) {
  if (!p.at_soft_word("if") || !p.at_ahead(1, TokenKind::Exists)) return false;
  p.pos += 2;
  return true;
}

// Expects each token in turn; the first mismatch fails.
Parsed<void> expect_all(CypherParser& p, std::initializer_list<TokenKind> kinds) {
  for (const TokenKind kind : kinds) {
    if (auto r = p.expect(kind); !r) return r;
  }
  return {};
}

// `[variable]:name` of a FOR pattern.
Parsed<std::pair<std::optional<std::string>, std::string>> parse_variable_and_name(CypherParser& p,
                                                                                   std::string_view variable_context,
                                                                                   std::string_view name_context) {
  std::optional<std::string> variable;
  if (!p.at(TokenKind::Colon)) {
    auto name = p.expect_name(variable_context);
    if (!name) return fail(std::move(name.error()));
    variable = std::move(*name);
  }
  if (auto r = p.expect(TokenKind::Colon); !r) return fail(std::move(r.error()));
  auto name = p.expect_name(name_context);
  if (!name) return fail(std::move(name.error()));
  return std::pair{std::move(variable), std::move(*name)};
}

// Starts after the empty `()` that parse_ddl_for_target has consumed. Either arrowhead may be
// written or left out and neither is recorded, so `()-[r:KNOWS]->()` and `()<-[r:KNOWS]-()` yield
// the same target. The far node must be empty as well.
Parsed<DdlTarget> parse_relationship_target(CypherParser& p) {
  p.eat(TokenKind::LessThan);
  if (auto r = expect_all(p, {TokenKind::Dash, TokenKind::LBracket}); !r) return fail(std::move(r.error()));
  auto named = parse_variable_and_name(p, "relationship variable", "relationship type after ':'");
  if (!named) return fail(std::move(named.error()));
  DdlTarget::Relationship rel{std::move(named->first), std::move(named->second)};
  if (auto r = expect_all(p, {TokenKind::RBracket, TokenKind::Dash}); !r) return fail(std::move(r.error()));
  p.eat(TokenKind::GreaterThan);
  if (auto r = expect_all(p, {TokenKind::LParen, TokenKind::RParen}); !r) return fail(std::move(r.error()));
  return DdlTarget{std::move(rel)};
}

Parsed<DdlTarget> parse_ddl_for_target(CypherParser& p) {
  if (auto r = p.expect_soft_word("FOR", "index or constraint pattern"); !r) return fail(std::move(r.error()));
  if (auto r = p.expect(TokenKind::LParen); !r) return fail(std::move(r.error()));
  if (p.eat(TokenKind::RParen)) return parse_relationship_target(p);
  auto named = parse_variable_and_name(p, "index variable", "node label after ':'");
  if (!named) return fail(std::move(named.error()));
  DdlTarget::Node node{std::move(named->first), std::move(named->second)};
  if (auto r = p.expect(TokenKind::RParen); !r) return fail(std::move(r.error()));
  return DdlTarget{std::move(node)};
}

const std::optional<std::string>& target_variable(const DdlTarget& target) {
  if (const auto* node = std::get_if<DdlTarget::Node>(&target.kind)) return node->variable;
  return std::get<DdlTarget::Relationship>(target.kind).variable;
}

// One `v.prop` reference; `v` must be the FOR pattern's variable when it binds one.
Parsed<std::string> parse_property_reference(CypherParser& p, const DdlTarget& target, std::string_view context) {
  auto variable = p.expect_name(context);
  if (!variable) return fail(std::move(variable.error()));
  if (auto r = p.expect(TokenKind::Dot); !r) return fail(std::move(r.error()));
  auto property = p.expect_name("property name after '.'");
  if (!property) return property;
  const auto& bound = target_variable(target);
  // Both names are read before this test so that the message can quote the whole reference. The
  // comparison is case-sensitive: with FOR (n:Person), `n.name` passes and `N.name` fails. The
  // variable is then dropped, and callers keep just the property name.
  if (bound && *bound != *variable) {
    return fail(fmt::format("property reference '{}.{}' does not use the variable '{}' bound by the FOR pattern",
                            *variable, *property, *bound));
  }
  return property;
}

Parsed<Names> parse_ddl_on_properties(CypherParser& p, const DdlTarget& target) {
  if (auto r = expect_all(p, {TokenKind::On, TokenKind::LParen}); !r) return fail(std::move(r.error()));
  Names properties;
  do {
    auto property = parse_property_reference(p, target, "property reference like n.prop in ON (...)");
    if (!property) return fail(std::move(property.error()));
    properties.push_back(std::move(*property));
  } while (p.eat(TokenKind::Comma));
  if (auto r = p.expect(TokenKind::RParen); !r) return fail(std::move(r.error()));
  return properties;
}

Parsed<bool> take_ddl_options(CypherParser& p) {
  if (!p.at_soft_word("options")) return false;
  p.take();
  if (auto r = p.expect(TokenKind::LBrace); !r) return fail(std::move(r.error()));
  // The contents of the block are skipped, not interpreted. `open` counts unclosed braces and
  // starts at 1 for the one just consumed: for `{a: {b: 1}}` it goes 1, 2, 1, 0, and the loop
  // stops right after the outer brace. The end test must come before the take, since an unclosed
  // block would otherwise run past the last token.
  for (std::size_t open = 1; open > 0;) {
    if (p.at_end()) return fail("unterminated OPTIONS { ... } block");
    const TokenKind kind = p.take().kind;
    if (kind == TokenKind::LBrace) ++open;
    if (kind == TokenKind::RBrace) --open;
  }
  return true;
}

Parsed<ast::SchemaCommand> parse_create_index(CypherParser& p) {
  ast::DdlIndexType type = ast::DdlIndexType::Unspecified;
  // A word is read as an index type only when INDEX follows it and the word is in the table. Both
  // tests matter: in `CREATE INDEX index FOR ...` the first INDEX is also followed by that word,
  // but it is not a type, so it stays in place as the keyword and the second becomes the name.
  if (const auto word = identifier_text(p); word && p.at_soft_word("index", 1)) {
    if (const auto named = index_type_for_word(*word)) {
      type = *named;
      p.take();
    }
  }
  if (auto r = p.expect_soft_word("INDEX", "CREATE ... INDEX"); !r) return fail(std::move(r.error()));
  auto name = take_optional_ddl_name(p);
  if (!name) return fail(std::move(name.error()));
  auto if_not_exists = parse_if_not_exists(p);
  if (!if_not_exists) return fail(std::move(if_not_exists.error()));
  // A recognised type other than RANGE still parses successfully: the command carries the type and
  // the optional name, and the rest of the statement is skipped without a syntax check. This must
  // stay ahead of the FOR parsing, because other types have forms that it rejects, such as the `ON
  // EACH [...]` of a FULLTEXT index.
  if (type != ast::DdlIndexType::Unspecified && type != ast::DdlIndexType::Range) {
    p.skip_to_statement_end();
    return ast::SchemaCommand{ast::SchemaCommand::UnsupportedIndexType{type, std::move(*name)}};
  }
  auto target = parse_ddl_for_target(p);
  if (!target) return fail(std::move(target.error()));
  auto properties = parse_ddl_on_properties(p, *target);
  if (!properties) return fail(std::move(properties.error()));
  auto options = take_ddl_options(p);
  if (!options) return fail(std::move(options.error()));
  const bool range = type == ast::DdlIndexType::Range;
  if (auto r = p.expect_statement_end(range ? "RANGE" : "INDEX"); !r) return fail(std::move(r.error()));
  return ast::SchemaCommand{ast::SchemaCommand::CreateIndex{
      {std::move(*name), type, *if_not_exists, std::move(*target), std::move(*properties), *options}}};
}

// Collects tokens for as long as they can belong to a type, then joins them with single spaces.
// Identifiers keep their spelling, while NOT and NULL come out in upper case: `INTEGER not null`
// becomes "INTEGER NOT NULL". The first other token is left for the caller.
Parsed<std::string> take_constraint_type_words(CypherParser& p) {
  std::vector<std::string> words;
  for (const CypherToken* t = p.peek(); t != nullptr; t = p.peek()) {
    switch (t->kind) {
      case TokenKind::Identifier: words.push_back(t->text); break;
      case TokenKind::Not: words.emplace_back("NOT"); break;
      case TokenKind::Null: words.emplace_back("NULL"); break;
      case TokenKind::GreaterThan: words.emplace_back(">"); break;
      case TokenKind::LessThan: words.emplace_back("<"); break;
      // A break here leaves just the switch, so nulling `t` is the signal that ends the loop
      // below. That check has to come before the take, or the token that is not part of the type
      // would be lost.
      default: t = nullptr; break;
    }
    if (t == nullptr) break;
    p.take();
  }
  if (words.empty()) return fail("expected a property type after IS :: in CREATE CONSTRAINT");
  return fmt::format("{}", fmt::join(words, " "));
}

// A NODE or RELATIONSHIP scope word must fit the FOR pattern.
Parsed<void> check_constraint_scope(const std::optional<std::string>& scope, const DdlTarget& target,
                                    std::string_view requirement) {
  const auto* node = std::get_if<DdlTarget::Node>(&target.kind);
  const std::string_view fitting = node != nullptr ? "NODE" : "RELATIONSHIP";
  // `scope` must already be in upper case, as parse_requirement delivers it. A missing scope word
  // fits either pattern, while `IS RELATIONSHIP KEY` on FOR (n:Person) goes on to the error, since
  // NODE is what fits there.
  if (!scope || *scope == fitting) return {};
  const std::string_view description =
      node != nullptr ? "a node pattern, FOR (n:Label)" : "a relationship pattern, FOR ()-[r:TYPE]-()";
  const std::string& name = node != nullptr ? node->label : std::get<DdlTarget::Relationship>(target.kind).rel_type;
  return fail(fmt::format(
      "IS {} {}' does not match the FOR pattern: it is {}, targeting '{}'. Write IS {} {} (or plain IS {}) for "
      "it, or change the pattern.",
      *scope, requirement, description, name, fitting, requirement, requirement));
}

Parsed<ast::ConstraintRequirement> parse_requirement(CypherParser& p, const DdlTarget& target) {
  using R = ast::ConstraintRequirement;
  if (p.eat(TokenKind::Not)) {
    if (auto r = p.expect(TokenKind::Null); !r) return fail(std::move(r.error()));
    return R{R::NotNull{}};
  }
  // `::` arrives as two Colon tokens, while TYPED is one word. The flag remembers which spelling
  // was used, because the take below consumes the first colon and the second is then required.
  const bool typed_colons = p.at(TokenKind::Colon);
  if (typed_colons || p.at_soft_word("typed")) {
    p.take();
    if (typed_colons) {
      if (auto r = p.expect(TokenKind::Colon); !r) return fail(std::move(r.error()));
    }
    auto words = take_constraint_type_words(p);
    if (!words) return fail(std::move(words.error()));
    return R{R::PropertyType{std::move(*words)}};
  }
  std::optional<std::string> scope;
  // A scope word is checked and then forgotten: `IS NODE KEY` and `IS KEY` both yield Key. If
  // neither UNIQUE nor KEY follows it, control reaches the error at the end, which shows the token
  // after the scope word.
  if (p.at_soft_word("node") || p.at_soft_word("relationship")) scope = ascii_upper(p.take().text);
  const bool unique = p.at_soft_word("unique");
  if (unique || p.at_soft_word("key")) {
    p.take();
    if (auto r = check_constraint_scope(scope, target, unique ? "UNIQUE" : "KEY"); !r) return fail(std::move(r.error()));
    return unique ? R{R::Unique{}} : R{R::Key{}};
  }
  return fail(fmt::format(
      "expected UNIQUE, NOT NULL, NODE KEY, or a property type after IS in CREATE CONSTRAINT, found {}",
      current_debug(p)));
}

Parsed<Names> parse_constraint_properties(CypherParser& p, const DdlTarget& target) {
  // Parentheses decide how many properties are allowed. Without them the loop stops after one and
  // leaves a comma unread, so `REQUIRE n.a, n.b IS UNIQUE` fails at the caller's check for IS,
  // while `REQUIRE (n.a, n.b) IS UNIQUE` gives both.
  const bool parenthesised = p.eat(TokenKind::LParen);
  Names properties;
  do {
    auto property = parse_property_reference(p, target, "property reference like n.prop after REQUIRE");
    if (!property) return fail(std::move(property.error()));
    properties.push_back(std::move(*property));
  } while (parenthesised && p.eat(TokenKind::Comma));
  if (parenthesised) {
    if (auto r = p.expect(TokenKind::RParen); !r) return fail(std::move(r.error()));
  }
  return properties;
}

Parsed<ast::SchemaCommand> parse_create_constraint(CypherParser& p) {
  auto name = take_optional_ddl_name(p);
  if (!name) return fail(std::move(name.error()));
  auto if_not_exists = parse_if_not_exists(p);
  if (!if_not_exists) return fail(std::move(if_not_exists.error()));
  auto target = parse_ddl_for_target(p);
  if (!target) return fail(std::move(target.error()));
  if (!p.eat_soft_word("require") && !p.eat_soft_word("assert")) {
    return fail(fmt::format("expected REQUIRE (Neo4j 5) or ASSERT (Neo4j 4) in CREATE CONSTRAINT, found {}",
                            current_debug(p)));
  }
  auto properties = parse_constraint_properties(p, *target);
  if (!properties) return fail(std::move(properties.error()));
  if (auto r = p.expect(TokenKind::Is); !r) return fail(std::move(r.error()));
  auto requirement = parse_requirement(p, *target);
  if (!requirement) return fail(std::move(requirement.error()));
  if (auto r = p.expect_statement_end("CREATE CONSTRAINT"); !r) return fail(std::move(r.error()));
  return ast::SchemaCommand{ast::SchemaCommand::Constraint{{ast::ConstraintCommand::Create{
      {std::move(*name), *if_not_exists, std::move(*target), std::move(*properties), std::move(*requirement)}}}}};
}

// How a dropped index or constraint may be named: a plain name, or the descriptor its listing
// shows, Type.property or Type.(a<separator>b).
struct DroppedName {
  std::string_view noun;       // "index" or "constraint"
  std::string_view article;    // "an" or "a", before the noun
  std::string_view statement;  // "DROP INDEX" or "DROP CONSTRAINT"
  std::string_view separator;  // between the properties of a composite descriptor
};

Parsed<std::string> take_dropped_name(CypherParser& p, const DroppedName& form) {
  auto name = p.expect_name(fmt::format("{} name after {}", form.noun, form.statement));
  if (!name || !p.eat(TokenKind::Dot)) return name;
  *name += '.';
  if (!p.eat(TokenKind::LParen)) {
    auto property = p.expect_name(fmt::format("property name in {} {} name", form.article, form.noun));
    if (!property) return property;
    return *name + *property;
  }
  *name += '(';
  // Rebuilds the composite descriptor from tokens, so spacing in the query does not matter.
  // `Person.(a,b)` and `Person.(a, b)` both become "Person.(a,b)" for an index, whose separator is
  // ",", and "Person.(a, b)" for a constraint, whose separator is ", ". An empty list fails,
  // because a property name is expected first.
  while (true) {
    auto property = p.expect_name(fmt::format("property name in a composite {} name", form.noun));
    if (!property) return property;
    *name += *property;
    if (p.eat(TokenKind::Comma)) {
      *name += form.separator;
    } else if (auto r = p.expect(TokenKind::RParen); !r) {
      return fail(std::move(r.error()));
    } else {
      return *name + ')';
    }
  }
}

Parsed<ast::SchemaCommand> parse_drop_index(CypherParser& p) {
  if (auto r = p.expect_soft_word("INDEX", "DROP INDEX"); !r) return fail(std::move(r.error()));
  if (p.at(TokenKind::On)) {
    return fail(
        "DROP INDEX ON :Label(property) is Neo4j 3.x syntax and was removed in Neo4j 4.0; use `DROP INDEX <name>` "
        "or Ombrel's descriptor form `DROP INDEX FOR (n:Label) ON (n.property)`");
  }
  ast::DropIndexSelector selector;
  // FOR is looked at, not consumed, because parse_ddl_for_target expects it itself. This branch
  // reads target and properties with the functions CREATE INDEX uses, so both statements describe
  // an index in the same way.
  if (p.at_soft_word("for")) {
    auto target = parse_ddl_for_target(p);
    if (!target) return fail(std::move(target.error()));
    auto properties = parse_ddl_on_properties(p, *target);
    if (!properties) return fail(std::move(properties.error()));
    selector.kind = ast::DropIndexSelector::Descriptor{std::move(*target), std::move(*properties)};
  } else {
    auto name = take_dropped_name(p, {"index", "an", "DROP INDEX", ","});
    if (!name) return fail(std::move(name.error()));
    selector.kind = ast::DropIndexSelector::Name{std::move(*name)};
  }
  const bool if_exists = parse_if_exists(p);
  if (auto r = p.expect_statement_end("DROP INDEX"); !r) return fail(std::move(r.error()));
  return ast::SchemaCommand{ast::SchemaCommand::DropIndex{{std::move(selector), if_exists}}};
}

Parsed<ast::SchemaCommand> parse_drop(CypherParser& p) {
  if (auto r = p.expect_soft_word("DROP", "DROP statement"); !r) return fail(std::move(r.error()));
  if (!p.eat_soft_word("constraint")) return parse_drop_index(p);
  auto name = take_dropped_name(p, {"constraint", "a", "DROP CONSTRAINT", ", "});
  if (!name) return fail(std::move(name.error()));
  const bool if_exists = parse_if_exists(p);
  if (auto r = p.expect_statement_end("DROP CONSTRAINT"); !r) return fail(std::move(r.error()));
  return ast::SchemaCommand{ast::SchemaCommand::Constraint{{ast::ConstraintCommand::Drop{std::move(*name), if_exists}}}};
}

bool at_show_end(const CypherParser& p) { return p.at_end() || p.at(TokenKind::Semicolon); }

// `noun` must be a canonical form from registry_noun_for_word: ONTOLOGY, FUNCTIONS or PROCEDURES.
// What is neither of the last two is treated as ONTOLOGY, so a noun added to that function needs a
// branch here too.
Parsed<ast::SchemaCommand> parse_show_registry(CypherParser& p, std::string_view noun) {
  std::vector<ast::YieldItem> items;
  if (p.eat(TokenKind::Yield)) {
    auto parsed = parse_yield_items(p);
    if (!parsed) return fail(std::move(parsed.error()));
    items = std::move(*parsed);
  }
  if (!at_show_end(p)) {
    return fail(fmt::format("SHOW {} supports at most a YIELD projection; WHERE and other modifiers are not supported",
                            noun));
  }
  if (noun == "FUNCTIONS") return ast::SchemaCommand{ast::SchemaCommand::ShowFunctions{std::move(items)}};
  if (noun == "PROCEDURES") return ast::SchemaCommand{ast::SchemaCommand::ShowProcedures{std::move(items)}};
  if (!items.empty()) {
    return fail("SHOW ONTOLOGY does not support YIELD; project with RETURN over CALL ontology_audit() instead");
  }
  return ast::SchemaCommand{ast::SchemaCommand::ShowOntology{}};
}

Parsed<ast::SchemaCommand> parse_show(CypherParser& p) {
  if (auto r = p.expect_soft_word("SHOW", "SHOW statement"); !r) return fail(std::move(r.error()));
  p.eat(TokenKind::All);
  // Takes the noun without an end test: opens_schema_statement has already found an identifier in
  // this place.
  const std::string noun = ascii_upper(p.take().text);
  if (const auto registry = registry_noun_for_word(noun)) return parse_show_registry(p, *registry);
  // With the registry nouns handled, an index or constraint noun remains, singular or plural. The
  // prefix test covers INDEX and INDEXES, and the rest is a constraint listing.
  const bool indexes = noun.starts_with("INDEX");
  if (!at_show_end(p)) {
    return fail(fmt::format(
        "SHOW {} does not support YIELD / WHERE / BRIEF / VERBOSE modifiers; use `CALL {} YIELD {}` for filtering "
        "and projection",
        noun, indexes ? "db.indexes()" : "db.constraints()",
        indexes ? "name, type, entityType, labelsOrTypes, properties, state, stale, delta"
                : "name, type, entityType, labelsOrTypes, properties"));
  }
  if (indexes) return ast::SchemaCommand{ast::SchemaCommand::ShowIndexes{}};
  return ast::SchemaCommand{ast::SchemaCommand::Constraint{{ast::ConstraintCommand::Show{}}}};
}

}  // namespace

bool is_index_or_constraint_noun(std::string_view word) {
  const std::string upper = ascii_upper(word);
  return upper == "INDEX" || upper == "INDEXES" || upper == "CONSTRAINT" || upper == "CONSTRAINTS";
}

std::optional<std::string_view> registry_noun_for_word(std::string_view word) {
  const std::string upper = ascii_upper(word);
  if (upper == "ONTOLOGY") return "ONTOLOGY";
  if (upper == "FUNCTION" || upper == "FUNCTIONS") return "FUNCTIONS";
  if (upper == "PROCEDURE" || upper == "PROCEDURES") return "PROCEDURES";
  return std::nullopt;
}

std::optional<ast::DdlIndexType> index_type_for_word(std::string_view word) {
  using T = ast::DdlIndexType;
  static constexpr std::array<std::pair<std::string_view, T>, 6> kTypes = {{
      {"RANGE", T::Range}, {"TEXT", T::Text}, {"POINT", T::Point},
      {"FULLTEXT", T::Fulltext}, {"VECTOR", T::Vector}, {"LOOKUP", T::Lookup},
  }};
  const std::string upper = ascii_upper(word);
  for (const auto& [name, type] : kTypes) {
    if (upper == name) return type;
  }
  return std::nullopt;
}

// Places are counted from the CREATE token, so this must run before it is consumed. `CREATE (n)`
// gives false, `CREATE VECTOR INDEX` matches at places 1 and 2, and a type word without INDEX
// after it is not enough.
bool create_opens_schema_ddl(const CypherParser& p) {
  if (p.at_soft_word("index", 1) || p.at_soft_word("constraint", 1)) return true;
  const auto word = identifier_text(p, 1);
  return word && index_type_for_word(*word) && p.at_soft_word("index", 2);
}

bool opens_schema_statement(const CypherParser& p) {
  if (p.at(TokenKind::Create)) return create_opens_schema_ddl(p);
  const bool show = p.at_soft_word("show");
  if (!show && !p.at_soft_word("drop")) return false;
  // ALL moves the noun one place: it is token 1 in `SHOW INDEXES` and token 2 in `SHOW ALL
  // INDEXES`.
  const auto noun = identifier_text(p, p.at_ahead(1, TokenKind::All) ? 2 : 1);
  if (!noun) return false;
  // Registry nouns count after SHOW alone, so `DROP FUNCTION f` is not claimed as a schema
  // statement.
  return is_index_or_constraint_noun(*noun) || (show && registry_noun_for_word(*noun));
}

// CONSTRAINT is consumed here, but INDEX is left to parse_create_index because a type word may
// stand before it. With neither CREATE nor SHOW, parse_drop runs and reports a missing DROP
// itself.
std::expected<ast::SchemaCommand, std::string> parse_schema_statement(CypherParser& p) {
  if (p.eat(TokenKind::Create)) {
    if (p.eat_soft_word("constraint")) return parse_create_constraint(p);
    return parse_create_index(p);
  }
  if (p.at_soft_word("show")) return parse_show(p);
  return parse_drop(p);
}

}  // namespace ombrel::graph::languages::cypher::parser
