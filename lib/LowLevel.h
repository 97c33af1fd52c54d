// LowLevel: small helpers below every other module.
// EVAL states in the code that a result is not needed, so that dropping it
// reads as a decision and not as an oversight.
#pragma once

template <typename T>
inline void EVAL(const T&) {}
