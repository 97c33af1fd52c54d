// ShareText: a share of clients (turned away, refused) as people read it.
#pragma once

#include <string>

// "0.52%", "< 0.01%", "0%".
std::string Percent(double share);
