// HtmlPage: one self-contained page (no script, nothing fetched): a line per
// kind at the top with its limit, recommendation and state, what was read,
// a table of the figures of every kind in a box that scrolls, and per kind
// its charts (each in a wide and a narrow layout, chosen by the screen's
// width) with their legends. The page is also well-formed XML, so that any
// XML tool can check or take it apart.
#pragma once

#include <string>

#include "Figures.h"
#include "SvgChart.h"

std::string FormatHtmlPage(const ChartFigures& figures);

// The page's style sheet, for another page of the chart's (the live view).
const char* PageStyle();

// The picture in both layouts, drawn at the end of `out`; the page's style
// shows the one that fits the screen.
void PutBothLayouts(std::string& out,
                    void (*put)(std::string&, const ChartFigures&, const KindFigures&, const ChartLayout&),
                    const ChartFigures& figures, const KindFigures& kind);
