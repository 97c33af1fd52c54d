// MetricFamily: one family of samples in the Prometheus text format, as
// the metrics file and the live view write them: its HELP and TYPE lines
// come before its first sample, and a family without a sample writes
// nothing. Values are written as fmt writes them: integers as they are,
// reals in the shortest form that reads back exactly.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

enum class MetricType { gauge, counter };

class MetricFamily {
 public:
  MetricFamily(std::string& out, std::string_view name, std::string_view help,
               MetricType type = MetricType::gauge)
      : out_(out), name_(name), help_(help), type_(type) {}

  // One sample; `labels` without their braces, empty for none.
  template <typename V>
  void Sample(std::string_view labels, const V& value) {
    if (!headed_) {
      out_ += fmt::format("# HELP {} {}\n# TYPE {} {}\n", name_, help_, name_,
                          type_ == MetricType::counter ? "counter" : "gauge");
      headed_ = true;
    }
    if (labels.empty()) out_ += fmt::format("{} {}\n", name_, value);
    else out_ += fmt::format("{}{{{}}} {}\n", name_, labels, value);
  }

 private:
  std::string& out_;
  std::string_view name_;
  std::string_view help_;
  MetricType type_;
  bool headed_ = false;
};
