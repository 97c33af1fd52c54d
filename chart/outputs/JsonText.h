// JsonText: JSON written as it is made, in the layout of the chart's JSON
// output: two spaces a level, one member or element a line, `"key": value`,
// and {} or [] for an object or array that holds nothing. Strings are UTF-8
// as given, with U+FFFD for each byte that begins no UTF-8 character (a
// file's name is bytes); reals in the JSON library's shortest form that
// reads back to the same double, and null where no finite value is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

class JsonText {
 public:
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // Names the next member of the object being written.
  void Key(std::string_view name);

  void String(std::string_view text);
  void Unsigned(uint64_t value);
  void Signed(int64_t value);
  void Real(double value);
  void Bool(bool value);
  void Null();

  // A value of any of the types above, by its C++ type; an empty optional
  // is null.
  template <typename T>
  void Value(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
      Bool(value);
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
      Unsigned(value);
    } else if constexpr (std::is_integral_v<T>) {
      Signed(value);
    } else if constexpr (std::is_floating_point_v<T>) {
      Real(value);
    } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
      Null();
    } else {
      String(value);
    }
  }
  template <typename T>
  void Value(const std::optional<T>& value) {
    if (value) {
      Value(*value);
    } else {
      Null();
    }
  }
  template <typename T>
  void Member(std::string_view name, const T& value) {
    Key(name);
    Value(value);
  }

  // The text written, followed by a line end.
  std::string Finish();

 private:
  // The comma, line break and indentation before the next member or element.
  void NextItem();
  // Before a value: NextItem in an array; after a key, nothing.
  void BeforeValue();
  void Open(char bracket);
  void Close(char bracket);
  void NewLine();
  void Quoted(std::string_view text);

  std::string out_;
  // Per open object or array, whether it holds nothing yet.
  std::vector<bool> empty_;
  bool afterKey_ = false;
};
