// The settings in force, as one immutable Settings value behind a shared
// pointer.
//
// A change (a load, a reset, a dialog's OK) copies the current value,
// changes the copy and publishes it in one step, so a reader that took the
// pointer sees either the earlier or the new values, never a half-made set:
// not the defaults a load puts in place first, nor a container being
// replaced. Writers are serialised among themselves; readers take no lock of
// ours.
//
// The module's holder belongs to its composition root (plugin/module_objects.h),
// which hands it to every room that reads or changes the settings; a test
// makes a holder of its own.
#pragma once

#include <memory>
#include <utility>

#include "config/settings.h"
#include "platform/sync.h"

namespace config {

class SettingsHolder {
 public:
  // Holds a default Settings value.
  SettingsHolder();
  SettingsHolder(const SettingsHolder&) = delete;
  SettingsHolder& operator=(const SettingsHolder&) = delete;

  // Never null.
  std::shared_ptr<const Settings> Current() const;
  // Puts `settings` in force; null is ignored. It does not wait for the
  // writers: a read-modify-write goes through Update, or holds Writing.
  void Publish(std::shared_ptr<const Settings> settings);
  // Copies the current value, lets `change` edit the copy and publishes it;
  // writers wait for each other here.
  template <class Change>
  void Update(Change&& change);

  // The writers' turn, for a change that is more than one Update: a load
  // that puts the values into the live objects as it publishes them, a move
  // of the file that may have to publish the old place back. The lock may
  // be taken again by the thread that holds it, so Update may run inside.
  class Writing {
   public:
    explicit Writing(SettingsHolder& holder) : locked_(holder.writers_) {}

   private:
    platform::Locked locked_;
  };

 private:
  platform::CriticalSection writers_;
  std::shared_ptr<const Settings> current_;
};

template <class Change>
void SettingsHolder::Update(Change&& change) {
  Writing writing(*this);
  auto next = std::make_shared<Settings>(*Current());
  change(*next);
  Publish(std::move(next));
}

}  // namespace config
