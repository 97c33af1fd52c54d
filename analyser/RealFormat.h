// RealFormat: the text of a real number in the report's columns.
// A float is shown in fixed or exponent form, whichever the field rules pick,
// rounded from the float's exact binary value (halves away from zero).
#pragma once

#include <string>

// Appends the text of v in the report's real field of `width` characters
// (right-justified; a longer text is written whole, never cut).
// Below 4, the text is chosen as for width 4. -0 prints as 0; NaN and
// infinities print as "NaN", "Inf" and "-Inf".
void AppendRealField(std::string& out, float v, unsigned width = 7);

// The same text as a string (for tests and callers that need it alone).
std::string RealFieldText(float v, unsigned width = 7);
