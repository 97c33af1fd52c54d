/*
 * Turns computed figures into one indented JSON text with a final newline. FormatJson writes the
 * window first and then an array with one object per kind, each built by KindObject. The members
 * are the same whether or not a figure could be given: what is missing becomes null, so a reader
 * need not test that a member exists. ordered_json keeps members in the order of their assignment,
 * so moving a statement moves the output.
 */
#include "JsonOutput.h"

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

Json KindObject(const KindFigures& kind) {
  Json object;
  object["kind"] = std::string(Kinds[kind.kind].name);
  object["file"] = std::string(Kinds[kind.kind].file);
  object["sessions"] = kind.sessions;
  if (!kind.measured) {
    // These names must match the members assigned below for a measured kind, or the two shapes
    // drift apart.
    for (const char* member : {"mean_in_progress", "peak", "percentiles", "busy_hour",
                               "erlang_b", "hour_of_day"}) {
      object[member] = nullptr;
    }
    return object;
  }
  object["mean_in_progress"] = kind.meanInProgress;
  object["peak"] = {{"sessions", kind.peak},
                    {"first_at", kind.peakFirstAt},
                    {"seconds", kind.peakSeconds}};
  object["percentiles"] = {{"p50", kind.p50}, {"p95", kind.p95}, {"p99", kind.p99}};
  object["busy_hour"] = {{"start", kind.busyStart},
                         {"end", kind.busyEnd},
                         {"traffic", kind.busyTraffic},
                         {"arrivals", kind.busyArrivals},
                         {"recommended_max_users", kind.recommended}};
  Json blocking = Json::array();
  for (const Blocking& b : kind.erlangB) {
    blocking.push_back({{"max_users", b.maxUsers}, {"blocking", b.blocking}});
  }
  object["erlang_b"] = std::move(blocking);
  Json hours = Json::array();
  for (const std::optional<double>& mean : kind.hourOfDay) {
    // An hour without a mean keeps its place as null, so the index in the array stays the clock
    // hour.
    if (mean) hours.push_back(*mean); else hours.push_back(nullptr);
  }
  object["hour_of_day"] = std::move(hours);
  return object;
}

}  // namespace

std::string FormatJson(const ChartFigures& figures) {
  Json root;
  if (figures.haveWindow) {
    root["window"] = {{"start", figures.window.start},
                      {"end", figures.window.end},
                      {"seconds", figures.window.seconds()}};
    root["busy_period_seconds"] = figures.busyPeriod;
  } else {
    root["window"] = {{"start", nullptr}, {"end", nullptr}, {"seconds", nullptr}};
    root["busy_period_seconds"] = nullptr;
  }
  Json kinds = Json::array();
  for (const KindFigures& kind : figures.kinds) kinds.push_back(KindObject(kind));
  root["kinds"] = std::move(kinds);
  return root.dump(2) + "\n";
}
