#include "Diagnostics.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "AlsaSystem.h"
#include "JackSystem.h"

namespace varnok {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

TEST(Diagnostics, EachReasonIsWrittenOnceAndARepeatedReportIsFolded) {
  ReportFailures();  // whatever earlier tests left
  CaptureStderr();
  NoteFailure("first");
  NoteFailure("first");
  NoteFailure("second");
  ReportFailures();
  NoteFailure("second");  // the same as the last written: a retry failing again
  ReportFailures();
  NoteFailure("first");
  ReportFailures();
  ReportFailures();  // nothing noted: nothing written
  // A retry of two systems that fail in turn, every second: said once.
  for (int second = 0; second < 3; ++second) {
    NoteFailure("JACK: away");
    NoteFailure("ALSA: away");
    ReportFailures();
  }
  EXPECT_EQ(GetCapturedStderr(),
            "varnok-midi-thru: first\nvarnok-midi-thru: second\nvarnok-midi-thru: first\n"
            "varnok-midi-thru: JACK: away\nvarnok-midi-thru: ALSA: away\n");
}

// With no server of that name, the client does not open and the reason names what libjack said.
TEST(Diagnostics, JackSaysWhyNoClientOpened) {
  ReportFailures();
  const char* before = std::getenv("JACK_DEFAULT_SERVER");
  const std::string kept = before ? before : "";
  ::setenv("JACK_DEFAULT_SERVER", "varnok-no-such-server", 1);
  CaptureStderr();
  EXPECT_EQ(JackSystem::OpenQuietly(), nullptr);
  ReportFailures();
  const std::string written = GetCapturedStderr();
  if (before)
    ::setenv("JACK_DEFAULT_SERVER", kept.c_str(), 1);
  else
    ::unsetenv("JACK_DEFAULT_SERVER");
  EXPECT_NE(written.find("varnok-midi-thru: JACK: no client opened: no server to connect to"),
            std::string::npos)
      << written;
}

}  // namespace
}  // namespace varnok
