/*
 * Runs the program through a shell that sends its two outputs to files in a temporary folder,
 * which are read back after the wait and removed on return.
 */
#include "testsupport/program_output.h"

#include "testsupport/child_process.h"
#include "testsupport/file_text.h"
#include "testsupport/temp_dir.h"

namespace zvtest {

ProgramOutput RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         std::chrono::milliseconds bound) {
  TempDir folder("output");
  const std::string out = folder / "out";
  const std::string err = folder / "err";
  // The shell only redirects: every word reaches the program as it is.
  std::vector<std::string> words{"-c", "out=$1 err=$2; shift 2; exec \"$@\" >\"$out\" 2>\"$err\"", "sh", out, err,
                                 program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  // Because of the exec, the program takes over the shell's process: the exit code is its own, and
  // a timeout kills it directly.
  ChildProcess child("/bin/sh", words);
  ProgramOutput result;
  if (!child.started()) return result;
  result.exitCode = child.Wait(bound);
  result.out = FileText(out);
  result.err = FileText(err);
  return result;
}

}  // namespace zvtest
