// Making the install folders, and repairing them with administrator rights
// when the user picked a place only an administrator may write.
#include <fcntl.h>
#include <fmt/format.h>

#include "base/fs.h"
#include "base/log.h"
#include "installer/elevated_steps.h"
#include "installer/installer.h"
#include "platform/system/elevation.h"

namespace orv::installer {

namespace {

// Decides whether initDirectories makes a second, elevated attempt. An error without the
// permission kind still counts when its text holds the exit status.
bool IsPermissionFailure(const Error& e) {
  return e.Is(ErrPermission) || e.Message().find("exit status 5") != std::string::npos;
}

// Only a system error with the cancelled code counts as the user's refusal. runElevatedCommand
// remembers that one, while after other failures it may ask again.
bool IsDismissedPrompt(const Error& e) {
  const auto* sys = e.As<SystemError>();
  return sys != nullptr && sys->PortableCode() == kPortableCancelled;
}

// A report file of a name no one else can have taken: the elevated command
// writes into it with the administrator's rights, so a name fixed in advance
// could be a link planted to lead that write elsewhere.
Result<std::string> NewReportFile(const std::string& dir) {
  auto file = CreateTempFile(dir, "mkdir_elevated-", ".log");
  if (!file) return Fail(file.error());
  // Closed at once, because only the path is handed on and the elevated command opens the file by
  // name. The empty file stays in place for that.
  if (auto s = file->fd.Close(); !s) return Fail(s.error());
  return std::move(file->path);
}

// Creates, closes and deletes ".tmpfile" in the folder.
Status WriteTest(const std::string& dir) {
  const std::string probe = dir + "/.tmpfile";
  // Whatever already has the probe's name goes first, and the probe is made
  // new: a link of that name must not lead the test to truncate a file elsewhere.
  if (Lstat(probe)) (void)Remove(probe);
  // If something takes the name again after the removal, O_EXCL makes the open fail instead of
  // using it. The error is passed on unchanged, since initInstallDirectory looks for the
  // permission kind in it.
  auto fd = OpenFile(probe, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (!fd) return Fail(fd.error());
  (void)fd->Close();
  Logf("Install directory exists, permissions are ok\n");
  (void)Remove(probe);
  return {};
}

}  // namespace

// Prepares the install folder first, as the orvanta folder is made inside it, and makes at most
// one further attempt with elevation. directories_ is set only once all three folders are ready,
// so a failure leaves it untouched.
Status Installer::initDirectories() {
  auto install = initInstallDirectory(false);
  if (!install) {
    Logf("Failed to initialize install directory: {}\n", install.error().Message());
    // Even the first, non-elevated attempt can have shown a prompt, through
    // SetInstallerDirectoryPerms. If the user declined there, a second attempt would only run into
    // the same answer.
    if (!IsPermissionFailure(install.error()) || elevationDeclined_) return Fail(install.error());
    Logf("Was permission error, trying elevated permissions\n");
    install = initInstallDirectory(true);
    if (!install) {
      Logf("Elevated initialize directories failed: {}\n", install.error().Message());
      return Fail(install.error());
    }
    Logf("Elevated initialize directories success\n");
  }
  // The child folders are made without elevation, relying on the write access that the install
  // folder's test has just proved.
  auto orvanta = initChildDirectory(JoinPath(config_.InstallPath, "orvanta"), "Creating orvanta directory: {}\n");
  if (!orvanta) {
    Logf("Failed to initialize orvanta directory: {}\n", orvanta.error().Message());
    return Fail(orvanta.error());
  }
  auto download =
      initChildDirectory(getDownloadDirectoryPath(config_.InstallPath), "Creating orvanta downloads directory: {}\n");
  if (!download) {
    Logf("Failed to initialize download directory: {}\n", download.error().Message());
    return Fail(download.error());
  }
  Logf("Initialize directories success\n");
  directories_ = Directories{*install, *orvanta, *download};
  return {};
}

// The flag matters only for a folder that does not exist yet: it picks MkdirElevated over
// MkdirAll. An existing folder that refuses writes gets the permission grant in either mode.
// Success means that this process has created a file in the folder, not merely that the folder
// exists.
Result<std::string> Installer::initInstallDirectory(bool elevated) {
  auto abs = AbsolutePath(config_.InstallPath);
  if (!abs) return Fail(abs.error());
  auto st = Stat(*abs);
  if (!st && st.error().Is(ErrNotExist)) {
    Logf("Install directory does not exist, creating it: {}\n", *abs);
    if (elevated) {
      Logf("Install directory does not exist, creating it elevated\n");
      if (auto s = MkdirElevated(*abs); !s) {
        Logf("Failed to create install directory (elevated): {}\n", s.error().Message());
        return Fail(s.error());
      }
    } else {
      Logf("Install directory does not exist, creating it (non-elevated)\n");
      // Mode 0750 gives the owner full access, the group reading and entering, and others nothing.
      if (auto s = MkdirAll(*abs, 0750); !s) {
        Logf("Failed to create install directory (non-elevated): {}\n", s.error().Message());
        return Fail(s.error());
      }
    }
  } else if (!st) {
    Logf("Failed to stat install directory: {}\n", st.error().Message());
    return Fail(st.error());
  } else if (!st->is_dir) {
    return Fail(fmt::format("{} is not a directory", *abs));
  }

  Logf("Install directory exists, checking permissions\n");
  // A folder made just above is tested too: one created with administrator rights need not be
  // writable for this process.
  auto test = WriteTest(*abs);
  if (!test) {
    // A grant can only cure a refused permission; any other failure, such as a full disk, ends
    // here without a prompt.
    if (!test.error().Is(ErrPermission)) {
      Logf("Install directory exists, but we can't write to it: {}\n", test.error().Message());
      return Fail(test.error());
    }
    Logf("Install directory exists, but we can't write to it, setting permissions\n");
    (void)SetInstallerDirectoryPerms(*abs);
    // The user said no: that is the answer, not the write test's refusal.
    if (elevationDeclined_) return Fail(*elevationDeclined_);
    Logf("Permissions set, checking permissions\n");
    // The list of failed grants was dropped on purpose of this test: what counts is whether this
    // process can write now, even if the grant failed for one of the principals.
    if (auto again = WriteTest(*abs); !again) {
      Logf("We still don't have permissions: {}\n", again.error().Message());
      return Fail(again.error());
    }
    Logf("Install directory exists, we have permissions now\n");
  } else {
    Logf("Install directory exists, permissions are ok\n");
  }
  return *abs;
}

// `what` is a format string with one placeholder for the path. It is known only at run time, hence
// fmt::runtime, and a string that does not fit its argument throws there instead of failing to
// compile.
Result<std::string> Installer::initChildDirectory(const std::string& path, std::string_view what) {
  auto st = Stat(path);
  if (!st && st.error().Is(ErrNotExist)) {
    Logf(fmt::runtime(what), path);
    if (auto s = MkdirAll(path, 0750); !s) return Fail(s.error());
  } else if (!st) {
    return Fail(st.error());
  }
  return path;
}

Status Installer::MkdirElevated(const std::string& path) {
  auto st = Stat(path);
  if (st || !st.error().Is(ErrNotExist)) return {};
  // Tries without elevation first, so the user sees a prompt only when the system refuses for lack
  // of permission.
  auto made = MkdirAll(path, 0755);
  if (made) {
    Logf("Directory created: {}\n", path);
    return {};
  }
  if (!made.error().Is(ErrPermission)) {
    Logf("Error creating directory: {}\n", made.error().Message());
    return made;
  }
  Logf("Permission denied for mkdir. Attempting to create directory with elevated privileges...");
  // The report goes to the current folder if that is known, otherwise to the temporary one.
  std::string log_dir = CurrentDir().value_or(SystemTempDir());
  auto log_path = NewReportFile(log_dir);
  // The creation's own report needs a writable place; fall back to the temporary folder.
  if (!log_path && log_dir != SystemTempDir()) {
    log_dir = SystemTempDir();
    // The folder and the file change together, because MkdirStep is given both and the file has to
    // lie in that folder.
    log_path = NewReportFile(log_dir);
  }
  if (!log_path) {
    Logf("Failed to create directory elevated: {}\n", log_path.error().Message());
    return Fail(log_path.error());
  }
  auto step = MkdirStep(path, *log_path, log_dir);
  if (!step) {
    Logf("Failed to create directory elevated: {}\n", step.error().Message());
    return Fail(step.error());
  }
  auto s = runElevatedCommand(*step);
  if (!s) {
    Logf("Failed to create directory elevated: {}\n", s.error().Message());
    return s;
  }
  Logf("Elevated directory creation successful (check {} for details).\n", *log_path);
  return {};
}

// Grants the rights to all principals in one command, and falls back to one command for each if
// that fails. An empty result means that everything was granted, on either way. If the joint
// command fails for two principals and then only the second fails alone, the first keeps its grant
// and the result holds one error.
std::vector<Error> Installer::SetInstallerDirectoryPerms(const std::string& path) {
  const FolderGrant grant = InstallFolderGrant();
  Logf("Setting many {} permissions for {} on directory (elevated): {}\n", grant.rights, V(grant.principals), path);
  auto step = GrantStep(path, grant.rights, grant.principals);
  Status many = step ? runElevatedCommand(*step) : Status(Fail(step.error()));
  if (many) return {};
  Logf("Failed to set many permissions (elevated): {}\n", many.error().Message());
  // A declined prompt ends the matter here, before the loop would go through the principals one by
  // one.
  if (elevationDeclined_) return {many.error()};
  Logf("SetInstallerDirectoryPerms: Failed to set many permissions, trying individually (elevated): {}\n",
       many.error().Message());
  std::vector<Error> failures;
  for (const auto& p : grant.principals) {
    Logf("Setting {} permissions for {} on directory (elevated): {}\n", grant.rights, p, path);
    auto one_step = GrantStep(path, grant.rights, {p});
    // If the user declines during the loop, the remaining rounds show no prompt:
    // runElevatedCommand returns the remembered answer, and each adds it to the failures.
    Status one = one_step ? runElevatedCommand(*one_step) : Status(Fail(one_step.error()));
    if (!one) {
      Logf("Failed to set permissions (elevated): {}\n", one.error().Message());
      Logf("SetInstallerDirectoryPerms: Failed to set permissions (elevated): {}\n", one.error().Message());
      failures.push_back(one.error());
    }
  }
  return failures;
}

// Every elevated step of this class passes through here, which is what makes one refusal hold for
// all later ones. A step without an exit code and a step that ended with a code other than 0 both
// fail, but only the former can count as declined.
Status Installer::runElevatedCommand(const ElevatedStep& step) {
  // One prompt declined is the user's answer for the whole run.
  if (elevationDeclined_) {
    Logf("Not asking for administrator rights again: {}\n", elevationDeclined_->Message());
    return Fail(*elevationDeclined_);
  }
  Logf("Running elevated command: {}\n", DescribeStep(step));
  auto code = RunElevatedStep(step, env_.elevator);
  if (!code) {
    const Error err = Errorf("ShellExecuteExW failed: {}", code.error());
    // The test looks at the original error, while the wrapped one is kept, so later refusals
    // repeat the message returned now.
    if (IsDismissedPrompt(code.error())) elevationDeclined_ = err;
    return Fail(err);
  }
  if (*code == 0) return {};
  // An exit code of 1 gets a message that tells the user what to do. It is not remembered as a
  // refusal, so a later step may prompt again.
  if (*code == 1) {
    Logf("Elevated process exited with code 1, UAC likely didn't auth as Administrator: <nil>");
    return Fail(
        "Failed to run as Administrator, ensure you authenticate as Administrator in the UAC prompt and try again.");
  }
  Logf("Elevated process exited with code {}: <nil>", *code);
  return Fail(fmt::format("exit code {}", *code));
}

}  // namespace orv::installer
