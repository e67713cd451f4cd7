// The places, names and boot entries of a panel, as every rule of a restore judges them: what the
// registry can hold, which boot entries a component owns and how the boot reads them, where the
// system and the manager live on both platforms, which folders and programs another component has
// on this panel, and which first segments of a path are volumes. The restore plan, the components
// and the checks ask this one table; nothing else keeps a list of its own.
//
// The emulated boot reads HKLM "init" in its own code, as the device does: this is the system's
// reading of the same entries, kept to the boot's (any letter case, exactly two digits).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace repository {

// ---- names as the registry holds them --------------------------------------------------------------

constexpr std::size_t kMaxKeyNameLength = 255;
constexpr std::size_t kMaxValueNameLength = 16383;

// Why the registry cannot hold the key name (one name between backslashes) as it stands, or would
// read another: empty, longer than it keeps, or holding a NUL or another control character. Empty
// when it holds it.
std::wstring KeyNameProblem(std::wstring_view name);
// The same for a value name (the empty name is the key's default value).
std::wstring ValueNameProblem(std::wstring_view name);
// A text that the registry keeps whole but every reader (the boot, the web server, the runtimes)
// ends at its first NUL: judged whole it would be judged as another text. Empty when it has none.
// (Line breaks and other control characters are the text's own: the system backs them up.)
std::wstring TextProblem(std::wstring_view text);

// ---- boot entries ------------------------------------------------------------------------------

// HKLM "init": "Launch" and two digits starts a program, "Depend" and the same digits lists the
// entries it waits for.
constexpr const wchar_t* kBootEntriesKey = L"init";
constexpr const wchar_t* kBootEntriesKeyPath = L"HKEY_LOCAL_MACHINE\\init";
// The resident helper's entry: it resumes a cut restore, so no repository but the manager's own
// component sets it.
constexpr int kManagerBootEntry = 61;
// The boot reads the names in its key into a buffer of 256 characters and stops at the first name
// that does not fit: every entry after it is never started.
constexpr std::size_t kBootEntryNameLimit = 255;

enum class BootValue { kLaunch, kDepend };
struct BootEntryName {
  BootValue value;
  int number;
};
// The entry a value name is, as the boot reads it: "Launch" or "Depend" in any letter case and
// exactly two decimal digits; none otherwise.
std::optional<BootEntryName> ParseBootEntryName(std::wstring_view name);
// "Launch07", "Depend96".
std::wstring BootEntryValueName(BootValue value, int number);
// The program a command starts: the text in double quotes when it begins with one, else the text.
std::wstring ProgramOfCommand(const std::wstring& command);

// ---- the system's places -----------------------------------------------------------------------

constexpr const wchar_t* kSystemFolder = L"\\Windows";
constexpr const wchar_t* kRegistryStore = L"\\RegPart";
// The boot copies the files directly in it (not its sub-folders) into the system folder.
constexpr const wchar_t* kBootCopyFolder = L"\\MMCMemory\\CopyToWindows";

// The system's place a path lies in ("the registry store", "the system folder", "the folder the boot
// copies into \Windows" for a file directly in that folder); empty for any other path.
std::wstring SystemPlaceOf(const std::wstring& path);
// A file directly in the folder the boot copies into the system folder.
bool IsCopiedAtBoot(const std::wstring& path);

// ---- volumes -----------------------------------------------------------------------------------

// A first segment shaped like the name of a volume of the system's panels ("MMCMemory",
// "NANDFlash", "SDMemory", "Hard Disk", "USB Disk", each maybe numbered: "Hard Disk2"), any case.
bool IsVolumeName(std::wstring_view segment);
// The volume a panel path is written to: its first segment when the panel has it as a volume or
// it is shaped like one (a volume the panel lacks is then "not available", never a new folder);
// "\" for a folder of the root file system.
std::wstring VolumeOf(const std::wstring& path);

// ---- what the components have on a panel -------------------------------------------------------

// What a component has on this panel: the folders its installed programs occupy, the file names of
// the programs it and its boot entries start (in any of its folders), the boot entries it owns.
struct ComponentPlaces {
  std::vector<std::wstring> folders;
  std::vector<std::wstring> programNames;
  std::vector<int> bootEntries;
};
using ComponentPlacesFinder = std::function<ComponentPlaces()>;

// The component's places, found when asked (a finder that throws has nothing on the panel).
// `manager`: the manager's own: no other component writes in its folders, not even an added file.
// Registering a component again replaces its finder.
void RegisterComponentPlaces(const std::wstring& component, ComponentPlacesFinder finder, bool manager = false);
// The file names (directly in the folder the boot copies into \Windows) the component may write
// there.
void AllowInBootCopyFolder(const std::wstring& component, std::function<bool(const std::wstring& name)> allowed);
bool MayWriteInBootCopyFolder(const std::wstring& component, const std::wstring& name);

// The manager's folders of both platforms' layouts and the older one, as its finder registers them.
std::vector<std::wstring> ManagerFolders();

// Why nothing may point at the path (a served folder, a value naming a place): the system's place or
// the manager's folder it names, or empty. `withContents`: what is below the path is exposed as well,
// so a folder holding such a place counts too. A path that is not plain counts.
std::wstring ProtectedPlaceNamed(const std::wstring& path, bool withContents);

// The panel's places at one moment, as a restore plan takes them once, with what the restore's own
// components claim added.
class PanelPlaces {
 public:
  struct Folder {
    std::wstring path;
    std::wstring owner;
    bool manager = false;
  };
  struct Program {
    std::wstring path;
    std::wstring owner;
  };

  // Every registered component's folders, programs and boot entries on this panel now; the
  // programs also count those the panel's boot entries of each owner name.
  static PanelPlaces Find();

  const std::vector<Folder>& Folders() const { return folders_; }
  const std::vector<Program>& Programs() const { return programs_; }
  // The component owning the boot number; empty when the number is free (the technician's).
  std::wstring BootEntryOwner(int number) const;
  // The program of a component at exactly this path; none when no component's program lies there.
  const Program* ProgramAt(const std::wstring& path) const;
  // A component of the restore makes the folder its own: its programs will lie there.
  void AddClaimedFolder(const std::wstring& folder, const std::wstring& owner);

  // For tests: a table built by hand.
  void AddFolder(Folder folder) { folders_.push_back(std::move(folder)); }
  void AddProgram(Program program) { programs_.push_back(std::move(program)); }
  void SetBootEntryOwner(int number, const std::wstring& owner) { bootOwners_[number] = owner; }
  void SetProgramNames(const std::wstring& owner, std::vector<std::wstring> names) { names_[owner] = std::move(names); }

 private:
  std::vector<Folder> folders_;
  std::vector<Program> programs_;
  std::map<int, std::wstring> bootOwners_;
  std::map<std::wstring, std::vector<std::wstring>> names_;
};

}  // namespace repository
