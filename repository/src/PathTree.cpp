#include "repository/PathTree.h"

#include <algorithm>
#include <sstream>

#include "OrvaUtils/StringUtils.h"

namespace repository {

namespace {

using Node = PathTree::Node;

std::unique_ptr<Node> MakeChain(const std::wstring& path) {
  std::wistringstream stream(path);
  OrvaUtils::Tokenizer tokenizer(stream, L'\\');
  std::wstring part;
  tokenizer.Next(part);
  auto head = std::make_unique<Node>();
  head->name = part;
  Node* tail = head.get();
  while (tokenizer.Next(part) && !part.empty()) {
    auto child = std::make_unique<Node>();
    child->name = part;
    tail->children.push_back(std::move(child));
    tail = tail->children.back().get();
  }
  return head;
}

Node* FindChild(Node& node, const std::wstring& name) {
  for (auto& child : node.children)
    if (child->name == name) return child.get();
  return nullptr;
}

void InsertChild(Node& node, std::unique_ptr<Node> child) {
  auto at = std::lower_bound(node.children.begin(), node.children.end(), child->name,
                             [](const std::unique_ptr<Node>& n, const std::wstring& name) { return n->name < name; });
  node.children.insert(at, std::move(child));
}

void Walk(const Node& node, std::wstring& path, const std::function<void(const std::wstring&)>& visit) {
  std::size_t length = path.size();
  path += node.name;
  if (node.children.empty()) {
    visit(path);
  } else {
    path += L'\\';
    for (const auto& child : node.children) Walk(*child, path, visit);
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
  while (!link->children.empty()) {
    Node* next = FindChild(*tree, link->children.front()->name);
    if (next == nullptr) break;
    tree = next;
    link = link->children.front().get();
  }
  if (tree->children.empty()) return;  // an ancestor is collected already
  if (link->children.empty()) {
    tree->children.clear();  // the new path covers what was collected below it
    return;
  }
  InsertChild(*tree, std::move(link->children.front()));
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
