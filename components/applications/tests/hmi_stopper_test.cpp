// Stopping the HMI runtime over real panel processes (the stub runtime plays the programs) with the
// panel clock virtual: through its stop program, by termination when it has none, and by termination
// after the stop program's twelve polls when it ignores the request to close; a runtime that has no
// window yet is asked once it has one, and one that makes none is ended without those polls; then the auxiliary
// programs. Programs that merely contain a stopped name, and the manager's own, keep running. The
// stop program stays a moment after asking: it has ended too when the stop returns, since the restore
// replaces its file as well.
#include "applications/HmiRuntimeStopper.h"

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "panel/clock.h"
#include "panel/processes.h"

namespace {

using namespace repository;
using namespace apptest;

const std::wstring kFolder = L"\\MMCMemory\\CastrelHMI";

TEST(HmiRuntimeStopper, StopSequences) {
  struct Case {
    const char* what;
    bool runtimeRuns;
    bool stopProgram;
    bool ignoresClose;
    std::uint64_t graceMs;        // real time a wait is given before the virtual clock jumps
    ce::DWORD runtimeExit;        // 0: closed by the stop program, 999: terminated
    std::uint64_t minElapsedMs;   // virtual time the sequence took at least ...
    std::uint64_t maxElapsedMs;   // ... and at most
    const char* runtimeLog;       // what the runtime printed
    const char* windowAfterMs = nullptr;  // the runtime makes its window this late (host time)
  } cases[] = {
      {"stop program closes the runtime", true, true, false, 5000, 0, 0, 4999, "WM_CLOSE received"},
      {"no stop program: terminated", true, false, false, 5000, 999, 0, 4999, ""},
      {"runtime ignores close: terminated after 12 polls", true, true, true, 300, 999, 60000, 119999,
       "WM_CLOSE ignored"},
      {"runtime not running: only the auxiliary programs", false, true, false, 5, 0, 0, 999, ""},
      // Restarted a moment before by the restore's step before: the stop program could not reach it.
      {"runtime still without its window: asked once it has one", true, true, false, 5000, 0, 0, 9999,
       "WM_CLOSE received", "1000"},
      {"runtime that makes no window: terminated without the 12 polls", true, true, false, 300, 999, 5000, 9999, "",
       "600000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ce::PanelConfig config = HmiPanelConfig(c.ignoresClose);
    for (ce::ProgramConfig& program : config.programs) {
      if (program.image == L"Haltpanel.exe") program.args.insert(program.args.end(), {"--linger-ms", "500"});
      if (program.image == L"CastrelHMICE.exe" && c.windowAfterMs)
        program.args.insert(program.args.end(), {"--window-after-ms", c.windowAfterMs});
    }
    ce::testing::TempPanel panel(config);
    ce::VirtualClock& clock = panel.UseVirtualClock();
    clock.SetWaitGraceMs(c.graceMs);
    for (const wchar_t* program : {L"CastrelHMICE.exe", L"Ferrydock.exe", L"Tamberlo.exe", L"OldCastrelHMICE.exe",
                                   L"VestrumHelper.exe"})
      ASSERT_TRUE(Put(kFolder + L"\\" + program, "MZ"));
    if (c.stopProgram) {
      ASSERT_TRUE(Put(kFolder + L"\\Haltpanel.exe", "MZ"));
    }
    // Installed outside the default folder: found through its autorun entry.
    SetSz(kLm, L"init", L"Launch80", kFolder + L"\\CastrelHMICE.exe");

    std::unique_ptr<Started> runtime;
    if (c.runtimeRuns) runtime = Start(kFolder + L"\\CastrelHMICE.exe", c.windowAfterMs ? L"" : L"HmiRuntimeWnd");
    auto ferrydock = Start(kFolder + L"\\Ferrydock.exe", L"FerrydockWnd");
    auto tamberlo = Start(kFolder + L"\\Tamberlo.exe", L"TamberloWnd");
    auto old = Start(kFolder + L"\\OldCastrelHMICE.exe", L"OldCastrelHMICEWnd");
    auto helper = Start(kFolder + L"\\VestrumHelper.exe", L"VestrumHelperWnd");

    const auto brand = CreateHmiBrandInfo(2, kHmiBrandOrva);
    HmiRuntimeStopper stopper(*brand);
    const std::uint64_t before = clock.MonotonicMs();
    EXPECT_EQ(stopper.Stop(), c.runtimeRuns);
    const std::uint64_t elapsed = clock.MonotonicMs() - before;
    if (c.runtimeRuns) {
      EXPECT_EQ(runtime->ExitCode(), c.runtimeExit);
      EXPECT_GE(elapsed, c.minElapsedMs);
      EXPECT_LE(elapsed, c.maxElapsedMs);
      EXPECT_NE(StubLog(panel, "CastrelHMICE.exe").find(c.runtimeLog), std::string::npos)
          << StubLog(panel, "CastrelHMICE.exe");
    }
    EXPECT_FALSE(Runs(L"Haltpanel.exe"));
    EXPECT_EQ(ferrydock->ExitCode(), 999u);
    EXPECT_EQ(tamberlo->ExitCode(), 999u);
    EXPECT_EQ(old->ExitCode(0), ce::STILL_ACTIVE) << "not the runtime, though its name holds the runtime's";
    EXPECT_EQ(helper->ExitCode(0), ce::STILL_ACTIVE) << "the manager's own";

    // The runtime that ran comes back from the brand's default folder only.
    stopper.Restart();
    EXPECT_FALSE(Runs(L"CastrelHMICE.exe"));
    ASSERT_TRUE(Put(L"\\NANDFlash\\CastrelHMI\\CastrelHMICE.exe", "MZ"));
    stopper.Restart();
    if (c.runtimeRuns) {
      auto restarted = [] { return Runs(L"CastrelHMICE.exe"); };
      for (int i = 0; i < 1000 && !restarted(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_TRUE(restarted());
    } else {
      EXPECT_FALSE(Runs(L"CastrelHMICE.exe"));
    }
    ce::EndAllPanelProcesses();
  }
}

}  // namespace
