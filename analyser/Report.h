// Report: the statistics printed at the end of a run. For each kind, the
// sessions that ended, their arrival rate over the span common to all kinds,
// their mean service time, the mean traffic level and the recommended
// "Max Users" setting; figures are single-precision values.
#pragma once

#include <cstdint>
#include <string>

// Appends `N` in decimal: no sign, no blanks, no leading zeros.
void WriteCard(std::string& out, uint64_t N);

// The recommended "Max Users" value for a mean traffic level: the mean plus
// three of its standard deviations (traffic is Poisson: the variance is the
// mean), plus two, cut to a whole number and capped at 32 bits.
uint32_t RecommendedMaxUsers(float mean);

// Appends the report of CountData, every line ended by CR LF.
void AppendReport(std::string& out);

// Prints the report on standard output.
void WriteReport();
