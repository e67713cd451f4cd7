// Writes a features repository of application components, run as a panel process by the tests
// (PANEL_ROOT names the panel):
//   vrp backup FILE ITEM...   ITEM = NAME[;PARAMETER=VALUE]...
// The manager's own component has no box on Vestrum's pages; this is how its repository is made
// from a prepared folder.
#include <cstdio>
#include <string>
#include <vector>

#include "OrvaUtils/Exception.h"
#include "OrvaUtils/StringUtils.h"
#include "applications/ApplicationComponents.h"
#include "repository/BackupManager.h"

namespace {

struct Request {
  std::wstring name;
  std::vector<std::pair<std::wstring, std::wstring>> parameters;
};

Request Parse(const std::string& text) {
  Request request;
  const std::wstring wide = OrvaUtils::Utf8ToWide(text);
  std::size_t start = 0;
  while (start <= wide.size()) {
    std::size_t end = wide.find(L';', start);
    if (end == std::wstring::npos) end = wide.size();
    const std::wstring piece = wide.substr(start, end - start);
    if (start == 0) {
      request.name = piece;
    } else if (const std::size_t eq = piece.find(L'='); eq != std::wstring::npos) {
      request.parameters.emplace_back(piece.substr(0, eq), piece.substr(eq + 1));
    }
    start = end + 1;
  }
  return request;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || std::string(argv[1]) != "backup") {
    std::fprintf(stderr, "usage: vrp backup FILE ITEM...\n");
    return 2;
  }
  try {
    repository::RegisterApplicationComponents();
    repository::BackupManager manager(OrvaUtils::Utf8ToWide(argv[2]));
    for (int i = 3; i < argc; ++i) {
      const Request request = Parse(argv[i]);
      repository::Component* component = manager.CreateComponent(request.name);
      for (const auto& [name, value] : request.parameters) component->SetParameter(name, value);
      manager.AddComponent(component);
    }
    manager.Backup();
    manager.Close();
    std::printf("backed up %d\n", argc - 3);
    return 0;
  } catch (const OrvaUtils::Exception& e) {
    std::fprintf(stderr, "vrp: %s\n", OrvaUtils::WideToUtf8(e.GetMessage()).c_str());
    return 1;
  }
}
