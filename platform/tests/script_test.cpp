// The script front end: whole runs of a panel program driven by an action script, judged by the
// program's exit code and its one-line report.
#include <gtest/gtest.h>
#include <unistd.h>

#include "ce/ce.h"
#include "ce_testing.h"
#include "panel/processes.h"

namespace {

struct Outcome {
  int code;
  std::string err;
};

class ScriptTest : public ::testing::Test {
 protected:


  // Blocks until the program exits; StartScript and Finish are separate so a test can act on the
  // panel while the script is still running.
  Outcome RunScript(const std::string& script) {
    int pid = StartScript(script);
    return Finish(pid);
  }
  // The program runs as a panel process, so that the panel can end it.
  int StartScript(const std::string& script) {
    // The script lives under the temporary panel's root, which is why reports name it with paths
    // ending in "run.script".
    std::string file = panel_.root() + "/run.script";
    ce::testing::WriteHostFile(file, script);
    // stderr goes to Err() and stdout is discarded, so the report read back holds only what the
    // program writes to stderr; exec makes the shell become the program, so the returned process
    // is the program itself.
    std::string command = "PANEL_UI=script:" + file + " PANEL_IMAGE='\\MMCMemory\\dialog_app.exe' exec " +
                          ce::testing::ProgramPath("platform_dialog_app") + " 2>" + Err() + " </dev/null >/dev/null";
    return ce::testing::StartProgram(panel_.root(), {"/bin/sh", "-c", command});
  }
  Outcome Finish(int pid) {
    // Needs a pid from StartScript; the report file is read only after the wait, so it holds
    // everything the program wrote.
    int code = ce::testing::WaitProgram(pid);
    return {code, ce::testing::ReadHostFile(Err())};
  }
  std::string Err() { return panel_.root() + "/err.txt"; }

  ce::testing::TempPanel panel_;
};

TEST_F(ScriptTest, MatchingScriptExitsZero) {
  auto r = RunScript(R"(# a whole run
click 1002
wait-text 1012 "Backup completed." 10
check 1022 on
expect-checked 1022 on
check 1004 mixed
click 1023
choose \MMCMemory\a
expect-text 1012 "\MMCMemory\a.vrp"
click 1003
expect-box "Backup error."
expect-text 1012 "Backup error."
cancel
answer Cancel
expect-shown 1002 yes
close
expect-box "progress.\nAre you sure" 5
)");
  // Exit code 0 with empty stderr means every step matched; on failure the stderr text shows which
  // step did not.
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

TEST_F(ScriptTest, StepThatDoesNotMatchStopsTheProgram) {
  struct Case {
    const char* script;
    const char* report;  // what stderr says
  };
  // Reports are matched as substrings, so most keep only the part from the line number on and skip
  // the script path.
  const Case cases[] = {
      {"click 1002\nclick 9999\n", "run.script:2: click 9999: no control 9999 in \"Backup Restore\""},
      {"click 1003\nexpect-box \"Backup completed.\"\n",
       ":2: expect-box \"Backup completed.\": the message box shows \"Backup error.\""},
      {"click 1003\nanswer Yes\n", ":2: answer Yes: the message box \"Backup error.\" has no button Yes (it has OK)"},
      {"click 1003\nclick 1002\n", ":2: click 1002: a message box came instead: \"Error\": \"Backup error.\""},
      {"wait-text 1012 \"Never\" 0.3\n", ":1: wait-text 1012 \"Never\" 0.3: control 1012 still shows \"\" after 0.3 s"},
      {"answer OK 0.2\n", ":1: answer OK 0.2: no message box came within 0.2 s"},
      {"check 1022 mixed\n", ":1: check 1022 mixed: check box 1022 has no mixed state"},
      {"click 1023\nchoose \\Nowhere\\a.vrp\n", "refuses it: the folder \"\\Nowhere\" does not exist"},
      {"cancel\nanswer OK\nclick 1002\n", ":3: click 1002: the program ended before this step"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto r = RunScript(c.script);
    // Exit code 3 marks a step that did not match; counting newlines checks that the report is
    // exactly one line.
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find(c.report), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// A script written without reading the program's source starts by listing what the window shows.
TEST_F(ScriptTest, ListControlsShowsIdsKindsTextsAndStates) {
  // quit ends the run after the listing so the exit code stays 0; the listing itself goes to
  // stderr, where its lines are searched.
  auto r = RunScript("check 1004 mixed\nlist-controls\nquit\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("run.script:2: controls of \"Backup Restore\"\n"), std::string::npos) << r.err;
  // Each expected line starts and ends with a newline, so it must match a whole line: indented id,
  // kind padded to a column, quoted text, then any states.
  for (const char* line : {"\n  1002  button              \"Backup\"\n",
                           "\n  1022  check box           \"Custom registry keys\"  off\n",
                           "\n  1004  3-state check box   \"Operating system configuration\"  mixed, focused\n",
                           "\n  1012  static              \"\"\n"})
    EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
}

// A reboot or shutdown of the panel ends a scripted program with a line saying so and exit code 4.
TEST_F(ScriptTest, ProgramEndedByThePanelSaysSo) {
  for (auto ending : {ce::PanelEnding::Reboot, ce::PanelEnding::Shutdown}) {
    // Removing the marker first keeps a file left by the previous loop pass from counting as this
    // script having started.
    const std::string marked = panel_.HostPath(L"\\MMCMemory\\marked");
    ::unlink(marked.c_str());
    int pid = StartScript("click 1005\nwait 600\n");
    // Polls every 10 ms for at most 3000 tries, about 30 s, until the click has created the marker
    // file.
    for (int i = 0; i < 3000 && ::access(marked.c_str(), F_OK) != 0; ++i) usleep(10000);
    ASSERT_EQ(::access(marked.c_str(), F_OK), 0) << "the script did not start";
    // Exactly one panel process, this scripted program, is expected to be ended.
    EXPECT_EQ(ce::EndAllPanelProcesses(ending), 1);
    auto r = Finish(pid);
    EXPECT_EQ(r.code, 4) << r.err;
    // The whole stderr must be this one line, naming the full script path, the step in progress
    // and how the panel ended.
    EXPECT_EQ(r.err, ending == ce::PanelEnding::Reboot ? "script " + panel_.root() + "/run.script:2: wait 600: panel rebooted\n"
                                                       : "script " + panel_.root() + "/run.script:2: wait 600: ended by shutdown\n");
  }
}

TEST_F(ScriptTest, BadScriptStopsBeforeAnythingRuns) {
  struct Case {
    const char* script;
    const char* report;
  };
  const Case cases[] = {
      {"click 1002\nclack 1003\n", "run.script:2: clack 1003: unknown action \"clack\""},
      {"check 1022 maybe\n", ":1: check 1022 maybe: wrong arguments for check (check ID on|off|mixed)"},
      {"expect-box \"open\n", ":1: expect-box \"open: a quote is not closed"},
      {"answer Perhaps\n", "wrong arguments for answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto r = RunScript(c.script);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(c.report), std::string::npos) << r.err;
  }
  // Empties the report file left by the cases above.
  ce::testing::WriteHostFile(panel_.root() + "/err.txt", "");
  // A script path that does not exist also counts as a bad script; stderr is discarded, so only
  // the exit code is checked.
  int code = ce::testing::RunProgram(panel_.root(), {"/bin/sh", "-c", "PANEL_UI=script:/nonexistent/x exec " +
                                                                         ce::testing::ProgramPath("platform_dialog_app") +
                                                                         " 2>/dev/null"});
  EXPECT_EQ(code, 2);
}

}  // namespace
