// The part of the panel that restoring one component may change: its area. A restore writes only
// inside the area its component declares. Before the first component of a restore is restored,
// the restore manager checks every component to be restored against its area (its .reg content,
// the entries it installs and where to, the space they need); while a component is restored, the
// registry and files resources refuse every write outside its area.
//
// How a component declares its area: override Component::DeclareArea. It is called before anything
// of the restore is written, with the stored component described, its parameters set, its element
// of index.xml current and its stored files readable; add everything its restore writes, and throw
// when the stored component cannot be restored here (the checks its restore makes before its first
// write), so that the refusal comes before any component has changed anything:
//
//   area.Key(L"HKEY_LOCAL_MACHINE\\Printers");                  // a key, its values, all below it
//   area.Value(L"HKEY_LOCAL_MACHINE\\Ident", L"Name");          // one value (and the keys to hold it)
//   area.Value(L"HKEY_LOCAL_MACHINE\\init", L"Launch##");       // "#" one digit, "?" any character,
//                                                                // "*" any run; "*" and "?" also in
//                                                                // key segments, and "**" for any
//                                                                // run of them ("Comm\\**\\TcpIp")
//   area.ValueBelow(L"HKEY_LOCAL_MACHINE\\Drivers", L"Type");   // in the key or any key below it
//   area.BootEntry(80, {L"\\MMCMemory\\MyRuntime\\My.exe"});     // "Launch80" naming that program, "Depend80"
//   area.ClaimFolder(L"\\MMCMemory\\MyRuntime");                // a folder and everything below it,
//                                                                // the component's own: it may
//                                                                // replace or empty it
//   area.Install(L"MyComponent\\WinCE-ARM", L"\\MMCMemory\\Tool");  // archive entries (one
//                                                                // entry or a folder of them) that
//                                                                // the restore extracts, and where to:
//                                                                // added to what the folder holds
//
// Key paths begin with the root's name, folder paths with a backslash; both compare without regard
// to case. A component that declares nothing may write nothing. Whatever a component declares, the
// restore manager judges its area against the panel's places (PanelPlaces.h, ProtectedPlaces.h):
// the panel's root, the registry store, the system folder and the files the boot copies into it,
// and the manager's own folders are refused to all; a claimed folder (ClaimFolder, an installation
// that clears its destination) is refused where another component's installed programs lie, and
// a whole volume to all but the clone's file system; what an installation adds is judged entry by
// entry, so it may go into a runtime's folder or a volume's root, but the programs of another
// component it would replace are kept aside. What a component writes itself, around the resources
// (deleting stale keys, moving a file into place), it keeps inside its area by its own care.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace OrvaUtils::Registry {
class RegistryTree;
}

namespace repository {

class ComponentArea {
 public:
  // How an installed entry reaches its destination.
  enum InstallFlags : unsigned {
    kAdds = 0,                  // files are added to the destination, replacing those of the same name
    kClearsDestination = 1,     // the destination folder is emptied first (apart from kept paths)
    kRequired = 2,              // the archive must hold the entry
    kBuiltBeside = 4,           // the folder is built beside the installed one and swapped in whole:
                                // the old one stays until then (kAdds: the new one starts as its copy)
  };

  struct Installation {
    std::wstring entry;        // full archive name of an entry or a folder of entries
    std::wstring destination;  // the panel file or folder it is extracted to
    unsigned flags = kAdds;
  };

  // clone: the area is declared for a clone restore (RestoreFromClone), not a features restore.
  explicit ComponentArea(bool clone = false) : clone_(clone) {}

  bool ForClone() const { return clone_; }

