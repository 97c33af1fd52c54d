// Kinds: the four session kinds whose CSV files the chart reads, with the
// file name, the title line that opens each file and the header line below
// it. The texts are those of the analyser's CSV export; the file format is
// all the two programs share.
#pragma once

#include <array>
#include <string_view>

inline constexpr int KindCount = 4;

struct KindNames {
  std::string_view name;   // in options, JSON and metrics: msa, pop, smtp, smtpout
  std::string_view file;   // LOGM.CSV ...
  std::string_view title;  // the first line of the file
};

inline constexpr std::array<KindNames, KindCount> Kinds = {{
    {"msa", "LOGM.CSV", "Message submission"},
    {"pop", "LOGP.CSV", "POP"},
    {"smtp", "LOGS.CSV", "SMTP"},
    {"smtpout", "LOGO.CSV", "MAIL OUT"},
}};

inline constexpr std::string_view CsvHeaderLine = "time,session #,duration,start/end,in progress";
