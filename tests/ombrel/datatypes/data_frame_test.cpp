/*
 * Checks how a data frame registers typed columns and how a column's cells turn into values.
 * Columns already added fix the row count and the name index that later adds are judged against,
 * so the order of calls within a test matters. A refusal comes back as an error text in the
 * returned result. Cells are optionals, and an absent cell or a row past the end reads as no
 * value.
 */
#include "ombrel/datatypes/data_frame.hpp"

#include <gtest/gtest.h>

namespace ombrel::datatypes {
namespace {

using Ints = std::vector<std::optional<std::int64_t>>;
using Texts = std::vector<std::optional<std::string>>;

TEST(DataFrame, RefusalsComeInOrderAndLeaveTheFrameUnchanged) {
  DataFrame frame;
  ASSERT_TRUE(frame.add_column("x", ColumnType::Int64, Ints(5)).has_value());
  struct Case {
    const char* name;
    ColumnType type;
    ColumnData data;
    const char* error;
  };
  // The first row breaks three rules at once: x is taken, the data does not hold text, and 3 rows
  // do not fit 5. The expected errors show that the name is checked first, then the type, then the
  // length.
  const Case cases[] = {
      {"x", ColumnType::String, Ints(3), "Column x already exists"},
      {"s", ColumnType::String, Ints(5), "Data type mismatch for column s"},
      {"s", ColumnType::String, Ints(3), "Data type mismatch for column s"},
      {"y", ColumnType::Int64, Ints(3), "Column y has 3 rows but the DataFrame has 5 rows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const auto added = frame.add_column(c.name, c.type, c.data);
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error(), c.error);
  }
  EXPECT_EQ(frame.get_column_names(), (std::vector<std::string>{"x"}));
  EXPECT_TRUE(frame.add_column("s", ColumnType::String, Texts(5)).has_value());
  // Index 1 directly follows x, so the refused attempts on s left no entry behind.
  EXPECT_EQ(frame.column_index.at("s"), 1u);
}

TEST(DataFrame, NewFrameHasEmptyColumnsAndIndexesTheLaterDuplicate) {
  DataFrame frame({{"a", ColumnType::Int64}, {"b", ColumnType::Map}, {"a", ColumnType::String}});
  EXPECT_EQ(frame.get_column_names(), (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_EQ(frame.column_index.at("a"), 2u);
  EXPECT_EQ(column_type_of(frame.columns[1].data), ColumnType::Map);
  // Declared columns start with zero rows, so one row is refused and an empty column fits.
  EXPECT_FALSE(frame.add_column("c", ColumnType::Int64, Ints(1)).has_value());
  EXPECT_TRUE(frame.add_column("c", ColumnType::Int64, Ints{}).has_value());
}

TEST(DataFrame, CellsBecomeValues) {
  const PropMap map = PropMap::from_borrowed({{"k", Value::int64(1)}});
  const Column maps{"m", ColumnType::Map, std::vector<std::optional<PropMap>>{map, std::nullopt}};
  EXPECT_TRUE(maps.get_value(0)->as_map().shares_list_with(maps.get_value(0)->as_map()));
  EXPECT_TRUE(maps.get_value(0)->as_map().shares_list_with(map));
  EXPECT_FALSE(maps.get_value(1).has_value());
  EXPECT_FALSE(maps.get_value(2).has_value());

  const Column ids{"id", ColumnType::UniqueId, std::vector<std::optional<std::uint32_t>>{7}};
  EXPECT_EQ(*ids.get_value(0), Value::unique_id(7));
  const Column texts{"t", ColumnType::String, Texts{std::nullopt, "x"}};
  EXPECT_FALSE(texts.get_value(0).has_value());
  EXPECT_EQ(*texts.get_value(1), Value::string("x"));
}

}  // namespace
}  // namespace ombrel::datatypes
