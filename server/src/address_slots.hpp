#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace lumisafe::server {

// Counts the connections each client address holds, so that one address cannot take every thread.
class AddressSlots {
 public:
  explicit AddressSlots(int most) : most_(most) {}

  // Held for as long as the connection lives; giving it back frees the place.
  class Slot {
   public:
    Slot(AddressSlots& owner, std::string address) : owner_(&owner), address_(std::move(address)) {}
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

   private:
    AddressSlots* owner_;
    std::string address_;
  };

  // None when `address` already holds as many connections as allowed.
  std::unique_ptr<Slot> take(const std::string& address);

 private:
  void give(const std::string& address);

  const int most_;
  std::mutex mutex_;
  std::map<std::string, int> held_;
};

}  // namespace lumisafe::server
