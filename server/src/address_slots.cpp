/*
 * Caps the connections one address holds at a time: take() counts up under the mutex and returns a
 * Slot whose destructor counts down through give(), so the AddressSlots must outlive its slots.
 */
#include "address_slots.hpp"

namespace lumisafe::server {

AddressSlots::Slot::~Slot() {
  owner_->give(address_);
}

std::unique_ptr<AddressSlots::Slot> AddressSlots::take(const std::string& address) {
  {
    std::lock_guard lock(mutex_);
    int& held = held_[address];
    if (held >= most_) return nullptr;
    ++held;
  }
  return std::make_unique<Slot>(*this, address);
}

void AddressSlots::give(const std::string& address) {
  std::lock_guard lock(mutex_);
  const auto found = held_.find(address);
  // Dropping an entry at zero keeps the map from growing with every address ever seen.
  if (found != held_.end() && --found->second <= 0) held_.erase(found);
}

}  // namespace lumisafe::server
