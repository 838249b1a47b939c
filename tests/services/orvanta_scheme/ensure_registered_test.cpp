// Registering the scheme at start: every branch of the elevation path with a
// fake registrar, and the elevated registration mode as a real process on a
// temporary XDG tree.
#include <fmt/format.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cstdlib>

#include "base/fs.h"
#include "services/orvanta_scheme/orvanta_scheme.h"
#include "test_util/temp_dir.h"

namespace orv::scheme {
namespace {

// Drives scheme registration without touching the system: a fake registrar and a set of hooks
// answer from fields of the fixture. A test sets those fields first, then Ensure runs the
// registration once and returns its outcome together with what it printed. Registrar and fields
// live for the whole test, so a second run sees what the first one left behind. The last test
// replaces the fakes with a real child process whose home and XDG directories lie in a temporary
// tree.
class FakeRegistrar final : public SchemeRegistrar {
 public:
  // The call is recorded before the failure is returned, so failed attempts count too. A failure
  // leaves the registered flag as it was.
  Status Register(std::string_view scheme, const std::string& program) override {
    calls.push_back(std::string(scheme) + " " + program);
    if (fail) return Fail(*fail);
    registered = true;
    return {};
  }
  bool IsRegistered(std::string_view scheme) override { return registered && scheme == "orvanta"; }

  bool registered = false;
  // While this is set, each call to Register fails with it; it is not used up by the first one.
  std::optional<Error> fail;
  std::vector<std::string> calls;
};

struct EnsureRun {
  EnsureOutcome outcome;
  std::string printed;
};

class EnsureRegisteredTest : public ::testing::Test {
 protected:
  // Builds the hooks anew for each run, but they read the fixture's fields when called, so a test
  // can change those between runs.
  EnsureRun Ensure(std::vector<std::string> args) {
    SchemeSystem sys;
    sys.registrar = &registrar_;
    sys.executable_path = [] { return Result<std::string>("/opt/orvanta/orvanta-launcher"); };
    sys.is_elevated = [this] { return elevated_; };
    sys.run_as_admin = [this](const std::vector<std::string>& a) -> Status {
      // Recorded before the outcome is decided, so a declined request is seen as well.
      elevations_.push_back(a);
      if (elevation_fails_) return Fail(PortableError(kPortableCancelled, "The operation was canceled by the user."));
      // Stands for the work of the elevated copy. It sets the flag directly and not through
      // Register, so neither the planned failure nor the list of calls is involved.
      registrar_.registered = elevation_registers_;
      return {};
    };
    // A fixed id makes the printed message predictable.
    sys.process_id = [] { return 4242; };
    ::testing::internal::CaptureStdout();
    // Output is captured around this call alone; fetching the text ends the capture, which must
    // happen before another run can start one.
    EnsureOutcome outcome = ensureRegistered(args, sys);
    return {outcome, ::testing::internal::GetCapturedStdout()};
  }

