#pragma once

// The process-wide registry of the UI's services: one shared instance per type for the life of
// the process, created at registration (singleton) or at the first lookup (lazy singleton).
//
// Only the start-up wiring and the QML singletons' create() functions look services up; every
// class takes its collaborators in its constructor. Used on the UI thread only.

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace zelvane::client {

class UnregisteredService : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class ServiceRegistry {
 public:
  ServiceRegistry() = default;
  ServiceRegistry(const ServiceRegistry&) = delete;
  ServiceRegistry& operator=(const ServiceRegistry&) = delete;
  ~ServiceRegistry() { reset(); }

  template <class T>
  void registerSingleton(std::shared_ptr<T> instance) {
    Entry& entry = entries_[std::type_index(typeid(T))];
    entry.instance = std::move(instance);
    created_.push_back(std::type_index(typeid(T)));
  }

  // `factory` runs at the first lookup of T; its result is returned to every lookup.
  template <class T>
  void registerLazySingleton(std::function<std::shared_ptr<T>()> factory) {
    entries_[std::type_index(typeid(T))].factory = [factory = std::move(factory)] {
      return std::static_pointer_cast<void>(factory());
    };
  }

  template <class T>
  bool isRegistered() const {
    return entries_.count(std::type_index(typeid(T))) != 0;
  }

  // The instance of T; throws UnregisteredService when T was never registered.
  template <class T>
  T& get() {
    return *static_cast<T*>(lookUp(std::type_index(typeid(T)), typeid(T).name()).get());
  }
  template <class T>
  std::shared_ptr<T> share() {
    return std::static_pointer_cast<T>(lookUp(std::type_index(typeid(T)), typeid(T).name()));
  }

  // Forgets every entry; the instances go in the reverse order of their creation.
  void reset() {
    for (auto type = created_.rbegin(); type != created_.rend(); ++type) entries_[*type].instance.reset();
    entries_.clear();
    created_.clear();
  }

 private:
  struct Entry {
    std::shared_ptr<void> instance;
    std::function<std::shared_ptr<void>()> factory;
  };

  const std::shared_ptr<void>& lookUp(std::type_index type, const char* name) {
    const auto found = entries_.find(type);
    if (found == entries_.end()) throw UnregisteredService(std::string("service not registered: ") + name);
    Entry& entry = found->second;
    if (!entry.instance && entry.factory) {
      // The factory may look other services up; the map's elements stay where they are.
      entry.instance = entry.factory();
      created_.push_back(type);
    }
    return entry.instance;
  }

  std::unordered_map<std::type_index, Entry> entries_;
  std::vector<std::type_index> created_;
};

}  // namespace zelvane::client
