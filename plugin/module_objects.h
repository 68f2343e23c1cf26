// The composition root: the objects that live as long as the module is
// loaded, made in one place when the loader attaches it and handed from here
// to the rooms that use them. Only the host's door (the exports, the
// loader's notifications and the module's start) reaches for Module(); every
// room below is given what it needs.
#pragma once

#include "engine/kept_archives.h"
#include "engine/password_prompt.h"
#include "plugin/listing_cache.h"
#include "solid_cache/solid_cache.h"

namespace plugin {

struct ModuleObjects {
  engine::PasswordPrompt& prompt;
  engine::KeptArchives& keptArchives;
  solid_cache::SolidCache& cache;
  // The newest listings the host asked for, by the text it named them with.
  ListingCache<char> narrowListings;
  ListingCache<char16_t> wideListings;
};

// The module's objects, made at the first call (the loader's attach makes
// that call before any export can run).
ModuleObjects& Module();

}  // namespace plugin
