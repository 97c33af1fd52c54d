// Output names that would write over an input, or over another output: a
// usage error that names both, found before anything is read or written,
// however the name is spelled or linked. Names beside the inputs are fine.
#include <gtest/gtest.h>

#include <unistd.h>

#include "ChartTestSupport.h"

namespace {

// root/in: the CSV directory (SMTP, submission, POP and the SMTP backup;
// no MAIL OUT file), root/in/sub, root/out with links into root/in.
struct Tree {
  ScratchDir root;
  std::string rootName;  // the last name of root's path
  Tree() {
    const std::string in = root / "in";
    EXPECT_EQ(mkdir(in.c_str(), 0755), 0);
    EXPECT_EQ(mkdir((in + "/sub").c_str(), 0755), 0);
    EXPECT_EQ(mkdir((root / "out").c_str(), 0755), 0);
    WriteCsv(in, kSmtp, {"100,1,10,+1", "110,1,,-1"});
    WriteCsv(in, kMsa, {"105,1,20,+1", "125,1,,-1"});
    WriteCsv(in, kPop, {"90,1,5,+1", "95,1,,-1"});
    WriteFile(in + "/LOGS.BAK", CsvText(kSmtp, {"50,1,10,+1"}));
    EXPECT_EQ(link((in + "/LOGS.CSV").c_str(), (root / "out/hard").c_str()), 0);
    EXPECT_EQ(symlink("../in/LOGP.CSV", (root / "out/soft").c_str()), 0);
    EXPECT_EQ(symlink("soft", (root / "out/chain").c_str()), 0);
    EXPECT_EQ(symlink("../in/LOGO.CSV", (root / "out/dangling").c_str()), 0);
    rootName = root.path.substr(root.path.rfind('/') + 1);
  }
};

// Runs the chart in root through the shell, so that a row can also send
// standard output somewhere.
RunResult RunIn(const Tree& tree, const std::vector<std::string>& args, const std::string& redirect) {
  std::string command = std::string("exec '") + MAXUSERS_CHART_BINARY + "'";
  for (const std::string& arg : args) command += " '" + arg + "'";
  return RunProgram("/bin/sh", {"-c", command + redirect}, tree.root.path);
}

TEST(OutputNames, AnOutputOnAnInputOrAnotherOutputIsAUsageError) {
  Tree tree;
  const std::string viaParent = "../" + tree.rootName + "/in/LOGS.CSV";
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string redirect = "";
  };
  const Case cases[] = {
      {{"--html", "in/LOGS.CSV", "in"}, "--html in/LOGS.CSV would overwrite the input in/LOGS.CSV"},
      {{"--metrics", "./in/LOGM.CSV", "in"},
       "--metrics ./in/LOGM.CSV would overwrite the input in/LOGM.CSV"},
      {{"--html", "in/sub/../LOGP.CSV", "in"},
       "--html in/sub/../LOGP.CSV would overwrite the input in/LOGP.CSV"},
      {{"--html", viaParent, "in"}, "--html " + viaParent + " would overwrite the input in/LOGS.CSV"},
      {{"--html", "in/LOGS.CSV", "./in/"}, "--html in/LOGS.CSV would overwrite the input ./in/LOGS.CSV"},
      {{"--html", "out/hard", "in"}, "--html out/hard would overwrite the input in/LOGS.CSV"},
      {{"--metrics", "out/soft", "in"}, "--metrics out/soft would overwrite the input in/LOGP.CSV"},
      {{"--metrics", "out/chain", "in"}, "--metrics out/chain would overwrite the input in/LOGP.CSV"},
      // Names of the directory that hold no file yet: the next run of
      // maxusers writes them.
      {{"--html", "in/LOGO.CSV", "in"}, "--html in/LOGO.CSV would overwrite the input in/LOGO.CSV"},
      {{"--html", "out/dangling", "in"}, "--html out/dangling would overwrite the input in/LOGO.CSV"},
      {{"--metrics", "in/LOGS.BAK", "in"}, "--metrics in/LOGS.BAK would overwrite the input in/LOGS.BAK"},
      {{"--metrics", "in/LOGM.BAK", "in"}, "--metrics in/LOGM.BAK would overwrite the input in/LOGM.BAK"},
      {{"--html", "out/page.html", "--metrics", "out/page.html", "in"},
       "--html out/page.html and --metrics out/page.html name the same file"},
      {{"--html", "out/page.html", "--metrics", "out/../out/./page.html", "in"},
       "--html out/page.html and --metrics out/../out/./page.html name the same file"},
      {{"--html", "-", "--metrics", "-", "in"}, "--html - and --metrics - name the same file"},
      {{"--html", "-", "--metrics", "/dev/stdout", "in"},
       "--html - and --metrics /dev/stdout name the same file"},
      {{"in"}, "standard output would overwrite the input in/LOGS.CSV", " >> in/LOGS.CSV"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += "[" + a + "]";
    SCOPED_TRACE(shown + c.redirect);
    const auto before = Checksums(tree.root.path);
    const RunResult run = RunIn(tree, c.args, c.redirect);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "maxusers-chart: " + c.message +
                           "\nTry 'maxusers-chart --help' for more information.\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Checksums(tree.root.path), before);
  }
}

TEST(OutputNames, NamesBesideTheInputsAreOutputs) {
  Tree tree;
  ASSERT_EQ(symlink("../out/new.prom", (tree.root / "in/link.prom").c_str()), 0);
  struct Case {
    std::vector<std::string> args;
    const char* written;  // below root
  };
  const Case cases[] = {
      {{"--html", "in/page.html", "in"}, "in/page.html"},
      {{"--html", "in/LOGS.CSV.html", "in"}, "in/LOGS.CSV.html"},
      {{"--metrics", "in/link.prom", "in"}, "out/new.prom"},
      {{"--html", "out/page.html", "--metrics", "out/page.prom", "in"}, "out/page.prom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    const RunResult run = RunIn(tree, c.args, "");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(FileExists(tree.root / c.written));
  }
}

}  // namespace
