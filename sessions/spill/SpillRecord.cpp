/*
 * Charges raise a running total and, when it is exceeded, the peak; releases lower only the total.
 */
#include "SpillRecord.h"

namespace {

size_t bytesNow = 0;
size_t bytesPeak = 0;

}  // namespace

void ChargeSpillBytes(size_t bytes) {
  bytesNow += bytes;
  if (bytesNow > bytesPeak) bytesPeak = bytesNow;
}
void ReleaseSpillBytes(size_t bytes) { bytesNow -= bytes; }
size_t SpillBytesNow() { return bytesNow; }
size_t SpillBytesPeak() { return bytesPeak; }
// Not zero, because bytes still held count towards the new peak.
void ResetSpillBytesPeak() { bytesPeak = bytesNow; }
