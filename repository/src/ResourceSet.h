// The three resources of one repository file, begun and ended together. Begin and end of a
// component stay paired: a resource that failed to begin ends those begun before it, and an end
// that fails still ends the others.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "Support.h"
#include "repository/Resource.h"

namespace repository::detail {

template <typename Xml, typename Registry, typename Files>
class ResourceSet {
 public:
  ResourceSet(std::unique_ptr<Xml> xml, std::unique_ptr<Registry> registry, std::unique_ptr<Files> files)
      : xml_(std::move(xml)), registry_(std::move(registry)), files_(std::move(files)) {}

  Xml& GetXml() { return *xml_; }
  Registry& GetRegistry() { return *registry_; }
  Files& GetFiles() { return *files_; }

  void InitializeAll() {
    Log(kLogDebug, L"Resources;initialize;begin");
    Log(kLogDebug, L"Resources;initialize;Xml");
    xml_->BeginRepository();
    Log(kLogDebug, L"Resources;initialize;Registry");
    registry_->BeginRepository();
    Log(kLogDebug, L"Resources;initialize;Files");
    files_->BeginRepository();
    Log(kLogDebug, L"Resources;initialize;end");
  }

  // Every end step runs, also after one failed (a registry that cannot be flushed must not keep the
  // files from being written back); the first failure is thrown afterwards.
  void TerminateAll() {
    std::exception_ptr first;
    auto step = [&first](auto&& end) {
      try {
        end();
      } catch (...) {
        if (!first) first = std::current_exception();
      }
    };
    Log(kLogDebug, L"Resources;terminate Xml");
    step([this] { xml_->EndRepository(); });
    step([this] { registry_->EndRepository(); });
    Log(kLogDebug, L"Resources;terminate Files");
    step([this] { files_->EndRepository(); });
    Log(kLogDebug, L"Resources;terminate end");
    if (first) std::rethrow_exception(first);
  }

  void BeginComponent(const std::wstring& name) {
    xml_->BeginComponent(name);
    try {
      registry_->BeginComponent(name);
    } catch (...) {
      EndQuietly(*xml_);
      throw;
    }
    try {
      files_->BeginComponent(name);
    } catch (...) {
      EndQuietly(*registry_);
      EndQuietly(*xml_);
      throw;
    }
  }

  void EndComponent() {
    std::exception_ptr first;
    for (Resource* r : {static_cast<Resource*>(xml_.get()), static_cast<Resource*>(registry_.get()),
                        static_cast<Resource*>(files_.get())}) {
      try {
        r->EndComponent();
      } catch (...) {
        if (!first) first = std::current_exception();
      }
    }
    if (first) std::rethrow_exception(first);
  }

  // Ends the component while another failure is on its way out; that one wins.
  void EndComponentQuietly() {
    try {
      EndComponent();
    } catch (...) {
    }
  }

  // Runs `work` between begin and end of the component.
  template <typename Work>
  void InComponent(const std::wstring& name, Work&& work) {
    BeginComponent(name);
    try {
      work();
    } catch (...) {
      EndComponentQuietly();
      throw;
    }
    EndComponent();
  }

 private:
  static void EndQuietly(Resource& r) {
    try {
      r.EndComponent();
    } catch (...) {
    }
  }

  std::unique_ptr<Xml> xml_;
  std::unique_ptr<Registry> registry_;
  std::unique_ptr<Files> files_;
};

}  // namespace repository::detail