  // ---- declaring -----------------------------------------------------------------------------------
  ComponentArea& Key(const std::wstring& keyPath);
  ComponentArea& Value(const std::wstring& keyPattern, const std::wstring& namePattern);
  ComponentArea& ValueBelow(const std::wstring& keyPath, const std::wstring& namePattern);
  // Every key and value (the generic component's own .reg file is what it restores).
  ComponentArea& AnyKey();
  // A boot entry of the component: "LaunchNN" and "DependNN" of HKLM "init" (NN: the number in two
  // digits, kAnyBootEntry for every number). The stored Launch value must be text naming one of the
  // programs (name patterns as for values: "*\\My.exe" is My.exe in any folder); none given: any.
  // Whatever it declares, the stored entries of a number another component owns (and the manager's)
  // are kept aside, not written.
  static constexpr int kAnyBootEntry = -1;
  ComponentArea& BootEntry(int number, const std::vector<std::wstring>& programs);
  // The component carries other components' boot entries (the autorun configuration): a stored entry
  // of a number another component owns is written when it names one of that owner's programs where
  // the owner has it (installed, or installed by a component of the same restore).
  ComponentArea& CarriesOthersBootEntries();
  // Every stored Launch value names a program of an installed component where that component has
  // it (or where a component of the same restore installs it); an entry naming it elsewhere (a copy,
  // a runtime this panel lacks) is kept aside.
  ComponentArea& BootEntriesNameInstalledPrograms();
  // The folder becomes the component's own: its programs go there and it may replace or empty what
  // the folder holds. Never a folder another component's programs occupy, nor a whole volume.
  ComponentArea& ClaimFolder(const std::wstring& path);
  // The destination becomes part of the area as a folder (a file destination: that file alone). An
  // installation that clears its destination claims it; one that adds is judged entry by entry.
  ComponentArea& Install(const std::wstring& entry, const std::wstring& destination, unsigned flags = kAdds);
  // A path inside an installed folder that the restore leaves as it is: nothing is extracted into
  // it and a clearing leaves it alone.
  ComponentArea& Keep(const std::wstring& path);
  // One file of the system's own layout in the system folder "\Windows" (X86 panels keep the
  // runtimes' libraries and their start-up shortcut there). Its name is the program's own, never one
  // a repository gives: nothing else in the system folder is ever part of an area.
  ComponentArea& SystemFile(const std::wstring& path);
  // The clone's file system: the volumes whole, with the programs installed in them.
  ComponentArea& WholeVolumes();

  // ---- checking ------------------------------------------------------------------------------------
  // The first key or value of the tree that lies outside the area, as the key's path, or the key's
  // path and the value's name in double quotes; none when the whole tree lies inside. Values
  // directly under a root are not looked at: they are never restored.
  std::optional<std::wstring> FindOutside(const OrvaUtils::Registry::RegistryTree& tree) const;
  bool CoversValue(const std::wstring& keyPath, const std::wstring& valueName) const;
  // A panel path lies inside one of the folders.
  bool CoversPath(const std::wstring& path) const;
  bool IsKept(const std::wstring& path) const;

  const std::vector<Installation>& Installations() const { return installations_; }
  const std::vector<std::wstring>& KeptPaths() const { return kept_; }
  const std::vector<std::wstring>& Folders() const { return folders_; }
  // The folders the component claims (ClaimFolder, a clearing installation, a system file): what
  // the restore may empty or replace as a whole.
  const std::vector<std::wstring>& ClaimedFolders() const { return claimed_; }
  bool IsClaimed(const std::wstring& path) const;
  const std::vector<std::wstring>& SystemFiles() const { return systemFiles_; }
  bool CoversWholeVolumes() const { return wholeVolumes_; }
  struct BootEntryRule {
    int number;
    std::vector<std::wstring> programs;
  };
  const std::vector<BootEntryRule>& BootEntries() const { return bootEntries_; }
  // The rule of the component's own for the number: one of that number, else one for any number.
  const BootEntryRule* BootEntryRuleFor(int number) const;
  bool CarriesOthersBootEntriesItself() const { return carriesOthers_; }
  bool NamesInstalledProgramsOnly() const { return installedProgramsOnly_; }

 private:
  struct ValueRule {
    std::vector<std::wstring> key;  // segments, root name first: name patterns or "**"
    std::wstring name;
  };
  enum class KeyMatch { kNone, kOnTheWay, kInside };
  // How a key (segments, root first) relates to the declared keys and values.
  KeyMatch MatchKey(const std::vector<std::wstring>& key) const;
  bool MatchValue(const std::vector<std::wstring>& key, const std::wstring& name) const;

  bool clone_;
  bool anyKey_ = false;
  bool wholeVolumes_ = false;
  bool carriesOthers_ = false;
  bool installedProgramsOnly_ = false;
  std::vector<BootEntryRule> bootEntries_;
  std::vector<std::vector<std::wstring>> keys_;  // each ends in "**": everything below it
  std::vector<ValueRule> values_;
  std::vector<std::wstring> folders_;
  std::vector<std::wstring> claimed_;
  std::vector<Installation> installations_;
  std::vector<std::wstring> kept_;
  std::vector<std::wstring> systemFiles_;
};

// True when the text matches the pattern without regard to case: "*" any run of characters, "?" any
// one character, "#" one decimal digit.
bool MatchesNamePattern(const std::wstring& pattern, const std::wstring& text);

// An absolute panel path without empty, "." or ".." segments (so no doubled or trailing separator)
// and without characters a panel file name cannot hold (":", "*", "?", '"', "<", ">", "|", "/",
// control characters).
bool IsPlainPanelPath(const std::wstring& path);

}  // namespace repository
