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
std::vector<std::string> noted;       // under noted_lock
std::vector<std::string> last_batch;  // under noted_lock: what the last report took

}  // namespace

void NoteFailure(std::string reason) {
  const std::lock_guard<std::mutex> hold(noted_lock);
  noted.push_back(std::move(reason));
}

// Written outside the lock: a thread that cannot write (a stderr nobody reads) keeps no other
// from taking what is noted.
void ReportFailures() {
  std::vector<std::string> lines;
  {
    const std::lock_guard<std::mutex> hold(noted_lock);
    if (noted.empty()) return;
    std::vector<std::string> taken;
    taken.swap(noted);
    for (std::size_t i = 0; i < taken.size(); ++i) {
      const std::string& reason = taken[i];
      const auto said = [&](auto first, auto last) {
        return std::find(first, last, reason) != last;
      };
      if (!said(taken.begin(), taken.begin() + static_cast<std::ptrdiff_t>(i)) &&
          !said(last_batch.begin(), last_batch.end()))
        lines.push_back(reason);
    }
    last_batch = std::move(taken);
  }
  for (const std::string& line : lines)
    std::fprintf(stderr, "%s: %s\n", kProgramName, line.c_str());
}

void Say(std::string_view line) {
  ReportFailures();
  std::fprintf(stderr, "%s: %.*s\n", kProgramName, static_cast<int>(line.size()), line.data());
}

}  // namespace varnok
