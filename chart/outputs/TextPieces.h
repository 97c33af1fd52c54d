// TextPieces: output text put together straight in the string that holds
// it, piece after piece: literal text as it stands, integers and reals
// written with std::to_chars, with no string made for any one number. Each
// piece reads exactly as fmt writes the same value with the format named
// beside it, so an output moved onto these pieces stays byte for byte what
// it was; the page writes thousands of coordinates, and a temporary string
// and a parse of a format for each cost more than the digits themselves.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

// A real with a fixed number of decimals: fmt's "{:.Nf}".
struct Fixed {
  double value;
  int decimals;
};
// A coordinate of the pictures, one decimal: "{:.1f}".
inline Fixed At(double coordinate) { return {coordinate, 1}; }
inline Fixed ThreeDecimals(double value) { return {value, 3}; }
inline Fixed TwoDecimals(double value) { return {value, 2}; }

// A count of at least two digits, a leading zero below 10: "{:02}".
struct TwoDigits {
  unsigned value;
};

// A real in the shortest form that reads back to the same double: "{}".
struct Shortest {
  double value;
};

// A real to six significant digits, trailing zeros dropped: "{:g}".
struct General {
  double value;
};

// Text with &, <, > and " written as entities, for HTML and SVG.
struct EscapedText {
  std::string_view text;
};

void Append(std::string& out, std::string_view text);
// A string literal by its length, known where it is written, so that no
// strlen runs for it (a buffer of chars is passed as a string_view).
template <size_t N>
void Append(std::string& out, const char (&literal)[N]) {
  out.append(literal, N - 1);
}
template <typename T>
  requires std::same_as<T, const char*> || std::same_as<T, char*>
void Append(std::string& out, const T& text) {
  Append(out, std::string_view(text));
}
inline void Append(std::string& out, const std::string& text) { out += text; }
inline void Append(std::string& out, char c) { out += c; }
void Append(std::string& out, uint64_t value);
void Append(std::string& out, int64_t value);
void Append(std::string& out, Fixed value);
void Append(std::string& out, TwoDigits value);
void Append(std::string& out, Shortest value);
void Append(std::string& out, General value);
void Append(std::string& out, EscapedText value);
// A real says how it is written (At, Fixed, Shortest, General), and a
// bool is no number: neither turns silently into an integer.
void Append(std::string& out, double) = delete;
void Append(std::string& out, float) = delete;
void Append(std::string& out, long double) = delete;
void Append(std::string& out, bool) = delete;

// Every other integer as the 64-bit integer of its sign: "{}".
template <std::integral I>
  requires(!std::same_as<I, char> && !std::same_as<I, bool> && !std::same_as<I, uint64_t> &&
           !std::same_as<I, int64_t>)
void Append(std::string& out, I value) {
  if constexpr (std::is_signed_v<I>) Append(out, static_cast<int64_t>(value));
  else Append(out, static_cast<uint64_t>(value));
}

// Appends every piece in turn: Put(svg, "<rect x=\"", At(x), "\"/>").
template <typename... Pieces>
void Put(std::string& out, const Pieces&... pieces) {
  (Append(out, pieces), ...);
}

// The pieces as a string of their own, for a text that is kept or passed
// on rather than appended: Joined("high load ", TwoDecimals(traffic)).
template <typename... Pieces>
std::string Joined(const Pieces&... pieces) {
  std::string out;
  Put(out, pieces...);
  return out;
}
