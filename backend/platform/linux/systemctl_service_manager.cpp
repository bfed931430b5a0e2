#include "linux/systemctl_service_manager.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>
#include <utility>

#include <fmt/format.h>

extern char** environ;

namespace zelvane::platform {
namespace {

std::string ErrnoText(const char* action, int error) {
  return fmt::format("{}: {}", action, std::strerror(error));
}

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  int Get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::string Trim(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// "Key=Value" lines of systemctl show.
std::map<std::string, std::string> ParseProperties(const std::string& text) {
  std::map<std::string, std::string> properties;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) properties[line.substr(0, equals)] = Trim(line.substr(equals + 1));
  }
  return properties;
}

std::string UnitName(const std::string& name) { return name + ".service"; }

// Specifiers (%) are expanded in most unit settings, so free text doubles them.
std::string EscapeSpecifiers(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    if (c == '%') escaped += '%';
    if (c == '\n' || c == '\r') c = ' ';
    escaped += c;
  }
  return escaped;
}

}  // namespace

common::Result<std::string> QuoteExecWord(std::string_view word) {
  std::string quoted = "\"";
  for (char c : word) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return common::MakeError("control character in command line word");
    switch (c) {
      case '\\': quoted += "\\\\"; break;
      case '"': quoted += "\\\""; break;
      case '%': quoted += "%%"; break;
      case '$': quoted += "$$"; break;
      default: quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

common::Result<std::string> SystemdUnitText(const ServiceSpec& spec, int systemd_version) {
  if (spec.command_line.empty() || !std::filesystem::path(spec.command_line.front()).is_absolute()) {
    return common::MakeError("the service executable needs an absolute path");
  }
  std::string exec_start;
  for (const std::string& word : spec.command_line) {
    auto quoted = QuoteExecWord(word);
    if (!quoted) return quoted.GetError();
    exec_start += (exec_start.empty() ? "" : " ") + *quoted;
  }

  std::string text;
  text += "# " + EscapeSpecifiers(spec.description) + "\n";
  text += "[Unit]\n";
  text += "Description=" + EscapeSpecifiers(spec.display_name) + "\n";
  // Recovery: restart after the first and the second failure, then stay failed, counted over a day.
  // systemd counts starts rather than failures: the first start and two restarts fit in the burst,
  // a third failure within the interval is refused a restart.
  text += "StartLimitIntervalSec=86400\n";
  text += "StartLimitBurst=3\n";
  text += "\n[Service]\n";
  text += "Type=notify\n";
  text += "ExecStart=" + exec_start + "\n";
  text += "Restart=on-failure\n";
  text += "RestartSec=5\n";
  if (systemd_version >= 254) {
    // The delay grows from RestartSec to 10 s in one step: 5 s before the first restart, 10 s
    // before the second. Older systemd has a single delay for every restart.
    text += "RestartSteps=1\n";
    text += "RestartMaxDelaySec=10\n";
  }
  // The backend's own stop needs up to 30 s; after that the main process and the rest of the unit
  // are killed.
  text += "TimeoutStopSec=35\n";
  // Each listener of the local API keeps at most 256 connections of allowed callers and 32 of
  // each other user; the default soft limit of 1024 would leave little beyond two full
  // listeners, and a refusing listener must still have descriptors to accept and close with.
  text += "LimitNOFILE=8192\n";
  text += "KillMode=mixed\n";
  text += "SyslogIdentifier=" + spec.name + "\n";
  text += "\n[Install]\n";
  text += "WantedBy=multi-user.target\n";
  return text;
}

SystemctlServiceManager::SystemctlServiceManager() : SystemctlServiceManager(Paths{}) {}

SystemctlServiceManager::SystemctlServiceManager(Paths paths) : paths_(std::move(paths)) {
  if (paths_.systemctl.empty()) {
    std::error_code ignored;
    paths_.systemctl = std::filesystem::exists("/usr/bin/systemctl", ignored) ? "/usr/bin/systemctl" : "/bin/systemctl";
  }
  if (paths_.unit_directory.empty()) paths_.unit_directory = "/etc/systemd/system";
}

common::Result<SystemctlServiceManager::Output> SystemctlServiceManager::run(
    const std::vector<std::string>& args) const {
  std::array<int, 2> out_pipe{-1, -1};
  std::array<int, 2> err_pipe{-1, -1};
  if (::pipe2(out_pipe.data(), O_CLOEXEC) != 0) return common::MakeError(ErrnoText("pipe", errno));
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe.data(), O_CLOEXEC) != 0) return common::MakeError(ErrnoText("pipe", errno));
  Fd err_read(err_pipe[0]), err_write(err_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.Get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_write.Get(), STDERR_FILENO);
  // The child starts with no blocked signals and default handlers, whatever this process set up.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGTERM, SIGINT, SIGPIPE, SIGHUP}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string program = paths_.systemctl.string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return common::MakeError(ErrnoText(program.c_str(), spawned));
  out_write.Close();
  err_write.Close();

  Output output;
  std::array<pollfd, 2> fds{pollfd{out_read.Get(), POLLIN, 0}, pollfd{err_read.Get(), POLLIN, 0}};
  std::array<std::string*, 2> sinks{&output.out, &output.err};
  int open = 2;
  while (open > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      std::array<char, 4096> chunk;
      const ssize_t n = ::read(fds[i].fd, chunk.data(), chunk.size());
      if (n > 0) {
        sinks[i]->append(chunk.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return common::MakeError(ErrnoText("waitpid", errno));
  }
  output.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return output;
}

common::Result<std::string> SystemctlServiceManager::systemctl(const std::vector<std::string>& args) const {
  auto output = run(args);
  if (!output) return output.GetError();
  if (output->exit_code != 0) {
    std::string reason = Trim(output->err);
    if (const auto newline = reason.find('\n'); newline != std::string::npos) reason.resize(newline);
    if (reason.empty()) reason = fmt::format("exit status {}", output->exit_code);
    return common::MakeError(fmt::format("systemctl {}: {}", args.front(), reason));
  }
  return std::move(output->out);
}

common::Result<std::string> SystemctlServiceManager::show(const std::string& name, std::string_view properties) const {
  return systemctl({"show", "--property=" + std::string(properties), "--", UnitName(name)});
}

std::filesystem::path SystemctlServiceManager::unitFile(const std::string& name) const {
  return paths_.unit_directory / UnitName(name);
}

common::Error SystemctlServiceManager::Connect() {
  auto version = systemctl({"show", "--property=Version"});
  if (!version) return version.GetError();
  // "252.39-1~deb12u2" or "254"; the leading number is the release.
  const std::string text = ParseProperties(*version)["Version"];
  systemd_version_ = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    systemd_version_ = systemd_version_ * 10 + (c - '0');
  }
  return common::Error();
}

common::Result<bool> SystemctlServiceManager::Exists(const std::string& name) {
  std::error_code ec;
  if (std::filesystem::exists(unitFile(name), ec)) return true;
  auto properties = show(name, "LoadState");
  if (!properties) return properties.GetError();
  const std::string load_state = ParseProperties(*properties)["LoadState"];
  return !load_state.empty() && load_state != "not-found";
}

common::Error SystemctlServiceManager::Create(const ServiceSpec& spec) {
  auto text = SystemdUnitText(spec, systemd_version_);
  if (!text) return text.GetError();

  // Written beside the target and renamed over it, so systemd never reads half a unit.
  const std::filesystem::path target = unitFile(spec.name);
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << *text;
    file.close();
    if (!file) return common::MakeError("failed to write " + temporary.string());
  }
  std::error_code ec;
  std::filesystem::permissions(temporary, std::filesystem::perms(0644), ec);
  std::filesystem::rename(temporary, target, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    return common::MakeError("failed to write " + target.string() + ": " + ec.message());
  }

  common::Error error = systemctl({"daemon-reload"}).GetError();
  if (!error) error = systemctl({"enable", "--", UnitName(spec.name)}).GetError();
  if (error) {
    std::filesystem::remove(target, ec);
    (void)systemctl({"daemon-reload"});
  }
  return error;
}

