// A writer for flat JSON objects with text and integer members, compact and with "/" unescaped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kel::output {

class JsonObjectWriter {
 public:
  JsonObjectWriter() : json_("{") {}
  // False once a text was not valid UTF-8: the object then has no JSON form.
  bool ok() const { return ok_; }
  // Makes room for an object of about `bytes`, so that a record grows its text once.
  void reserve(std::size_t bytes) { json_.reserve(bytes); }
  // Keys are names of the record's own, plain ASCII letters, written as they are.
  void addText(std::string_view key, std::string_view value);
  void addInteger(std::string_view key, std::int64_t value);
  // The closed object; call once, after the members.
  std::string finish();

 private:
  void addKey(std::string_view key);
  void appendString(std::string_view text);

  std::string json_;
  bool first_ = true;
  bool ok_ = true;
};

}  // namespace kel::output
