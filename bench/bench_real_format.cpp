// The text of the report's real numbers. A report holds only a dozen of
// them, but the format works digit by digit from the float's exact binary
// value, so its cost per number is worth watching.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "RealFormat.h"

namespace {

// Floats of the sizes a report shows (rates of 1E-6/sec up to traffic
// levels of millions), a few negative, with every mantissa equally likely.
const std::vector<float>& Values() {
  static const std::vector<float> values = [] {
    std::mt19937 random(1);
    std::uniform_real_distribution<double> exponent(-6.0, 7.0);
    std::vector<float> v(4096);
    for (size_t i = 0; i < v.size(); ++i) {
      const double magnitude = std::pow(10.0, exponent(random));
      v[i] = static_cast<float>(i % 16 == 0 ? -magnitude : magnitude);
    }
    return v;
  }();
  return values;
}

void BM_RealFieldText(benchmark::State& state) {
  const std::vector<float>& values = Values();
  for (auto _ : state) {
    for (float v : values) benchmark::DoNotOptimize(RealFieldText(v));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_RealFieldText);

// The same texts appended into one reused string, as the report writes them.
void BM_AppendRealField(benchmark::State& state) {
  const std::vector<float>& values = Values();
  std::string out;
  for (auto _ : state) {
    out.clear();
    for (float v : values) AppendRealField(out, v);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_AppendRealField);

}  // namespace
