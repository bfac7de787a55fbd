#pragma once

namespace cadentia::scan {
class Analyzer;
}

namespace cadentia::scan::detail {

class JobChannel;
class MemoryBudget;
struct ScanContext;

// The body of one analysis thread: takes jobs until the channel is closed and empty,
// analyses each, saves its record at once and books the outcome for the job's file and
// every file that waited for the same content, each analysis waiting for its share of
// `budget`. Ends early when the state is poisoned; jobs received after a cancel request are
// dropped unanalysed.
void run_analysis_worker(JobChannel& jobs, const Analyzer& analyzer, const ScanContext& context, MemoryBudget& budget);

}  // namespace cadentia::scan::detail
