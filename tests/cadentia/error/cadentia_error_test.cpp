/*
 * Checks the three views of a CadentiaError: the message with its prefix, the wrapped cause and
 * the debug form. The cases build the error from each kind of payload and compare exact text, so
 * rewording a prefix breaks them.
 */
#include "cadentia/error/cadentia_error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using cadentia::error::CadentiaError;
namespace error = cadentia::error;

TEST(CadentiaError, DisplaysEachVariantWithItsPrefix) {
  struct Case {
    CadentiaError error;
    std::string message;
  };
  // The io and audio variants take the text after the prefix from the error they wrap; the others
  // use the string they were given.
  const Case cases[] = {
      {CadentiaError{error::Cache{"scan state poisoned"}}, "cache error: scan state poisoned"},
      {CadentiaError{error::Graph{"g"}}, "graph error: g"},
      {CadentiaError{error::Playlist{"p"}}, "playlist error: p"},
      {CadentiaError{error::Enrich{"e"}}, "enrich error: e"},
      {CadentiaError{error::Config{"c"}}, "config error: c"},
      {error::io_error(std::make_error_code(std::errc::no_such_file_or_directory)),
       "io error: No such file or directory"},
      {CadentiaError{tymbra::error::TymbraError{tymbra::error::NoPitchDetected{}}},
       "audio analysis error: No pitch detected in signal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.error.message(), c.message);
  }
}

// Each accessor returns null unless the error holds that kind of cause, so callers must test the
// pointer before using it. Variants that hold only text have neither cause.
TEST(CadentiaError, SourceIsTheWrappedCauseOnly) {
  const auto io = error::io_error(std::make_error_code(std::errc::no_such_file_or_directory));
  ASSERT_NE(io.io_source(), nullptr);
  EXPECT_EQ(*io.io_source(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(io.audio_source(), nullptr);

  const CadentiaError audio{tymbra::error::TymbraError{tymbra::error::NoPitchDetected{}}};
  ASSERT_NE(audio.audio_source(), nullptr);
  EXPECT_EQ(audio.audio_source()->message(), "No pitch detected in signal");
  EXPECT_EQ(audio.io_source(), nullptr);

  const CadentiaError graph{error::Graph{"x"}};
  EXPECT_EQ(graph.io_source(), nullptr);
  EXPECT_EQ(graph.audio_source(), nullptr);
}

// Quotes and line breaks inside the text are escaped, so the debug form stays on one line.
TEST(CadentiaError, DebugFormQuotesTheMessage) {
  EXPECT_EQ(CadentiaError{error::Cache{"scan state poisoned"}}.debug(), "Cache(\"scan state poisoned\")");
  EXPECT_EQ(CadentiaError{error::Config{"a \"b\"\n"}}.debug(), "Config(\"a \\\"b\\\"\\n\")");
}

}  // namespace
