/*
 * Renders Cypher syntax trees as nested text of names, fields and lists. Each debug_string goes
 * through render, which makes a Writer and calls write on the root; overload resolution then picks
 * the write for each child, and they append to the one string out, so the order of calls is the
 * order of the text. Record and Tuple open a bracketed group that closes itself when the statement
 * ends. Expressions, predicates and whole queries pass through deeper, which can move a deep
 * recursion to another stack segment. Clause names come from a table indexed by the variant's
 * alternative.
 */
#include "ombrel/graph/languages/cypher/ast/debug_form.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "common/overloaded.hpp"
#include "common/stack_guard.hpp"
#include "common/text/debug_text.hpp"
#include "ombrel/datatypes/value_debug.hpp"

namespace ombrel::graph::languages::cypher::ast {
namespace {

// Looks the name up by the enumerator's numeric value, without a range check, so a table must list
// the names in enumerator order from zero and have one for each value. With kNulls, value 1 gives
// Last. A new enumerator needs its name added to its table at the same position.
template <class Enum, std::size_t N>
std::string_view enum_name(Enum value, const std::array<std::string_view, N>& names) {
  return names[static_cast<std::size_t>(value)];
}

constexpr std::array<std::string_view, 7> kComparisonOps = {
    "Equals", "NotEquals", "LessThan", "LessThanEq", "GreaterThan", "GreaterThanEq", "RegexMatch"};
constexpr std::array<std::string_view, 4> kQuantifiers = {"Any", "All", "None", "Single"};
constexpr std::array<std::string_view, 2> kNulls = {"First", "Last"};
constexpr std::array<std::string_view, 3> kUnionKinds = {"Union", "Intersect", "Except"};
constexpr std::array<std::string_view, 2> kProbeKinds = {"Location", "Centroid"};
constexpr std::array<std::string_view, 2> kOutputFormats = {"Default", "Csv"};
// Shared by CreateEdgeDirection and storage::Direction, which works as long as both number
// Outgoing as 0 and Incoming as 1.
constexpr std::array<std::string_view, 2> kDirections = {"Outgoing", "Incoming"};
constexpr std::array<std::string_view, 7> kIndexTypes = {"Unspecified", "Range", "Text", "Point",
                                                         "Fulltext", "Vector", "Lookup"};

// Appends renderings to one string, recursing once per node.
class Writer {
 public:
  std::string out;

  // `Name { a: x, b: y }` (fields) or `Name(x, y)` (items), closed when the temporary ends.
  class Group {
   public:
    // Writes the opening at once, so a Group must be made just before its contents. Tuple with the
    // name Add and two values gives Add(x, y); an empty name leaves a bare (x, y).
    Group(Writer& w, std::string_view name, bool fields) : w_(w), fields_(fields) {
      w_.out += name;
      w_.out += fields ? " { " : "(";
    }
    // A copy would write the closing bracket a second time on its destruction. Record and Tuple
    // can still return a Group by value, since the returned temporary is built in place.
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;
    // The bracket is written here because the chain of calls has no last call to mark its end. In
    // a one-statement chain the temporary dies at the semicolon, after the last value; a named
    // Group would hold the bracket back until its scope ended.
    ~Group() { w_.out += fields_ ? " }" : ")"; }
    template <class T>
    Group& operator()(std::string_view field, const T& value) {
      separate();
      w_.out += field;
      w_.out += ": ";
      w_.write(value);
      return *this;
    }
    template <class T>
    Group& operator()(const T& value) {
      separate();
      w_.write(value);
      return *this;
    }

   private:
    // Puts the comma before a value rather than after it, so the last one leaves none behind:
    // three values get two commas.
    void separate() {
      if (!first_) w_.out += ", ";
      first_ = false;
    }
    Writer& w_;
    bool fields_;
    bool first_ = true;
  };
  Group Record(std::string_view name) { return Group(*this, name, true); }
  Group Tuple(std::string_view name) { return Group(*this, name, false); }

