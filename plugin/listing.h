// The listing as the host's door uses it: the records made from an archive
// (plugin/listing_records.h) and the requests answered from them
// (plugin/listing_requests.h). Code that needs only one side includes that
// header alone.
#pragma once

#include "plugin/listing_records.h"
#include "plugin/listing_requests.h"
