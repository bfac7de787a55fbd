#pragma once
// A stand-in HTTPS server for client tests: a Python script run as
//   python3 SCRIPT CERT KEY ARGS...
// that serves on 127.0.0.1 only with a throw-away certificate made here, and prints its port on
// its first output line (see loopback_https.py). Stopped when the object goes.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace cadentia::testing {

class LoopbackHttps {
 public:
  // Makes the certificate and key in `dir` and starts `script` with `args`.
  LoopbackHttps(const std::filesystem::path& dir, const std::filesystem::path& script, std::vector<std::string> args)
      : dir_(dir) {
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=localhost"
        " -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout '" + key().string() + "' -out '" +
        ca_bundle().string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "openssl could not make a certificate";
    args.insert(args.begin(), {"python3", script.string(), ca_bundle().string(), key().string()});
    start(args);
  }
  LoopbackHttps(const LoopbackHttps&) = delete;
  LoopbackHttps& operator=(const LoopbackHttps&) = delete;
  ~LoopbackHttps() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The certificate that vouches for the server.
  std::filesystem::path ca_bundle() const { return dir_ / "cert.pem"; }
  int port() const { return port_; }

 private:
  std::filesystem::path key() const { return dir_ / "key.pem"; }

  void start(std::vector<std::string>& args) {
    int out[2];
    if (::pipe(out) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    FILE* from_server = ::fdopen(out[0], "r");
    if (from_server == nullptr || std::fscanf(from_server, "%d", &port_) != 1) ADD_FAILURE() << "server did not start";
    if (from_server != nullptr) std::fclose(from_server);
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace cadentia::testing
