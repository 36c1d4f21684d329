/*
 * Queues failure reasons under a lock until a report prints them to stderr, skipping repeats
 * within the batch and from the last non-empty one.
 */
#include "Diagnostics.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "ProductInfo.h"

namespace varnok {
namespace {

std::mutex noted_lock;
std::vector<std::string> noted;  // under noted_lock
std::vector<std::string> last_batch;  // GUI thread only: what the last report took

}  // namespace

void NoteFailure(std::string reason) {
  const std::lock_guard<std::mutex> hold(noted_lock);
  noted.push_back(std::move(reason));
}

void ReportFailures() {
  std::vector<std::string> taken;
  {
    // Printing happens after this lock is released, so NoteFailure never waits on stderr.
    const std::lock_guard<std::mutex> hold(noted_lock);
    taken.swap(noted);
  }
  // Returning here keeps last_batch, so quiet calls don't let a repeat through.
  if (taken.empty()) return;
  for (std::size_t i = 0; i < taken.size(); ++i) {
    const std::string& reason = taken[i];
    const auto said = [&](auto first, auto last) { return std::find(first, last, reason) != last; };
    if (said(taken.begin(), taken.begin() + static_cast<std::ptrdiff_t>(i)) ||
        said(last_batch.begin(), last_batch.end()))
      continue;
    std::fprintf(stderr, "%s: %s\n", kProgramName, reason.c_str());
  }
  // Skipped reasons are stored too: successive batches A, A, B, A print A, B, A.
  last_batch = std::move(taken);
}

}  // namespace varnok
