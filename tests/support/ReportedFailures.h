#pragma once
// What a call made the engine note of failures, as ReportFailures writes it to stderr.

#include <gtest/gtest.h>

#include <string>

#include "Diagnostics.h"

namespace varnok::test {

template <class Call>
std::string ReportedFailures(Call&& call) {
  ::testing::internal::CaptureStderr();
  // A report of its own first: a reason that the report before wrote is not folded into this one
  // (a test run again in the same process notes the same reasons again).
  NoteFailure("(test: a fresh report)");
  ReportFailures();
  call();
  ReportFailures();
  return ::testing::internal::GetCapturedStderr();
}

}  // namespace varnok::test
