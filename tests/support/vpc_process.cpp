/*
 * Runs a program in a forked child and collects its output and exit status. Standard input, output
 * and error are files in a private temporary folder, so a child that prints a lot cannot block on
 * a full pipe. The parent waits for the child, reads the files and then removes the folder.
 */
#include "support/vpc_process.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace test {

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd, const std::string& stdin_text,
                         const ProcessOptions& options) {
  char pattern[] = "/tmp/romsmith-proc-XXXXXX";
  // mkdtemp writes the final name into `pattern`, which must therefore be a writable array.
  const std::string io = mkdtemp(pattern);
  const std::string in_path = io + "/in", out_path = io + "/out", err_path = io + "/err";
  std::ofstream(in_path, std::ios::binary) << stdin_text;

  std::vector<std::string> argv_storage = {program};
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  ProcessResult result;
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(in_path.c_str(), O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // _exit keeps the child from running the test process's exit handlers or flushing its copied
    // buffers.
    if (in < 0 || out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Groups go before the user id, because giving up root first would forbid changing them. The
    // files are already open by now.
    if (options.unprivileged && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(kUnprivilegedId) != 0 ||
         setuid(kUnprivilegedId) != 0))
      _exit(126);
    // The alarm survives execv; a hung program ends with status 128 + 14 = 142.
    alarm(120);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = Slurp(out_path);
  result.err = Slurp(err_path);
  std::filesystem::remove_all(io);
  return result;
}

}  // namespace test
