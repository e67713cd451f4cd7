// The panel paths collected by the files resource, as a tree of path components. No collected path
// lies inside another: collecting a directory drops the paths below it, and a path below a
// collected directory is not added. Adding a path costs the same however many paths a folder
// already holds: children are found by hash and appended, and put in name order when walked.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace repository {

class PathTree {
 public:
  struct Node {
    std::wstring name;
    std::vector<std::unique_ptr<Node>> children;  // in the order added
    // The children by name (case-sensitive), kept once there are more than a few.
    std::unordered_map<std::wstring_view, Node*> byName;
  };

  // Splits at every backslash; the chain ends at the first empty part after the first.
  void Add(const std::wstring& path);
  // Each collected path, depth first with children in name order ("\A\B" for the chain "", A, B).
  void WalkLeaves(const std::function<void(const std::wstring&)>& visit) const;
  std::vector<std::wstring> Leaves() const;
  bool IsEmpty() const { return root_ == nullptr; }

 private:
  std::unique_ptr<Node> root_;
};

}  // namespace repository
