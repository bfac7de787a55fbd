#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "common/fs/read_file.hpp"

namespace ombrel::graph::languages::cypher::executor::load_csv {

// Reads a CSV file one record at a time through a fixed buffer. Fields are separated by the
// terminator byte; a field that starts with '"' is quoted, holds terminators and line breaks,
// and takes "" as one quote (text after its closing quote is kept as written). A record ends at
// LF, CR or CRLF outside quotes; empty lines hold no record. Records may differ in length;
// nothing is trimmed. Every field is checked to be UTF-8. One reader per thread.
class CsvRecordReader {
 public:
  CsvRecordReader(common::fs::RegularFile file, std::uint8_t terminator);

  // Reads the next record: true when one was read, false at the end of the file. Fails with
  // the system's text when reading fails, or "invalid UTF-8 in field N" (counted from 1).
  [[nodiscard]] std::expected<bool, std::string> next_record();
  // The fields of the last record read, borrowed until the next call of next_record().
  std::size_t field_count() const { return fields_.size(); }
  std::string_view field(std::size_t i) const { return fields_[i]; }

 private:
  enum class FieldEnd : std::uint8_t { kTerminator, kLineBreak, kEndOfFile };
  // Makes a byte ready to read: false once the file has no more.
  std::expected<bool, std::string> fill() { return at_ < end_ ? std::expected<bool, std::string>(true) : refill(); }
  std::expected<bool, std::string> refill();
  std::expected<bool, std::string> skip_line_breaks();
  bool read_buffered_record();
  void keep_buffered_fields();
  std::expected<void, std::string> read_copied_fields();
  std::expected<FieldEnd, std::string> read_field();
  std::expected<bool, std::string> read_quoted();
  const char* run_end(const char* from, const char* last);
  std::expected<void, std::string> check_utf8() const;

  common::fs::RegularFile file_;
  std::uint64_t offset_ = 0;        // file position of the byte after the buffer
  std::vector<char> buffer_;
  std::size_t at_ = 0, end_ = 0;    // unread bytes of the buffer
  std::uint8_t terminator_;
  bool special_[256] = {};          // bytes that end a run of unquoted field text
  // A record that lies whole in the buffer, unquoted, is read in place; any other is copied,
  // its fields' bytes back to back in record_.
  std::string record_;
  std::vector<std::size_t> ends_;   // the end of each copied field in record_
  std::vector<std::string_view> fields_;  // the last record's fields, in buffer_ or record_
  bool non_ascii_ = false;          // whether record_ holds a byte above 0x7F
};

}  // namespace ombrel::graph::languages::cypher::executor::load_csv
