/*
 * Declares writers that share one signature, so a caller can keep them in a table keyed by topic
 * and call whichever was asked for. The caller owns the string: text already in it stays in front,
 * and the order of calls is the order of the blocks.
 */
#pragma once
#include <string>

// The Cypher reference topics of the clauses: one stored block each, appended whole.
namespace ombrel::graph::introspection::reference {

void write_topic_match(std::string& out);
void write_topic_where(std::string& out);
void write_topic_return(std::string& out);
void write_topic_with(std::string& out);
void write_topic_having(std::string& out);
void write_topic_order_by(std::string& out);
void write_topic_unwind(std::string& out);
void write_topic_union(std::string& out);
void write_topic_call_subquery(std::string& out);
void write_topic_case(std::string& out);
void write_topic_create(std::string& out);
void write_topic_set(std::string& out);
void write_topic_delete(std::string& out);
void write_topic_merge(std::string& out);
void write_topic_explain(std::string& out);
void write_topic_profile(std::string& out);

}  // namespace ombrel::graph::introspection::reference
