/*
 * Wraps a CRITICAL_SECTION: the thread inside may enter again, and must leave once per entry
 * before another thread gets in.
 */
#include "platform/sync.h"

#include <windows.h>

namespace platform {

struct CriticalSection::Impl {
  CRITICAL_SECTION section;
};

CriticalSection::CriticalSection() : impl_(new Impl) { ::InitializeCriticalSection(&impl_->section); }
CriticalSection::~CriticalSection() { ::DeleteCriticalSection(&impl_->section); }
void CriticalSection::Enter() { ::EnterCriticalSection(&impl_->section); }
void CriticalSection::Leave() { ::LeaveCriticalSection(&impl_->section); }

}  // namespace platform
