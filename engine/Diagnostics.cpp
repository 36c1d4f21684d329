#include "Diagnostics.h"

#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "ProductInfo.h"

namespace varnok {
namespace {

std::mutex noted_lock;
std::vector<std::string> noted;  // under noted_lock
std::string last_written;        // GUI thread only

}  // namespace

void NoteFailure(std::string reason) {
  const std::lock_guard<std::mutex> hold(noted_lock);
  noted.push_back(std::move(reason));
}

void ReportFailures() {
  std::vector<std::string> taken;
  {
    const std::lock_guard<std::mutex> hold(noted_lock);
    taken.swap(noted);
  }
  for (std::string& reason : taken) {
    if (reason == last_written) continue;
    std::fprintf(stderr, "%s: %s\n", kProgramName, reason.c_str());
    last_written = std::move(reason);
  }
}

}  // namespace varnok
