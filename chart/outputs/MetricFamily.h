// MetricFamily: one family of samples in the Prometheus text format, as
// the metrics file and the live view write them: its HELP and TYPE lines
// come before its first sample, and a family without a sample writes
// nothing. Values are written as fmt writes them: integers as they are,
// reals in the shortest form that reads back exactly.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

#include "TextPieces.h"

enum class MetricType { gauge, counter };

class MetricFamily {
 public:
  MetricFamily(std::string& out, std::string_view name, std::string_view help,
               MetricType type = MetricType::gauge)
      : out_(out), name_(name), help_(help), type_(type) {}

  // One sample; `labels` without their braces, empty for none.
  // An integer as it is, a double (no other real) in its shortest form.
  template <typename V>
  void Sample(std::string_view labels, const V& value) {
    if (!headed_) {
      Put(out_, "# HELP ", name_, ' ', help_, "\n# TYPE ", name_, ' ',
          type_ == MetricType::counter ? "counter" : "gauge", '\n');
      headed_ = true;
    }
    Put(out_, name_);
    if (!labels.empty()) Put(out_, '{', labels, '}');
    out_ += ' ';
    if constexpr (std::same_as<V, double>) Put(out_, Shortest{value});
    else Put(out_, value);
    out_ += '\n';
  }

 private:
  std::string& out_;
  std::string_view name_;
  std::string_view help_;
  MetricType type_;
  bool headed_ = false;
};