  // The write functions are members, so a body may call overloads declared further down the class.
  // That lets the container templates and the mutually nested node types reach each other without
  // forward declarations.
  void write(std::string_view text) { out += common::text::debug_quoted(text); }
  void write(const std::string& text) { write(std::string_view(text)); }
  // A string literal passed to write would land here, because pointer to bool is a standard
  // conversion and outranks the one to string_view. Append fixed words to out directly, as is done
  // for None and Star.
  void write(bool b) { out += b ? "true" : "false"; }
  // Integer fields need one of these exact types; an int would convert equally well to several
  // overloads, bool included, and fail to compile as ambiguous.
  void write(std::uint64_t n) { out += std::to_string(n); }
  void write(std::uint32_t n) { out += std::to_string(n); }
  // std::to_string takes the promoted int, so a value of 44 prints as 44 and not as a character.
  void write(std::uint8_t n) { out += std::to_string(n); }
  void write(const datatypes::Value& value) { out += datatypes::debug_string(value); }
  void write(const datatypes::MembershipSet& set) { out += set.debug(); }
  void write(const Pattern& pattern) { out += core::pattern_matching::debug_string(pattern); }
  void write(const ParamLabel& label) { out += core::pattern_matching::debug_string(label); }
  void write(const core::pattern_matching::RelEdgeFilter& filter) { out += core::pattern_matching::debug_string(filter); }

  void write(ComparisonOp v) { out += enum_name(v, kComparisonOps); }
  void write(ListQuantifier v) { out += enum_name(v, kQuantifiers); }
  void write(NullsPlacement v) { out += enum_name(v, kNulls); }
  void write(UnionKind v) { out += enum_name(v, kUnionKinds); }
  void write(SpatialProbeKind v) { out += enum_name(v, kProbeKinds); }
  void write(OutputFormat v) { out += enum_name(v, kOutputFormats); }
  void write(CreateEdgeDirection v) { out += enum_name(v, kDirections); }
  void write(storage::Direction v) { out += enum_name(v, kDirections); }
  void write(DdlIndexType v) { out += enum_name(v, kIndexTypes); }

  // The box leaves no trace in the text: a boxed child prints as if it were held directly.
  template <class T>
  void write(const common::Box<T>& box) {
    write(*box);
  }
  // Absent and present values stay distinct: an empty return_item prints None, one holding 2
  // prints Some(2). A top_k of 10, true, 0 prints Some((10, true, 0)), the inner brackets coming
  // from the tuple.
  template <class T>
  void write(const std::optional<T>& value) {
    if (!value) {
      out += "None";
      return;
    }
    Tuple("Some")(*value);
  }
  // An empty vector prints [], which keeps an optional vector without elements, Some([]), apart
  // from a missing one, None.
  template <class T>
  void write(const std::vector<T>& items) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += ", ";
      write(items[i]);
    }
    out += ']';
  }
  template <class A, class B>
  void write(const std::pair<A, B>& pair) {
    Tuple("")(pair.first)(pair.second);
  }
  void write(const CountTriple& t) { Tuple("")(std::get<0>(t))(std::get<1>(t))(std::get<2>(t)); }

  // Adds no name of its own; the overload for the held alternative writes it. std::visit compiles
  // this for every alternative, so a new one without a usable write is a build error.
  template <class... Ts>
  void write(const std::variant<Ts...>& v) {
    std::visit([this](const auto& alternative) { write(alternative); }, v);
  }

