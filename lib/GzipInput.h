// GzipInput: a reading channel whose file begins with the gzip magic goes on
// through an inflater, so that the line reader sees the decompressed text.
// Internal to lib/.
#pragma once

#include "Channel.h"

namespace fileops {

// One read from the system; 0 at the end of the data or on an error.
size_t ReadSome(int fd, void* into, size_t amount);

// Turns the channel into a compressed one: the bytes already read become the
// inflater's first input and the read buffer starts empty. Marks the channel
// exhausted when no inflater can be made.
void StartInflating(Channel& c);

// Adds inflated bytes after buffer[end]. A damaged or cut-off stream ends the
// data at what could be inflated before the damage.
void FillInflated(Channel& c);

}  // namespace fileops
