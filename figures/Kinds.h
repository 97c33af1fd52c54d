// Kinds: the four session kinds whose CSV files the chart reads, with the
// file name, the name maxusers keeps the previous file under, the title line
// that opens each file and the header line below it. The texts are those of
// the analyser's CSV export; the file format is all the two programs share.
#pragma once

#include <array>
#include <string_view>

inline constexpr int KindCount = 4;

struct KindNames {
  std::string_view name;   // in options, JSON and metrics: msa, pop, smtp, smtpout
  std::string_view file;   // LOGM.CSV ...
  std::string_view backup; // LOGM.BAK ...: the file before the last run of maxusers
  std::string_view title;  // the first line of the file
};

inline constexpr std::array<KindNames, KindCount> Kinds = {{
    {"msa", "LOGM.CSV", "LOGM.BAK", "Message submission"},
    {"pop", "LOGP.CSV", "LOGP.BAK", "POP"},
    {"smtp", "LOGS.CSV", "LOGS.BAK", "SMTP"},
    {"smtpout", "LOGO.CSV", "LOGO.BAK", "MAIL OUT"},
}};

inline constexpr std::string_view CsvHeaderLine = "time,session #,duration,start/end,in progress";