  // Expressions.
  void write(const Expression& e) { deeper([&] { write(e.kind); }); }
  // Field names are plain strings here, separate from the member names, so renaming a member can
  // leave the text as it was, while a new member stays out of it until added to its chain.
  void write(const Expression::PropertyAccess& e) { Record("PropertyAccess")("variable", e.variable)("property", e.property); }
  void write(const Expression::Variable& e) { Tuple("Variable")(e.name); }
  void write(const Expression::Literal& e) { Tuple("Literal")(e.value); }
  void write(const Expression::FunctionCall& e) {
    Record("FunctionCall")("name", e.name)("args", e.args)("distinct", e.distinct);
  }
  // The six binary operators are written one by one because the name is what tells them apart. A
  // tree for (a - b) - c prints as Subtract(Subtract(a, b), c), with the variables' own text in
  // place of the letters, so the nesting shows the grouping.
  void write(const Expression::Add& e) { Tuple("Add")(e.left)(e.right); }
  void write(const Expression::Subtract& e) { Tuple("Subtract")(e.left)(e.right); }
  void write(const Expression::Multiply& e) { Tuple("Multiply")(e.left)(e.right); }
  void write(const Expression::Divide& e) { Tuple("Divide")(e.left)(e.right); }
  void write(const Expression::Modulo& e) { Tuple("Modulo")(e.left)(e.right); }
  void write(const Expression::Concat& e) { Tuple("Concat")(e.left)(e.right); }
  void write(const Expression::Negate& e) { Tuple("Negate")(e.operand); }
  void write(const Expression::Star&) { out += "Star"; }
  void write(const Expression::ListLiteral& e) { Tuple("ListLiteral")(e.items); }
  void write(const Expression::Case& e) {
    Record("Case")("operand", e.operand)("when_clauses", e.when_clauses)("else_expr", e.else_expr);
  }
  void write(const Expression::Parameter& e) { Tuple("Parameter")(e.name); }
  void write(const Expression::ListComprehension& e) {
    Record("ListComprehension")("variable", e.variable)("list_expr", e.list_expr)("filter", e.filter)(
        "map_expr", e.map_expr);
  }
  void write(const Expression::IndexAccess& e) { Record("IndexAccess")("expr", e.expr)("index", e.index); }
  void write(const Expression::ListSlice& e) {
    Record("ListSlice")("expr", e.expr)("start", e.start)("end", e.end);
  }
  void write(const Expression::MapProjection& e) {
    Record("MapProjection")("variable", e.variable)("items", e.items);
  }
  void write(const Expression::IsNull& e) { Tuple("IsNull")(e.operand); }
  void write(const Expression::IsNotNull& e) { Tuple("IsNotNull")(e.operand); }
  void write(const Expression::MapLiteral& e) { Tuple("MapLiteral")(e.entries); }
  void write(const Expression::QuantifiedList& e) {
    Record("QuantifiedList")("quantifier", e.quantifier)("variable", e.variable)("list_expr", e.list_expr)(
        "filter", e.filter);
  }
  void write(const Expression::Reduce& e) {
    Record("Reduce")("accumulator", e.accumulator)("init", e.init)("variable", e.variable)(
        "list_expr", e.list_expr)("body", e.body);
  }
  void write(const Expression::PredicateExpr& e) { Tuple("PredicateExpr")(e.predicate); }
  void write(const Expression::ExprPropertyAccess& e) {
    Record("ExprPropertyAccess")("expr", e.expr)("property", e.property);
  }
  void write(const Expression::WindowFunction& e) {
    Record("WindowFunction")("name", e.name)("partition_by", e.partition_by)("order_by", e.order_by);
  }
  // Both patterns and pattern_groups are printed, so two subqueries that differ just in
  // pattern_groups still give different texts. Exists prints the same three fields.
  void write(const Expression::CountSubquery& e) {
    Record("CountSubquery")("patterns", e.patterns)("pattern_groups", e.pattern_groups)(
        "where_clause", e.where_clause);
  }

