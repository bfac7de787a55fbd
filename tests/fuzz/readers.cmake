# The fuzz build instruments only what its targets reach: the readers of outside bytes and the
# code they call, compiled from the folders and files here into one library, rather than the
# whole engine, the MCP toolkit and the audio analysis. A target that no longer links names the
# symbol it misses; the file that defines it belongs here (every file compiles alone), or the
# file that calls it does not, since a target links the whole batch of every file it uses.
set(reader_folders
  cadentia/enrich/detail cadentia/error cadentia/record
  ombrel/datatypes ombrel/datatypes/codec ombrel/datatypes/detail ombrel/graph/core/budget
  ombrel/graph/algorithms/text_index ombrel/graph/constraints ombrel/graph/introspection/detail
  ombrel/graph/io ombrel/graph/io/disk ombrel/graph/languages/cypher/parser ombrel/graph/schema
  ombrel/graph/storage ombrel/graph/storage/backend ombrel/graph/storage/column_store
  ombrel/graph/storage/detail ombrel/graph/storage/disk ombrel/graph/storage/forked
  ombrel/graph/storage/mapped ombrel/graph/storage/recording ombrel/graph/storage/undo
  ombrel/graph/tables ombrel/graph/wal ombrel/param
  ombrel_mcp/transport/detail
  tymbra/error vireo/log vireo/server/manifest vireo/server/manifest/detail)
set(reader_files
  cadentia/enrich/enrich_store.cpp cadentia/scan/cache.cpp
  ombrel/graph/index_freshness.cpp
  ombrel/graph/algorithms/distance_metric.cpp ombrel/graph/algorithms/exact_search.cpp
  ombrel/graph/algorithms/hnsw.cpp ombrel/graph/algorithms/min_heap.cpp
  ombrel/graph/algorithms/text_index_store.cpp ombrel/graph/algorithms/vector_search.cpp
  ombrel/graph/cdc/cdc_batch.cpp ombrel/graph/cdc/cdc_log.cpp
  ombrel/graph/core/parallel/handed_work.cpp ombrel/graph/core/parallel/parallel_region.cpp
  ombrel/graph/core/parallel/query_pool.cpp ombrel/graph/core/parallel/worker_count.cpp
  ombrel/graph/core/pattern_matching/parser.cpp
  ombrel/graph/dir_graph/caches.cpp ombrel/graph/dir_graph/columnar_rebuild.cpp
  ombrel/graph/dir_graph/constraints.cpp ombrel/graph/dir_graph/dir_graph.cpp
  ombrel/graph/dir_graph/hash_buckets.cpp ombrel/graph/dir_graph/index_layer.cpp
  ombrel/graph/dir_graph/index_undo.cpp ombrel/graph/dir_graph/indexes.cpp
  ombrel/graph/dir_graph/inline_pair_keys.cpp
  ombrel/graph/dir_graph/labels.cpp ombrel/graph/dir_graph/node_data.cpp
  ombrel/graph/dir_graph/spill_registry.cpp ombrel/graph/dir_graph/text_index_map.cpp
  ombrel/graph/dir_graph/type_metadata.cpp ombrel/graph/dir_graph/type_rebuild.cpp
  ombrel/graph/dir_graph/type_schema.cpp
  ombrel/graph/introspection/connectivity.cpp
  ombrel/graph/languages/cypher/parse_cache.cpp ombrel/graph/languages/cypher/query_hash.cpp
  ombrel/graph/languages/cypher/token.cpp ombrel/graph/languages/cypher/tokenizer.cpp
  ombrel/graph/languages/cypher/value_codec.cpp ombrel/graph/languages/cypher/ast/expression.cpp
  ombrel/graph/languages/cypher/executor/expression_text.cpp
  ombrel/graph/mutation/constraint_state.cpp ombrel/graph/mutation/did_you_mean.cpp
  ombrel/graph/ontology/ontology_json.cpp ombrel/graph/ontology/ontology_store.cpp
  ombrel_mcp/transport/query_routes.cpp ombrel_mcp/transport/raw_stdio.cpp ombrel_mcp/transport/repair.cpp
  vireo/protocol/fd_io.cpp vireo/protocol/message.cpp vireo/server/server/tool_router.cpp
  vireo/server/skills/frontmatter.cpp vireo/server/skills/skill.cpp)
set(reader_sources)
foreach(folder IN LISTS reader_folders)
  file(GLOB found CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp")
  list(APPEND reader_sources ${found})
endforeach()
list(TRANSFORM reader_files PREPEND "${PROJECT_SOURCE_DIR}/src/")
list(APPEND reader_sources ${reader_files})
list(SORT reader_sources)
add_library(fuzz_readers STATIC ${reader_sources})
cadentia_unity_batches(fuzz_readers)
# The libraries and definitions of the components the files come from, less the components
# (which find their packages GLOBAL, so that this folder can link them).
foreach(component IN ITEMS ombrel vireo ombrel_mcp)
  get_target_property(libraries ${component} LINK_LIBRARIES)
  list(REMOVE_ITEM libraries ${CADENTIA_COMPONENTS})
  target_link_libraries(fuzz_readers PUBLIC ${libraries})
  get_target_property(definitions ${component} COMPILE_DEFINITIONS)
  if(definitions)
    target_compile_definitions(fuzz_readers PRIVATE ${definitions})
  endif()
endforeach()
target_link_libraries(fuzz_readers PUBLIC common)
