// The holder's one pointer is read and replaced only through the atomic
// operations on shared pointers: a reader's copy keeps its value alive
// however soon a writer replaces it.
#include "config/settings_holder.h"

namespace config {

SettingsHolder::SettingsHolder() : current_(std::make_shared<const Settings>()) {}

std::shared_ptr<const Settings> SettingsHolder::Current() const { return std::atomic_load(&current_); }

void SettingsHolder::Publish(std::shared_ptr<const Settings> settings) {
  if (settings != nullptr) std::atomic_store(&current_, std::move(settings));
}

}  // namespace config