  // Predicates and companions.
  void write(const Predicate& p) { deeper([&] { write(p.kind); }); }
  // The middle field is printed as operator, a C++ keyword that the member itself cannot have as
  // its name.
  void write(const Predicate::Comparison& p) {
    Record("Comparison")("left", p.left)("operator", p.op)("right", p.right);
  }
  void write(const Predicate::And& p) { Tuple("And")(p.left)(p.right); }
  void write(const Predicate::Or& p) { Tuple("Or")(p.left)(p.right); }
  void write(const Predicate::Xor& p) { Tuple("Xor")(p.left)(p.right); }
  void write(const Predicate::Not& p) { Tuple("Not")(p.operand); }
  void write(const Predicate::IsNull& p) { Tuple("IsNull")(p.operand); }
  void write(const Predicate::IsNotNull& p) { Tuple("IsNotNull")(p.operand); }
  void write(const Predicate::In& p) { Record("In")("expr", p.expr)("list", p.list); }
  // The values come from a set with its own rendering, whereas the list of In goes through the
  // Writer.
  void write(const Predicate::InLiteralSet& p) { Record("InLiteralSet")("expr", p.expr)("values", p.values); }
  void write(const Predicate::StartsWith& p) { Record("StartsWith")("expr", p.expr)("pattern", p.pattern); }
  void write(const Predicate::EndsWith& p) { Record("EndsWith")("expr", p.expr)("pattern", p.pattern); }
  void write(const Predicate::Contains& p) { Record("Contains")("expr", p.expr)("pattern", p.pattern); }
  void write(const Predicate::Exists& p) {
    Record("Exists")("patterns", p.patterns)("pattern_groups", p.pattern_groups)("where_clause",
                                                                                       p.where_clause);
  }
  void write(const Predicate::InExpression& p) {
    Record("InExpression")("expr", p.expr)("list_expr", p.list_expr);
  }
  void write(const Predicate::LabelCheck& p) {
    Record("LabelCheck")("variable", p.variable)("label", p.label)("label_param", p.label_param);
  }
  // IsNull and IsNotNull exist both as predicate and as expression and print alike, so the tag
  // Predicate or Expression is needed to tell which one the condition holds. When it is not a
  // predicate, std::get expects an expression and throws for anything else.
  void write(const CaseCondition& c) {
    if (const auto* p = std::get_if<Predicate>(&c.kind)) {
      Tuple("Predicate")(*p);
    } else {
      Tuple("Expression")(std::get<Expression>(c.kind));
    }
  }
  void write(const MapProjectionItem& item) { write(item.kind); }
  void write(const MapProjectionItem::Property& p) { Tuple("Property")(p.name); }
  void write(const MapProjectionItem::AllProperties&) { out += "AllProperties"; }
  void write(const MapProjectionItem::Alias& a) { Record("Alias")("key", a.key)("expr", a.expr); }
  void write(const OrderItem& item) {
    Record("OrderItem")("expression", item.expression)("ascending", item.ascending)("nulls", item.nulls);
  }

  // Reading-clause records.
  void write(const PathAssignment& r) {
    Record("PathAssignment")("variable", r.variable)("pattern_index", r.pattern_index)(
        "is_shortest_path", r.is_shortest_path)("all_shortest", r.all_shortest);
  }
  void write(const DistinctNodeHint& r) {
    Record("DistinctNodeHint")("var", r.var)("aggregate_only", r.aggregate_only);
  }
  void write(const WhereClause& r) { Record("WhereClause")("predicate", r.predicate); }
  // Besides the patterns this prints limit_hint, distinct_node_hint and node_anchors, so two
  // matches with equal patterns can still differ in the text.
  void write(const MatchClause& r) {
    Record("MatchClause")("patterns", r.patterns)("path_assignments", r.path_assignments)(
        "limit_hint", r.limit_hint)("distinct_node_hint", r.distinct_node_hint)("where_clause", r.where_clause)(
        "node_anchors", r.node_anchors);
  }
  void write(const ReturnItem& r) { Record("ReturnItem")("expression", r.expression)("alias", r.alias); }
  void write(const ReturnClause& r) {
    Record("ReturnClause")("items", r.items)("distinct", r.distinct)("having", r.having)(
        "lazy_eligible", r.lazy_eligible)("group_limit_hint", r.group_limit_hint);
  }
  void write(const WithClause& r) {
    Record("WithClause")("items", r.items)("distinct", r.distinct)("where_clause", r.where_clause)(
        "group_limit_hint", r.group_limit_hint);
  }
  void write(const OrderByClause& r) { Record("OrderByClause")("items", r.items); }
  void write(const SkipClause& r) { Record("SkipClause")("count", r.count); }
  void write(const LimitClause& r) { Record("LimitClause")("count", r.count); }
  void write(const UnwindClause& r) {
    Record("UnwindClause")("expression", r.expression)("alias", r.alias)("consume_source",
                                                                               r.consume_source);
  }
  void write(const AggregateTopK& r) { Record("AggregateTopK")("limit", r.limit)("descending", r.descending); }
  void write(const YieldItem& r) { Record("YieldItem")("name", r.name)("alias", r.alias); }
  void write(const CallClause& r) {
    Record("CallClause")("procedure_name", r.procedure_name)("parameters", r.parameters)("yield_items",
                                                                                             r.yield_items);
  }
  void write(const LoadCsvClause& r) {
    Record("LoadCsvClause")("with_headers", r.with_headers)("source", r.source)("variable", r.variable)(
        "field_terminator", r.field_terminator);
  }
  void write(const UnionClause& r) { Record("UnionClause")("query", r.query)("all", r.all)("kind", r.kind); }

