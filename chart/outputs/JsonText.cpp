#include "JsonText.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// How many bytes follow `lead` in a well-formed UTF-8 character, and the
// range of the first of them (later ones are 0x80-0xBF): no overlong forms,
// no surrogates, nothing past U+10FFFF. 0 for a byte that begins none.
int FollowingBytes(unsigned char lead, unsigned char& low, unsigned char& high) {
  low = 0x80;
  high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) return 1;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    return 2;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
    return 3;
  }
  return 0;
}

void AppendEscaped(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  if (c < 0x20) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u00";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
    return;
  }
  out += static_cast<char>(c);
}

}  // namespace

void JsonText::NewLine() {
  static constexpr std::string_view kIndent =
      "\n                                                                ";
  const size_t width = 2 * empty_.size();
  if (width < kIndent.size()) {
    out_.append(kIndent.data(), width + 1);
  } else {
    out_ += '\n';
    out_.append(width, ' ');
  }
}

void JsonText::NextItem() {
  if (!empty_.back()) out_ += ',';
  empty_.back() = false;
  NewLine();
}

void JsonText::BeforeValue() {
  if (afterKey_) {
    afterKey_ = false;
  } else if (!empty_.empty()) {
    NextItem();
  }
}

void JsonText::Key(std::string_view name) {
  NextItem();
  Quoted(name);
  out_ += ": ";
  afterKey_ = true;
}

void JsonText::Open(char bracket) {
  BeforeValue();
  out_ += bracket;
  empty_.push_back(true);
}

void JsonText::Close(char bracket) {
  const bool empty = empty_.back();
  empty_.pop_back();
  if (!empty) NewLine();
  out_ += bracket;
}

void JsonText::BeginObject() { Open('{'); }
void JsonText::EndObject() { Close('}'); }
void JsonText::BeginArray() { Open('['); }
void JsonText::EndArray() { Close(']'); }

void JsonText::String(std::string_view text) {
  BeforeValue();
  Quoted(text);
}

// Each ill-formed part, from a byte that begins no character, or a lead
// byte with what of its character is well formed, up to the byte that
// breaks it (read again on its own), is one U+FFFD.
void JsonText::Quoted(std::string_view text) {
  out_ += '"';
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
  while (i < text.size()) {
    // A run of ASCII that needs no escape goes in one piece.
    size_t plain = i;
    while (plain < text.size() && bytes[plain] >= 0x20 && bytes[plain] < 0x80 && bytes[plain] != '"' &&
           bytes[plain] != '\\') {
      ++plain;
    }
    out_.append(text.data() + i, plain - i);
    i = plain;
    if (i == text.size()) break;
    const unsigned char c = bytes[i];
    if (c < 0x80) {
      AppendEscaped(out_, c);
      ++i;
      continue;
    }
    unsigned char low = 0, high = 0;
    const int following = FollowingBytes(c, low, high);
    size_t end = i + 1;
    bool whole = following > 0;
    for (int k = 0; whole && k < following; ++k) {
      if (end >= text.size() || bytes[end] < low || bytes[end] > high) {
        whole = false;
        break;
      }
      ++end;
      low = 0x80;
      high = 0xBF;
    }
    if (whole) {
      out_.append(text.data() + i, end - i);
    } else {
      out_ += kReplacement;
      if (following == 0) end = i + 1;
    }
    i = end;
  }
  out_ += '"';
}

void JsonText::Unsigned(uint64_t value) {
  BeforeValue();
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  out_.append(digits, static_cast<size_t>(written.ptr - digits));
}

void JsonText::Signed(int64_t value) {
  BeforeValue();
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  out_.append(digits, static_cast<size_t>(written.ptr - digits));
}

// The JSON library's own conversion, so that a real is written digit for
// digit as the library writes it.
void JsonText::Real(double value) {
  BeforeValue();
  if (!std::isfinite(value)) {
    out_ += "null";
    return;
  }
  char digits[64];
  const char* end = nlohmann::detail::to_chars(digits, digits + sizeof digits, value);
  out_.append(digits, static_cast<size_t>(end - digits));
}

void JsonText::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
}

void JsonText::Null() {
  BeforeValue();
  out_ += "null";
}

std::string JsonText::Finish() {
  out_ += '\n';
  return std::move(out_);
}
