// ParallelScan: the scanning pass over a plain log file on several threads,
// with exactly the result of the pass on one thread. The file is cut into
// segments of a few MiB at line starts; each thread reads whole segments,
// tests their lines and pairs each end with the newest open start of its
// segment. What a segment leaves open (its ends whose start lies before it,
// its starts that no end of it took) is kept in file order, and the calling
// thread applies it to the event store segment by segment. That is exact:
// within a segment every such end of a kind and number comes before every
// such start of it, so the store meets them as the one-thread pass would.
#pragma once

#include <cstdint>

#include "FileOps.h"
#include "Scan.h"

// Runs the pass over the log open at `cid`, from where its descriptor
// stands, on threads, when that gives the one-thread result for certain.
// True when the lists and counters hold the result; the descriptor is then
// left after the log's end-of-file line, or at the end of the file met.
// False, with the lists cleared again and nothing read through the channel
// (the descriptor where it stood), when the log is not for threads (not an
// uncompressed regular file, smaller than two segments, one CPU to run on)
// or when the store could have reached its limit somewhere: the caller then
// runs the one-thread pass. The pairings go to PairingReceiver as the
// segments are applied, so that after false they are void; `log` gets the
// log's first and last session lines with a real time.
bool CollectDataInParallel(ChannelId cid, ScannedLog& log);

// The CPUs this process may run on (1 when that cannot be known), at most
// the limit a test or fuzz target set.
unsigned UsableCpus();

// For tests and fuzz targets: at most `cpus` CPUs count as usable, so that
// 1 starts no thread anywhere the CPUs decide; 0 lifts the limit.
void LimitUsableCpusForTesting(unsigned cpus);

// For tests: segments of `segmentBytes` and `threads` threads, whatever the
// file's size and the CPUs; 0 and 0 restore the program's own choice.
void SetParallelScanForTesting(uint64_t segmentBytes, unsigned threads);