  // Write-clause records.
  void write(const CreateNodePattern& r) {
    Record("CreateNodePattern")("variable", r.variable)("label", r.label)("extra_labels", r.extra_labels)(
        "properties", r.properties)("label_params", r.label_params);
  }
  void write(const CreateEdgePattern& r) {
    Record("CreateEdgePattern")("variable", r.variable)("connection_type", r.connection_type)(
        "direction", r.direction)("properties", r.properties)("type_param", r.type_param);
  }
  // The tag names the kind of element: Node(CreateNodePattern { ... }) or Edge(CreateEdgePattern {
  // ... }). An element that is not a node is taken to be an edge, and std::get throws if it is
  // not.
  void write(const CreateElement& r) {
    if (const auto* node = std::get_if<CreateNodePattern>(&r.kind)) {
      Tuple("Node")(*node);
    } else {
      Tuple("Edge")(std::get<CreateEdgePattern>(r.kind));
    }
  }
  void write(const CreatePattern& r) { Record("CreatePattern")("elements", r.elements); }
  void write(const CreateClause& r) { Record("CreateClause")("patterns", r.patterns); }
  void write(const SetPathStep& r) { write(r.kind); }
  void write(const SetPathStep::Field& r) { Tuple("Field")(r.name); }
  void write(const SetPathStep::Index& r) { Tuple("Index")(r.index); }
  void write(const SetItem& r) { write(r.kind); }
  // RemoveItem prints Property and Label under the same names; the enclosing SetClause or
  // RemoveClause record tells them apart, and a set property also shows its path and expression.
  void write(const SetItem::Property& r) {
    Record("Property")("variable", r.variable)("property", r.property)("path", r.path)("expression",
                                                                                            r.expression);
  }
  void write(const SetItem::Label& r) {
    Record("Label")("variable", r.variable)("label", r.label)("label_param", r.label_param);
  }
  void write(const SetItem::Map& r) {
    Record("Map")("variable", r.variable)("expression", r.expression)("replace", r.replace);
  }
  void write(const SetClause& r) { Record("SetClause")("items", r.items); }
  void write(const DeleteClause& r) {
    Record("DeleteClause")("detach", r.detach)("expressions", r.expressions);
  }
  void write(const RemoveItem& r) { write(r.kind); }
  void write(const RemoveItem::Property& r) {
    Record("Property")("variable", r.variable)("property", r.property);
  }
  void write(const RemoveItem::Label& r) {
    Record("Label")("variable", r.variable)("label", r.label)("label_param", r.label_param);
  }
  void write(const RemoveClause& r) { Record("RemoveClause")("items", r.items); }
  void write(const MergeClause& r) {
    Record("MergeClause")("pattern", r.pattern)("on_create", r.on_create)("on_match", r.on_match);
  }

