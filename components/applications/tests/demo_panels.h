// The demo panels of the application components' end-to-end tests: panels made by the panel tool in
// one temporary folder, sharing one SD card ("\SDMemory"), driven through the built manager's script
// front end and looked at from outside (the registry, the process list, the files and logs).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include "ce_testing.h"

inline std::string Shell(const std::string& command, int* status = nullptr) {
  return ce::testing::RunHostCommand(command + " 2>&1", status);
}

inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline bool WaitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 600; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

inline const char* const kRebootQuestion =
    "The restore procedure needs to reboot in order to apply the registry settings.\\n\\nDo you want to reboot now?";

class DemoPanels : public ::testing::Test {
 protected:
  // The suite's folder, "/tmp/<prefix>-XXXXXX", with the card's folder in it.
  static void MakeDir(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    tool_ = ce::testing::ProgramPath("panel");
    panels_.clear();
    Shell("mkdir -p " + dir_ + "/sd");
  }
  // A panel of the kind ("--demo", "--vestrum" …) with the card attached.
  static void CreatePanel(const std::string& name, const std::string& kind) {
    panels_.push_back(name);
    int status = 0;
    std::string out = Shell(tool_ + " create " + Panel(name) + " " + kind, &status);
    ASSERT_EQ(status, 0) << out;
    out = Shell(tool_ + " attach " + Panel(name) + " SDMemory " + dir_ + "/sd", &status);
    ASSERT_EQ(status, 0) << out;
  }
  // Shuts every panel made down and removes the folder.
  static void RemoveAll() {
    for (const std::string& panel : panels_)
      if (::access(Panel(panel).c_str(), F_OK) == 0) Shell(tool_ + " shutdown " + Panel(panel));
    panels_.clear();
    Shell("rm -rf " + dir_);
  }
  // A features backup of the panel into "\SDMemory\features.vrp"; `checks` are script lines run on
  // the backup page before it starts.
  static void BackupFeatures(const std::string& panel, const std::string& checks) {
    std::string out;
    ASSERT_EQ(Run(panel,
                  "click 1002\n" + checks +
                      "click 1\n"
                      "choose \\SDMemory\\features.vrp\n"
                      "wait-text 1012 \"Backup completed.\" 120\n",
                  out),
              0)
        << out;
  }

  // "\SDMemory\crafted.vrp": the features backup with its index.xml edited by the sed expression.
  // The edited index, empty when the repository could not be written.
  static std::string CraftFromFeatures(const std::string& sedExpression) {
    const std::string work = dir_ + "/crafted";
    Shell("rm -rf " + work + " && mkdir -p " + work + " && cp " + dir_ + "/sd/features.vrp " + dir_ +
          "/sd/crafted.vrp && unzip -p " + dir_ + "/sd/features.vrp index.xml > " + work + "/index.xml");
    Shell("sed -i '" + sedExpression + "' " + work + "/index.xml");
    int status = 0;
    const std::string out = Shell("cd " + work + " && zip -q " + dir_ + "/sd/crafted.vrp index.xml", &status);
    EXPECT_EQ(status, 0) << out;
    return status == 0 ? ce::testing::ReadHostFile(work + "/index.xml") : std::string();
  }
  // The manager refuses to load "\SDMemory\crafted.vrp" on the panel, whose files and registry stay
  // as they were.
  static void ExpectCraftedRefused(const std::string& panel) {
    const std::string files = Files(panel);
    const std::string registry = Export(panel);
    std::string out;
    EXPECT_EQ(Run(panel,
                  "click 1003\n"
                  "choose \\SDMemory\\crafted.vrp\n"
                  "expect-box \"Invalid VRP file given\" OK 60\n"
                  "wait-text 1012 \"Load error.\" 30\n",
                  out),
              0)
        << out;
    EXPECT_EQ(Files(panel), files);
    EXPECT_EQ(Export(panel), registry);
  }

  static std::string Panel(const std::string& name) { return dir_ + "/" + name; }
  // Runs the manager on the panel with the script as its front end; the exit status.
  static int Run(const std::string& panel, const std::string& script, std::string& out) {
    const std::string file = dir_ + "/script.txt";
    ce::testing::WriteHostFile(file, script);
    int status = 0;
    out = Shell("PANEL_UI=script:" + file + " timeout 300 " + tool_ + " run " + Panel(panel) +
                    " '\\MMCMemory\\Vestrum\\Vestrum.exe'",
                &status);
    return status;
  }
  // `panel <command> <panel> [rest]`.
  static std::string Tool(const std::string& command, const std::string& panel, const std::string& rest = "") {
    return Shell(tool_ + " " + command + " " + Panel(panel) + (rest.empty() ? "" : " " + rest));
  }
  static std::string Export(const std::string& panel, const std::string& key = "") {
    return Tool("reg", panel, key.empty() ? "export" : "export '" + key + "'");
  }
  static std::string Ps(const std::string& panel) { return Tool("ps", panel); }
  static void Boot(const std::string& panel) {
    int status = 0;
    const std::string out = Shell(tool_ + " boot " + Panel(panel), &status);
    ASSERT_EQ(status, 0) << out;
  }
  // The checksum of a file below the panel's fs/.
  static std::string Sum(const std::string& panel, const std::string& path) {
    return Shell("cd " + Panel(panel) + "/fs && md5sum '" + path + "' | cut -d' ' -f1");
  }
  static bool Exists(const std::string& panel, const std::string& path) {
    int status = 0;
    Shell("test -e '" + Panel(panel) + "/fs/" + path + "'", &status);
    return status == 0;
  }
  // Every file of the panel with its checksum but the manager's own folder (its log and config.xml)
  // and the registry store.
  static std::string Files(const std::string& panel) {
    return Shell("cd " + Panel(panel) + "/fs && find . -type f ! -path './MMCMemory/Vestrum/*' ! -path './RegPart/*'" +
                 " -print0 | sort -z | xargs -0 -r md5sum");
  }
  // The manager's logs of the base name ("vestrum_log", "helper_log").
  static std::string Log(const std::string& panel, const std::string& base) {
    return Shell("cat " + Panel(panel) + "/fs/MMCMemory/Vestrum/" + base + "*.txt");
  }

  static inline std::string dir_;
  static inline std::string tool_;
  static inline std::vector<std::string> panels_;
};