  FakeRegistrar registrar_;
  bool elevated_ = false;
  bool elevation_fails_ = false;
  bool elevation_registers_ = true;
  std::vector<std::vector<std::string>> elevations_;
  // The error code is what leads to elevation: a plain error with another text does not, as
  // OtherFailuresAreWrapped shows.
  const Error denied_ = PortableError(kPortableAccessDenied, "Access is denied.");
};

// Success without an exit code means that the caller goes on with its start, here with a link
// still among its arguments.
TEST_F(EnsureRegisteredTest, AlreadyRegisteredDoesNothing) {
  registrar_.registered = true;
  const EnsureRun r = Ensure({"/opt/orvanta/orvanta-launcher", "orvanta://launch/krelon"});
  EXPECT_TRUE(r.outcome.status);
  EXPECT_FALSE(r.outcome.exit_code);
  EXPECT_EQ(r.printed, "");
  EXPECT_TRUE(registrar_.calls.empty());
}

TEST_F(EnsureRegisteredTest, RegistersWithTheProgramsPath) {
  const EnsureRun r = Ensure({"/opt/orvanta/orvanta-launcher"});
  EXPECT_TRUE(r.outcome.status);
  EXPECT_EQ(r.printed,
            "Scheme orvanta IS NOT registered, registering scheme..\n"
            "Scheme 'orvanta' registered successfully.\n");
  EXPECT_EQ(registrar_.calls, std::vector<std::string>{"orvanta /opt/orvanta/orvanta-launcher"});
}

// Register fails, the process is not elevated, so the hook is asked to run a copy as
// administrator. The hook sets the registered flag, and the check that follows finds the entry.
TEST_F(EnsureRegisteredTest, AccessDeniedElevates) {
  registrar_.fail = denied_;
  const EnsureRun r = Ensure({"/opt/orvanta/orvanta-launcher"});
  EXPECT_TRUE(r.outcome.status);
  EXPECT_FALSE(r.outcome.exit_code) << "the first process goes on";
  EXPECT_EQ(r.printed,
            "Scheme orvanta IS NOT registered, registering scheme..\n"
            "Access denied when registering scheme, trying to elevate\n"
            "Admin privileges required. Triggering UAC...\n"
            "Scheme 'orvanta' registered successfully via elevated process.\n");
  // The copy gets the mode switch and nothing else from this process's arguments.
  EXPECT_EQ(elevations_, std::vector<std::vector<std::string>>{{"--register-scheme"}});
}

TEST_F(EnsureRegisteredTest, AnElevatedCopyThatRegisteredNothingIsAFailure) {
  // As when the elevated copy wrote into the administrator's home.
  registrar_.fail = denied_;
  // The hook still reports success, so the failure can come only from checking the registration
  // again afterwards.
  elevation_registers_ = false;
  const EnsureRun r = Ensure({"/opt/orvanta/orvanta-launcher"});
  ASSERT_FALSE(r.outcome.status);
  EXPECT_EQ(r.outcome.status.error().Message(), "the elevated process left no entry for this user");
  EXPECT_EQ(r.printed.find("registered successfully"), std::string::npos) << r.printed;
}

TEST_F(EnsureRegisteredTest, DeclinedConsentIsReported) {
  registrar_.fail = denied_;
  elevation_fails_ = true;
  const EnsureRun r = Ensure({"/opt/orvanta/orvanta-launcher"});
  ASSERT_FALSE(r.outcome.status);
  EXPECT_EQ(r.outcome.status.error().Message(), "The operation was canceled by the user.");
  // Even a failed registration sets no exit code, so the program can still start.
  EXPECT_FALSE(r.outcome.exit_code);
  EXPECT_TRUE(
      r.printed.ends_with("Admin privileges required. Triggering UAC...\n"
                          "Failed to elevate and register scheme: The operation was canceled by the user.\n"))
      << r.printed;
}

// Asking for elevation again could not help here, so the original error is returned and the hook
// is never called.
TEST_F(EnsureRegisteredTest, AccessDeniedWhileElevatedGivesUp) {
  registrar_.fail = denied_;
  elevated_ = true;
  const EnsureRun r = Ensure({"/opt/orvanta/orvanta-launcher"});
  ASSERT_FALSE(r.outcome.status);
  EXPECT_EQ(r.outcome.status.error().Message(), "Access is denied.");
  EXPECT_TRUE(r.printed.ends_with("Already running with elevated privileges (pid: 4242)\n")) << r.printed;
  EXPECT_TRUE(elevations_.empty());
}

TEST_F(EnsureRegisteredTest, OtherFailuresAreWrapped) {
  registrar_.fail = Error::New("disk on fire");
  const EnsureRun r = Ensure({"/opt/orvanta/orvanta-launcher"});
  ASSERT_FALSE(r.outcome.status);
  EXPECT_EQ(r.outcome.status.error().Message(), "Failed to register scheme: disk on fire\n");
  // The message gains a prefix and a line break, but the wrapped error can still be recognised by
  // Is.
  EXPECT_TRUE(r.outcome.status.error().Is(*registrar_.fail));
  EXPECT_TRUE(elevations_.empty());
}

TEST_F(EnsureRegisteredTest, RegistrationModeEndsTheProcess) {
  registrar_.registered = true;  // the mode registers all the same
  EnsureRun r = Ensure({"/opt/orvanta/orvanta-launcher", "--register-scheme"});
  EXPECT_EQ(r.outcome.exit_code, 0);
  EXPECT_EQ(r.printed, "Scheme 'orvanta' registered successfully.\n");
  EXPECT_EQ(registrar_.calls.size(), 1U);

  registrar_.fail = denied_;
  r = Ensure({"/opt/orvanta/orvanta-launcher", "--register-scheme"});
  EXPECT_EQ(r.outcome.exit_code, 1);
  EXPECT_EQ(r.printed, "Failed to register scheme: Access is denied.\n");
  EXPECT_TRUE(elevations_.empty()) << "the elevated copy never elevates again";

  r = Ensure({"/opt/orvanta/orvanta-launcher", "orvanta://launch/krelon", "--register-scheme"});
  EXPECT_FALSE(r.outcome.exit_code) << "only as the first argument";
}

// The desktop's files are this system's registration; the registry
// registrar of Windows builds is tested on its own.
#ifndef _WIN32
TEST(RegisterSchemeModeTest, RealProcessOnATemporaryXdgTree) {
  TempDir tmp;
  const std::string env = fmt::format("HOME={0}/home XDG_DATA_HOME={0}/data XDG_CONFIG_HOME={0}/config", tmp.Path());
  const std::string out = tmp.Path() + "/out.txt";
  const int status = std::system(fmt::format("{} {} --register-scheme > {} 2>&1", env, ORV_SCHEME_CHILD, out).c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(out).value_or(""), "Scheme 'orvanta' registered successfully.\n");
  const std::string entry = ReadFile(tmp.Path() + "/data/applications/orvanta-url-handler.desktop").value_or("");
  // Quoted only where the build folder's path needs it.
  EXPECT_NE(entry.find(fmt::format("Exec={} %u\n", DesktopExecArgument(ORV_SCHEME_CHILD))), std::string::npos) << entry;
  EXPECT_NE(ReadFile(tmp.Path() + "/config/mimeapps.list")
                .value_or("")
                .find("x-scheme-handler/orvanta=orvanta-url-handler.desktop"),
            std::string::npos);

  // The desktop's own query agrees, where the desktop utilities are installed.
  if (std::system("command -v xdg-mime >/dev/null 2>&1") == 0) {
    const int q =
        std::system(fmt::format("{} xdg-mime query default x-scheme-handler/orvanta > {} 2>&1", env, out).c_str());
    EXPECT_EQ(q, 0);
    EXPECT_EQ(ReadFile(out).value_or(""), "orvanta-url-handler.desktop\n");
  }

  // An ordinary start finds it registered and goes on.
  const int again = std::system(fmt::format("{} {} > {} 2>&1", env, ORV_SCHEME_CHILD, out).c_str());
  ASSERT_TRUE(WIFEXITED(again));
  EXPECT_EQ(WEXITSTATUS(again), 3);
  EXPECT_EQ(ReadFile(out).value_or(""), "went on\n");
}
#endif

}  // namespace
}  // namespace orv::scheme