  // Schema commands.
  void write(const DdlTarget& r) { write(r.kind); }
  void write(const DdlTarget::Node& r) { Record("Node")("variable", r.variable)("label", r.label); }
  void write(const DdlTarget::Relationship& r) {
    Record("Relationship")("variable", r.variable)("rel_type", r.rel_type);
  }
  void write(const ConstraintRequirement& r) { write(r.kind); }
  void write(const ConstraintRequirement::Unique&) { out += "Unique"; }
  void write(const ConstraintRequirement::NotNull&) { out += "NotNull"; }
  void write(const ConstraintRequirement::Key&) { out += "Key"; }
  void write(const ConstraintRequirement::PropertyType& r) { Tuple("PropertyType")(r.type); }
  void write(const CreateIndex& r) {
    Record("CreateIndex")("name", r.name)("index_type", r.index_type)("if_not_exists", r.if_not_exists)(
        "target", r.target)("properties", r.properties)("has_options", r.has_options);
  }
  void write(const CreateConstraint& r) {
    Record("CreateConstraint")("name", r.name)("if_not_exists", r.if_not_exists)("target", r.target)(
        "properties", r.properties)("requirement", r.requirement);
  }
  void write(const DropIndexSelector& r) { write(r.kind); }
  void write(const DropIndexSelector::Name& r) { Tuple("Name")(r.name); }
  void write(const DropIndexSelector::Descriptor& r) {
    Record("Descriptor")("target", r.target)("properties", r.properties);
  }
  void write(const DropIndex& r) { Record("DropIndex")("selector", r.selector)("if_exists", r.if_exists); }
  void write(const ConstraintCommand& r) { write(r.kind); }
  void write(const ConstraintCommand::Create& r) { Tuple("Create")(r.constraint); }
  void write(const ConstraintCommand::Drop& r) { Record("Drop")("name", r.name)("if_exists", r.if_exists); }
  void write(const ConstraintCommand::Show&) { out += "Show"; }
  void write(const SchemaCommand& r) { write(r.kind); }
  void write(const SchemaCommand::ShowOntology&) { out += "ShowOntology"; }
  // The command and the struct it holds share a name, so both show: as a clause this reads
  // Schema(CreateIndex(CreateIndex { ... })). DropIndex doubles in the same way.
  void write(const SchemaCommand::CreateIndex& r) { Tuple("CreateIndex")(r.index); }
  void write(const SchemaCommand::UnsupportedIndexType& r) {
    Record("UnsupportedIndexType")("index_type", r.index_type)("name", r.name);
  }
  void write(const SchemaCommand::DropIndex& r) { Tuple("DropIndex")(r.index); }
  void write(const SchemaCommand::ShowIndexes&) { out += "ShowIndexes"; }
  void write(const SchemaCommand::ShowProcedures& r) { Record("ShowProcedures")("yield_items", r.yield_items); }
  void write(const SchemaCommand::ShowFunctions& r) { Record("ShowFunctions")("yield_items", r.yield_items); }
  // The layers stay visible here: a create command reads Constraint(Create(CreateConstraint { ...
  // })), while the one without data reads Constraint(Show).
  void write(const SchemaCommand::Constraint& r) { Tuple("Constraint")(r.command); }

