// Ctrl-C and termination requests wait to be taken instead of ending the
// process; each is taken once.
#include "base/quit_request.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#endif

#include <chrono>
#include <string>

namespace orv {
namespace {

using namespace std::chrono_literals;

// What a user's Ctrl-C (or a termination request) does, sent to this
// process; an empty text when it went, else why it could not be sent.
std::string SendOwnQuitRequest(bool interrupt) {
#ifdef _WIN32
  if (!::GenerateConsoleCtrlEvent(interrupt ? CTRL_C_EVENT : CTRL_BREAK_EVENT, 0)) {
    return "no console to send Ctrl-C through (error " + std::to_string(::GetLastError()) + ")";
  }
#else
  // To this thread only: a thread that does not hold the signal would end the process.
  if (std::raise(interrupt ? SIGINT : SIGTERM) != 0) return "raise failed";
#endif
  return {};
}

TEST(QuitRequestTest, EachRequestWaitsUntilTakenOnce) {
  HoldQuitRequests();
  EXPECT_FALSE(WaitForQuitRequest(20ms)) << "no request was sent yet";
  for (const bool interrupt : {true, false}) {
    if (const std::string why = SendOwnQuitRequest(interrupt); !why.empty()) GTEST_SKIP() << why;
    EXPECT_TRUE(WaitForQuitRequest(10s)) << "interrupt " << interrupt;
    EXPECT_FALSE(WaitForQuitRequest(20ms)) << "interrupt " << interrupt << " was taken twice";
  }
  // Sent before anyone waits: kept for the wait that comes.
  ASSERT_TRUE(SendOwnQuitRequest(true).empty());
  WaitForQuitRequest();
  EXPECT_FALSE(WaitForQuitRequest(20ms));
}

}  // namespace
}  // namespace orv
