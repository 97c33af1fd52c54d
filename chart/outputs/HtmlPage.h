// HtmlPage: one self-contained page (no script, nothing fetched) with a
// table of the figures of every kind and, per kind, the chart of sessions
// in progress and the hour-of-day profile. The page is also well-formed
// XML, so that any XML tool can check or take it apart.
#pragma once

#include <string>

#include "Figures.h"

std::string FormatHtmlPage(const ChartFigures& figures);