common::Error SystemctlServiceManager::Delete(const std::string& name) {
  if (auto disabled = systemctl({"disable", "--", UnitName(name)}); !disabled) return disabled.GetError();
  std::error_code ec;
  std::filesystem::remove(unitFile(name), ec);
  if (ec) return common::MakeError("failed to remove " + unitFile(name).string() + ": " + ec.message());
  if (auto reloaded = systemctl({"daemon-reload"}); !reloaded) return reloaded.GetError();
  // Forgets a failed state left behind, which would otherwise keep the name listed.
  (void)systemctl({"reset-failed", "--", UnitName(name)});
  return common::Error();
}

common::Error SystemctlServiceManager::Start(const std::string& name) {
  // A manual start is always allowed, even after the restart limit was reached.
  (void)systemctl({"reset-failed", "--", UnitName(name)});
  return systemctl({"start", "--no-block", "--", UnitName(name)}).GetError();
}

common::Error SystemctlServiceManager::Stop(const std::string& name) {
  return systemctl({"stop", "--no-block", "--", UnitName(name)}).GetError();
}

common::Error SystemctlServiceManager::Kill(const std::string& name) {
  return systemctl({"kill", "--", UnitName(name)}).GetError();
}

common::Result<int> SystemctlServiceManager::QueryState(const std::string& name) {
  auto text = show(name, "ActiveState,SubState,LoadState");
  if (!text) return text.GetError();
  auto properties = ParseProperties(*text);
  if (properties["LoadState"].empty() || properties["LoadState"] == "not-found") {
    return common::MakeError("unit " + UnitName(name) + " is not loaded");
  }
  const std::string& active = properties["ActiveState"];
  if (active == "active" || active == "reloading") return static_cast<int>(kServiceRunning);
  if (active == "activating") return static_cast<int>(kServiceStarting);
  if (active == "deactivating") return static_cast<int>(kServiceStopping);
  if (active == "inactive" || active == "failed") return static_cast<int>(kServiceStopped);
  return 0;
}

}  // namespace zelvane::platform