  // Planner-made forms.
  void write(const FusedSortKey& r) {
    // return_item prints Some with an index into the RETURN items, or None when it is unset; the
    // expression is printed in either case.
    Record("FusedSortKey")("expression", r.expression)("ascending", r.ascending)("nulls", r.nulls)(
        "return_item", r.return_item);
  }
  void write(const FusedOptionalMatchAggregate& r) {
    Record("FusedOptionalMatchAggregate")("match_clause", r.match_clause)("with_clause", r.with_clause);
  }
  void write(const FusedVectorScoreTopK& r) {
    Record("FusedVectorScoreTopK")("return_clause", r.return_clause)("score_item_index", r.score_item_index)(
        "descending", r.descending)("limit", r.limit);
  }
  void write(const FusedTextBm25TopK& r) {
    Record("FusedTextBm25TopK")("return_clause", r.return_clause)("score_item_index", r.score_item_index)(
        "sort_keys", r.sort_keys)("limit", r.limit);
  }
  // top_k, candidate_emit, bands and ordered_cut print None unless they were set, so the text
  // shows which additions to the plain aggregate are in use.
  void write(const FusedMatchReturnAggregate& r) {
    Record("FusedMatchReturnAggregate")("match_clause", r.match_clause)("return_clause", r.return_clause)(
        "top_k", r.top_k)("candidate_emit", r.candidate_emit)("distinct_count", r.distinct_count)("bands", r.bands)(
        "ordered_cut", r.ordered_cut);
  }
  // The two lists are read by position, and results is one longer: two WHEN tests come with three
  // results, the third for relationships that pass neither test.
  void write(const RelationshipBands& r) {
    Record("RelationshipBands")("item", r.item)("tests", r.tests)("results", r.results);
  }
  void write(const OrderedGroupCut& r) { Record("OrderedGroupCut")("order", r.order)("items", r.items)("limit", r.limit); }
  void write(const FusedMatchWithAggregate& r) {
    Record("FusedMatchWithAggregate")("match_clause", r.match_clause)("with_clause", r.with_clause)(
        "secondary_match", r.secondary_match)("top_k", r.top_k)("distinct_count", r.distinct_count);
  }
  void write(const FusedOrderByTopK& r) {
    Record("FusedOrderByTopK")("return_clause", r.return_clause)("sort_keys", r.sort_keys)("limit",
                                                                                                 r.limit);
  }
  void write(const FusedCountAll& r) { Record("FusedCountAll")("alias", r.alias); }
  void write(const FusedCountAllEdges& r) { Record("FusedCountAllEdges")("alias", r.alias); }
  void write(const FusedCountByType& r) {
    Record("FusedCountByType")("type_alias", r.type_alias)("count_alias", r.count_alias)("type_as_list",
                                                                                               r.type_as_list);
  }
  void write(const FusedCountEdgesByType& r) {
    Record("FusedCountEdgesByType")("type_alias", r.type_alias)("count_alias", r.count_alias);
  }
  void write(const FusedCountTypedNode& r) {
    Record("FusedCountTypedNode")("node_type", r.node_type)("alias", r.alias);
  }
  void write(const FusedCountLabelUnion& r) {
    Record("FusedCountLabelUnion")("labels", r.labels)("alias", r.alias);
  }
  void write(const FusedCountTypedEdge& r) {
    Record("FusedCountTypedEdge")("edge_type", r.edge_type)("alias", r.alias);
  }
  void write(const FusedCountAnchoredEdges& r) {
    Record("FusedCountAnchoredEdges")("anchor_idx", r.anchor_idx)("anchor_direction", r.anchor_direction)(
        "edge_types", r.edge_types)("alias", r.alias);
  }
  // where_predicate is a bare predicate, so a comparison prints as Some(Comparison { ... });
  // FusedPathAggregate holds a WhereClause and prints Some(WhereClause { predicate: ... })
  // instead.
  void write(const FusedNodeScanAggregate& r) {
    Record("FusedNodeScanAggregate")("match_clause", r.match_clause)("where_predicate", r.where_predicate)(
        "return_clause", r.return_clause);
  }
  void write(const FusedNodeScanTopK& r) {
    Record("FusedNodeScanTopK")("match_clause", r.match_clause)("where_predicate", r.where_predicate)(
        "return_clause", r.return_clause)("sort_keys", r.sort_keys)("limit", r.limit);
  }
  void write(const FusedPathAggregate& r) {
    Record("FusedPathAggregate")("match_clause", r.match_clause)("where_clause", r.where_clause)(
        "return_clause", r.return_clause);
  }
  void write(const SpatialJoin& r) {
    Record("SpatialJoin")("container_var", r.container_var)("probe_var", r.probe_var)(
        "container_type", r.container_type)("probe_type", r.probe_type)("probe_kind", r.probe_kind)(
        "remainder", r.remainder);
  }

