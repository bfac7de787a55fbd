/*
 * Builds the published schemas in code, from small record schemas up to the four roots. Each
 * SchemaDefinition pairs a name with the function that makes its schema, and other schemas point
 * to it through SchemaContext::reference. Definitions stand before their users, so leaf records
 * come first and the envelope and success records last. output_schema gathers the two variants in
 * one context and published turns that context into the final document. Nothing ties these schemas
 * to the C++ records or their JSON writers, so a field changed there must be changed here too.
 */
#include "ombrel_mcp/recipe_queries/wire_schemas.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "common/json/schema.hpp"
#include "ombrel_mcp/recipe_queries/errors.hpp"

namespace ombrel_mcp::recipe_queries {
namespace {

using common::json::ObjectSchema;
using common::json::OtherMembers;
using common::json::SchemaContext;
using common::json::SchemaDefinition;
using common::json::Sign;
using common::json::Value;

constexpr std::string_view kListRecipeText = "Optional recipe name. Omit for compact catalog summaries.";
// The line break inside this text is part of the published description, as it is in the Cypher
// text below.
constexpr std::string_view kVariablesText =
    "Required even for parameter-free operations (pass `{}`). This keeps a\n"
    "missing field distinguishable from an explicitly empty binding map.";
constexpr std::string_view kIncludeCypherText =
    "Include the stored parameterized Cypher and separate parameters map for\n"
    "audit. Both fields are omitted when this is false.";
constexpr std::string_view kDetailsText =
    "Details are held by pointer so the envelope stays small when passed by value; this changes neither the JSON "
    "nor the schema.";
constexpr std::string_view kCategoryText = "Stable recipe-level category in snake_case.";
constexpr std::string_view kOmbrelCodeText = "Closest stable Ombrel taxonomy code.";

// Adds the description at the place of use, so a shared schema or a reference can carry a text of
// its own for one field only.
Value described_schema(Value schema, std::string_view description) {
  return common::json::with_keyword(std::move(schema), "description", Value::string(std::string(description)));
}

// Used for counts, limits and positions; the two counters of a stale graph use the "uint32" format
// instead.
Value uint_schema() { return SchemaContext::integer("uint", Sign::kUnsigned); }

// A record that admits other members: every record but the two argument records.
ObjectSchema record() { return ObjectSchema(OtherMembers::kIgnored); }

// A record whose fields, all required, follow `recipe` and `query`.
ObjectSchema identified_record() {
  // Handed back unbuilt, so that callers can chain further fields before build(). identity_schema
  // builds it as it stands.
  ObjectSchema schema = record();
  schema.required("recipe", SchemaContext::string()).required("query", SchemaContext::string());
  return schema;
}

// --- The error envelope's definitions.

Value variable_issue_schema(SchemaContext&) {
  // `category` is published as a plain string, so the schema itself does not restrict it to the
  // known issue codes.
  return record()
      .required("path", SchemaContext::string())
      .required("category", SchemaContext::string())
      .required("message", SchemaContext::string())
      .build();
}
constexpr SchemaDefinition kVariableIssueDetail{"VariableIssueDetail", &variable_issue_schema};

Value position_schema(SchemaContext&) {
  return record().required("line", uint_schema()).required("column", uint_schema()).build();
}
constexpr SchemaDefinition kQueryFailurePosition{"QueryFailurePosition", &position_schema};

// `position` is both left out of the required fields and nullable, so a cause validates with a
// position, with null or without the member.
Value cause_schema(SchemaContext& c) {
  return record()
      .required("category", described_schema(SchemaContext::string(), kCategoryText))
      .required("ombrel_code", described_schema(SchemaContext::string(), kOmbrelCodeText))
      .required("message", SchemaContext::string())
      .member("position", common::json::nullable(c.reference(kQueryFailurePosition)))
      .build();
}
constexpr SchemaDefinition kQueryFailureCause{"QueryFailureCause", &cause_schema};

Value invalid_request_schema(SchemaContext&) { return record().required("reason", SchemaContext::string()).build(); }
Value unknown_recipe_schema(SchemaContext&) { return record().required("recipe", SchemaContext::string()).build(); }
// Serves two definitions, UnknownQueryDetails and QueryIdentityDetails, which differ in name only.
// A field added here shows up in both.
Value identity_schema(SchemaContext&) { return identified_record().build(); }
Value invalid_variables_schema(SchemaContext& c) {
  const Value names = SchemaContext::list(SchemaContext::string());
  return identified_record()
      .required("missing", names)
      .required("unknown", names)
      .required("issues", SchemaContext::list(c.reference(kVariableIssueDetail)))
      .build();
}
Value stale_graph_schema(SchemaContext&) {
  // One schema for both counters, so `consecutive_failures` and `retry_limit` keep the same
  // integer format.
  const Value counter = SchemaContext::integer("uint32", Sign::kUnsigned);
  return identified_record()
      .required("reason", SchemaContext::string())
      .required("failure_message", SchemaContext::string())
      .required("failed_at", SchemaContext::string())
      .required("consecutive_failures", counter)
      .required("retry_limit", counter)
      .required("recovery", SchemaContext::string())
      .build();
}
Value query_failed_schema(SchemaContext& c) {
  return identified_record().required("cause", c.reference(kQueryFailureCause)).build();
}
Value result_limit_schema(SchemaContext&) {
  return identified_record().required("limit", uint_schema()).required("observed_count", uint_schema()).build();
}

// The details records in the order of their codes.
constexpr std::array<SchemaDefinition, 8> kDetailsRecords = {{
    {"InvalidRequestDetails", &invalid_request_schema},
    {"UnknownRecipeDetails", &unknown_recipe_schema},
    {"UnknownQueryDetails", &identity_schema},
    {"InvalidVariablesDetails", &invalid_variables_schema},
    {"QueryIdentityDetails", &identity_schema},
    {"StaleGraphDetails", &stale_graph_schema},
    {"QueryFailedDetails", &query_failed_schema},
    {"ResultLimitExceededDetails", &result_limit_schema},
}};

// The variants overlap, which anyOf allows and oneOf would refuse. For example, {"recipe": "a",
// "query": "b", "limit": 10, "observed_count": 12} fits ResultLimitExceededDetails, but since
// other members are admitted it also fits UnknownRecipeDetails, UnknownQueryDetails and
// QueryIdentityDetails.
Value details_schema(SchemaContext& c) {
  Value::Array variants;
  for (const auto& definition : kDetailsRecords) variants.push_back(c.reference(definition));
  return Value::object({{"anyOf", Value::array(std::move(variants))}});
}
constexpr SchemaDefinition kRecipeErrorDetails{"RecipeErrorDetails", &details_schema};

Value code_schema(SchemaContext&) {
  // The loop casts 0 to 7 to RecipeErrorCode, so it relies on the codes being numbered from 0
  // without gaps. A ninth code would not be published until this size is raised, and
  // kDetailsRecords has its own size to keep in step.
  std::array<std::string_view, 8> texts{};
  for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = code_text(static_cast<RecipeErrorCode>(i));
  return common::json::string_enum(texts);
}
constexpr SchemaDefinition kRecipeErrorCode{"RecipeErrorCode", &code_schema};

// `code` and `details` are described independently: the schema does not say which details record
// belongs to which code. `cypher` and `parameters` are not required, as they are present only on
// request.
Value envelope_schema(SchemaContext& c) {
  return record()
      .required("code", c.reference(kRecipeErrorCode))
      .required("message", SchemaContext::string())
      .required("details", described_schema(c.reference(kRecipeErrorDetails), kDetailsText))
      .member("cypher", common::json::nullable(SchemaContext::string()))
      .member("parameters", common::json::nullable(SchemaContext::value_map()))
      .build();
}
constexpr SchemaDefinition kRecipeErrorEnvelope{"RecipeErrorEnvelope", &envelope_schema};

// --- The success records.

Value query_summary_schema(SchemaContext&) {
  // `parameters` holds a stored variables schema, itself free-form JSON, so any value is admitted
  // here.
  return record()
      .required("name", SchemaContext::string())
      .required("description", SchemaContext::string())
      .required("parameters", SchemaContext::any())
      .build();
}
constexpr SchemaDefinition kRecipeQuerySummary{"RecipeQuerySummary", &query_summary_schema};

Value recipe_summary_schema(SchemaContext& c) {
  // `queries` is not required because a listing of the whole catalog leaves it out; `query_count`
  // is there in both forms.
  return record()
      .required("name", SchemaContext::string())
      .required("description", SchemaContext::string())
      .required("query_count", uint_schema())
      .member("queries", common::json::nullable(SchemaContext::list(c.reference(kRecipeQuerySummary))))
      .build();
}
constexpr SchemaDefinition kRecipeSummary{"RecipeSummary", &recipe_summary_schema};

Value list_success_schema(SchemaContext& c) {
  return record().required("recipes", SchemaContext::list(c.reference(kRecipeSummary))).build();
}
constexpr SchemaDefinition kListRecipeQueriesSuccess{"ListRecipeQueriesSuccess", &list_success_schema};

// `rows` is a list of rows, each a list of cells of any kind. The schema cannot say that a row has
// as many cells as there are columns, or that `row_count` matches. `diagnostics` needs no nullable
// wrapper, since any value is already admitted.
Value query_result_schema(SchemaContext&) {
  return record()
      .member("diagnostics", SchemaContext::any())
      .required("columns", SchemaContext::list(SchemaContext::string()))
      .required("rows", SchemaContext::list(SchemaContext::list(SchemaContext::any())))
      .required("row_count", uint_schema())
      .build();
}
constexpr SchemaDefinition kRecipeQueryResult{"RecipeQueryResult", &query_result_schema};

Value run_success_schema(SchemaContext& c) {
  return record()
      .required("recipe", SchemaContext::string())
      .required("query", SchemaContext::string())
      .required("result", c.reference(kRecipeQueryResult))
      .member("cypher", common::json::nullable(SchemaContext::string()))
      .member("parameters", common::json::nullable(SchemaContext::value_map()))
      .build();
}
constexpr SchemaDefinition kRunRecipeQuerySuccess{"RunRecipeQuerySuccess", &run_success_schema};

// --- The roots.

// The document of `root` (named `title` while it is made), without the root's title and
// description.
Value published(SchemaContext context, std::string_view title, Value root) {
  // The context is used up here, so every reference the root needs must have been taken from it
  // before. The result is dereferenced as an object without a test.
  Value document = std::move(context).document(title, std::move(root));
  Value::Object kept;
  for (auto& [key, member] : *document.as_object()) {
    // Only members directly at the root are dropped; titles and descriptions deeper down, such as
    // those of single fields, stay.
    if (key != "title" && key != "description") kept.emplace_back(key, std::move(member));
  }
  return Value::object(std::move(kept));
}

// The union of `success` and the error envelope. Its root also says "type" "object", which
// both variants are anyway: MCP clients refuse a tool list whose output schema lacks it.
Value output_schema(std::string_view title, const SchemaDefinition& success) {
  SchemaContext context;
  // The references are taken in a statement of their own, before the context is moved. Written
  // inside the call below, they could be evaluated after the move, as C++ leaves the order of
  // arguments open, and would then be taken from a moved-from context.
  Value variants = Value::array({context.reference(success), context.reference(kRecipeErrorEnvelope)});
  return published(std::move(context), title,
                   Value::object({{"anyOf", std::move(variants)}, {"type", Value::string("object")}}));
}

}  // namespace

const std::shared_ptr<const Value>& list_recipe_queries_input_schema() {
  // ObjectSchema() is used instead of record(), so the published schema is closed to other
  // members, just as the reader of these arguments refuses unknown ones. The static pointer lives
  // until the program ends, and a caller can copy it to share the schema without copying the
  // value.
  static const auto schema = std::make_shared<const Value>(published(
      SchemaContext(), "ListRecipeQueriesArgs",
      ObjectSchema()
          .member("recipe", described_schema(common::json::nullable(SchemaContext::string()), kListRecipeText))
          .build()));
  return schema;
}

// `variables` is required with no default, matching the reader, which refuses a call without it.
// The published default of `include_cypher` repeats the false in RunRecipeQueryArgs; change both
// together.
const std::shared_ptr<const Value>& run_recipe_query_input_schema() {
  static const auto schema = std::make_shared<const Value>(published(
      SchemaContext(), "RunRecipeQueryArgs",
      ObjectSchema()
          .required("recipe", SchemaContext::string())
          .required("query", SchemaContext::string())
          .required("variables", described_schema(SchemaContext::value_map(), kVariablesText))
          .member("include_cypher",
                  described_schema(common::json::with_keyword(SchemaContext::boolean(), "default", Value::boolean(false)),
                                   kIncludeCypherText))
          .build()));
  return schema;
}

// Returns a reference to a static value, valid for the rest of the process; the title passed on is
// dropped again by published.
const Value& list_recipe_queries_output_schema() {
  static const Value schema = output_schema("ListRecipeQueriesOutput", kListRecipeQueriesSuccess);
  return schema;
}

const Value& run_recipe_query_output_schema() {
  static const Value schema = output_schema("RunRecipeQueryOutput", kRunRecipeQuerySuccess);
  return schema;
}

}  // namespace ombrel_mcp::recipe_queries
