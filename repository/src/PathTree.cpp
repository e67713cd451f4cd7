/*
 * Collects backslash-separated paths into a tree and yields the smallest set of paths covering
 * them. Adding a path under one already collected changes nothing, and adding one above collected
 * paths drops them in favour of it. A node keeps its children in a vector and from eight children
 * on also indexes them by name. Every path hangs below the one root, named after the first part of
 * the first path added, and WalkLeaves yields the leaves in name order.
 */
#include "repository/PathTree.h"

#include <algorithm>

namespace repository {

namespace {

using Node = PathTree::Node;

// Below this many children a node is searched in turn.
constexpr std::size_t kHashFrom = 8;

// "\\A\\B" gives a head named "" with A below it and B below A. The chain stops at an empty part,
// so "A\\\\B" gives A alone and a trailing backslash adds nothing.
std::unique_ptr<Node> MakeChain(const std::wstring& path) {
  std::size_t end = path.find(L'\\');
  auto head = std::make_unique<Node>();
  head->name = path.substr(0, end);
  Node* tail = head.get();
  while (end != std::wstring::npos) {
    const std::size_t begin = end + 1;
    end = path.find(L'\\', begin);
    if (end == begin || begin == path.size()) break;  // an empty part ends the chain
    auto child = std::make_unique<Node>();
    child->name = path.substr(begin, end == std::wstring::npos ? std::wstring::npos : end - begin);
    tail->children.push_back(std::move(child));
    tail = tail->children.back().get();
  }
  return head;
}

Node* FindChild(Node& node, const std::wstring& name) {
  if (node.children.size() >= kHashFrom) {
    auto it = node.byName.find(name);
    return it == node.byName.end() ? nullptr : it->second;
  }
  for (auto& child : node.children)
    if (child->name == name) return child.get();
  return nullptr;
}

void AddChild(Node& node, std::unique_ptr<Node> child) {
  node.children.push_back(std::move(child));
  // On reaching eight children all of them are indexed at once; each later child is indexed as it
  // is added.
  if (node.children.size() == kHashFrom) {
    for (auto& c : node.children) node.byName.emplace(c->name, c.get());
  } else if (node.children.size() > kHashFrom) {
    Node* added = node.children.back().get();
    node.byName.emplace(added->name, added);
  }
}

// Each node adds its name and, with children, a separator; the buffer is cut back on return so
// siblings share it. A root "" with A below it and B below A yields "\\A\\B".
void Walk(const Node& node, std::wstring& path, const std::function<void(const std::wstring&)>& visit) {
  std::size_t length = path.size();
  path += node.name;
  if (node.children.empty()) {
    visit(path);
  } else {
    path += L'\\';
    std::vector<const Node*> ordered;
    ordered.reserve(node.children.size());
    for (const auto& child : node.children) ordered.push_back(child.get());
    std::sort(ordered.begin(), ordered.end(), [](const Node* a, const Node* b) { return a->name < b->name; });
    for (const Node* child : ordered) Walk(*child, path, visit);
  }
  path.resize(length);
}

}  // namespace

void PathTree::Add(const std::wstring& path) {
  std::unique_ptr<Node> chain = MakeChain(path);
  if (!root_) {
    root_ = std::move(chain);
    return;
  }
  // The head names are not compared: every collected path hangs below the one root.
  Node* tree = root_.get();
  Node* link = chain.get();
  // Descends the tree along the new chain for as long as a child of the same name exists.
  while (!link->children.empty()) {
    Node* next = FindChild(*tree, link->children.front()->name);
    if (next == nullptr) break;
    tree = next;
    link = link->children.front().get();
  }
  // The tree ends at a leaf, so an ancestor of the new path, or the path itself, is already
  // collected.
  if (tree->children.empty()) return;  // an ancestor is collected already
  if (link->children.empty()) {
    // The new path covers what was collected below it.
    tree->children.clear();
    tree->byName.clear();
    return;
  }
  // Hangs the unmatched rest of the chain under the deepest node that matched.
  AddChild(*tree, std::move(link->children.front()));
}

void PathTree::WalkLeaves(const std::function<void(const std::wstring&)>& visit) const {
  if (!root_) return;
  std::wstring path;
  Walk(*root_, path, visit);
}

std::vector<std::wstring> PathTree::Leaves() const {
  std::vector<std::wstring> out;
  WalkLeaves([&out](const std::wstring& p) { out.push_back(p); });
  return out;
}

}  // namespace repository