  // Clauses: the form's name around its payload.
  void write(const Clause& c) {
    // The index picks the form's name because the payload's text does not give it: an
    // OptionalMatchClause has no overload of its own and prints through the one for MatchClause,
    // as OptionalMatch(MatchClause { ... }). A limit reads Limit(LimitClause { ... }). Foreach and
    // CallSubquery skip the outer name, since their records already carry it; their exact lambdas
    // are preferred over the generic one.
    const std::size_t form = c.form.index();
    std::visit(common::Overloaded{
                   [this](const Foreach& inline_fields) { write(inline_fields); },
                   [this](const CallSubquery& inline_fields) { write(inline_fields); },
                   [this, form](const auto& payload) { Tuple(kClauseForms[form])(payload); },
               },
               c.form);
  }
  void write(const Foreach& r) {
    Record("Foreach")("variable", r.variable)("list", r.list)("body", r.body);
  }
  void write(const CallSubquery& r) { Record("CallSubquery")("import", r.import)("body", r.body); }
  // The lambda calls write_query and not write, which would come back here and recurse without
  // end.
  void write(const CypherQuery& q) {
    deeper([&] { write_query(q); });
  }
  void write_query(const CypherQuery& q) {
    Record("CypherQuery")("clauses", q.clauses)("explain", q.explain)("profile", q.profile)(
        "output_format", q.output_format)("optimizer_tags", q.optimizer_tags);
  }

 private:
  // Renders one level deeper, moving to a fresh stack segment when the thread's stack runs
  // low, so that trees as deep as the parser allows render on small thread stacks too.
  template <class F>
  void deeper(F render) {
    // A false result is taken to mean that render has not run; the text would appear twice if it
    // had. render captures its node by reference, so it has to finish before this call returns.
    if (!common::call_with_stack(render)) render();  // no segment to be had: render in place
  }

  // Entry i names alternative i of Clause::Form, so a form inserted in the variant must be
  // inserted at the same place here: alternative 7 is LimitClause and entry 7 is Limit. The
  // entries for Foreach and CallSubquery are not read, but they hold the positions of those after
  // them.
  static constexpr std::array<std::string_view, 38> kClauseForms = {
      "Match", "OptionalMatch", "Where", "Return", "With", "OrderBy", "Skip", "Limit", "Unwind", "LoadCsv",
      "Union", "Create", "Set", "Delete", "Remove", "Merge", "Foreach", "Call", "Schema", "CallSubquery",
      "FusedOptionalMatchAggregate", "FusedVectorScoreTopK", "FusedTextBm25TopK", "FusedMatchReturnAggregate",
      "FusedMatchWithAggregate", "FusedOrderByTopK", "FusedCountAll", "FusedCountAllEdges", "FusedCountByType",
      "FusedCountEdgesByType", "FusedCountTypedNode", "FusedCountLabelUnion", "FusedCountTypedEdge",
      "FusedCountAnchoredEdges", "FusedNodeScanAggregate", "FusedNodeScanTopK", "SpatialJoin",
      "FusedPathAggregate"};
};

// A fresh Writer per call keeps renderings apart. Moving out hands over the string without copying
// it, as the Writer is not used again.
template <class T>
std::string render(const T& node) {
  Writer w;
  w.write(node);
  return std::move(w.out);
}

}  // namespace

std::string debug_string(const Expression& expr) { return render(expr); }
std::string debug_string(const Predicate& predicate) { return render(predicate); }
std::string debug_string(const CaseCondition& condition) { return render(condition); }
std::string debug_string(const MapProjectionItem& item) { return render(item); }
std::string debug_string(const OrderItem& item) { return render(item); }
// Gives the bare operator name, such as NotEquals for the enumerator with value 1.
std::string debug_string(ComparisonOp op) { return render(op); }
std::string debug_string(const Clause& clause) { return render(clause); }
// Prints the clauses as a bracketed list, without the CypherQuery record and its flags.
std::string debug_string(const std::vector<Clause>& clauses) { return render(clauses); }
std::string debug_string(const CypherQuery& query) { return render(query); }

}  // namespace ombrel::graph::languages::cypher::ast
