// vpc running on a bench while the test acts: its standard input a pipe
// that the test holds open, so that the run waits at a question until the
// test answers, signals it, or changes the diskette under it.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "scenario/harness.h"

namespace scenario {

class LiveRun {
 public:
  LiveRun(const Bench& bench, const std::vector<std::string>& vpc_options,
          const std::vector<std::string>& args)
      : out_(bench.root() / "live.out"), err_(bench.root() / "live.err") {
    int in[2];
    if (::pipe(in) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> options = {"--board", bench.board_dir().string()};
    options.insert(options.end(), vpc_options.begin(), vpc_options.end());
    command_ = MakeVpcCommand(bench.dos_dir(), options, "ROMSMITH.EXE", args);
    std::vector<std::string> argv = command_->argv;
    pid_ = ::fork();
    if (pid_ == 0) {
      const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0 || ::chdir(bench.dos_dir().c_str()) != 0) ::_exit(127);
      ::dup2(in[0], 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::close(in[1]);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::alarm(120);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    stdin_ = in[1];
  }
  ~LiveRun() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  LiveRun(const LiveRun&) = delete;
  LiveRun& operator=(const LiveRun&) = delete;

  // Waits until standard output shows `text`; false after 60 s.
  bool WaitFor(const std::string& text) {
    for (int i = 0; i < 6000; ++i) {
      if (out().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Types `text` on the run's standard input.
  void Answer(const std::string& text) {
    if (::write(stdin_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      throw std::runtime_error("write");
  }
  // The end of standard input, as when the operator's input runs out.
  void CloseInput() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }
  // The exit status once the run ends (128 + signal when a signal ended it).
  int Wait() {
    int ws = 0;
    ::waitpid(pid_, &ws, 0);
    status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return status_;
  }
  int SignalAndWait(int signal) {
    ::kill(pid_, signal);
    return Wait();
  }
  std::string out() const { return Slurp(out_); }
  std::string err() const { return Slurp(err_); }

 private:
  static std::string Slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path out_, err_;
  std::unique_ptr<VpcCommand> command_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int status_ = -1;
};

}  // namespace scenario
