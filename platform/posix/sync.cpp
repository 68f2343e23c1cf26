/*
 * Builds the critical section on a recursive pthread mutex held behind impl_, which keeps pthread
 * types out of the header.
 */
#include "platform/sync.h"

#include <pthread.h>

namespace platform {

struct CriticalSection::Impl {
  pthread_mutex_t mutex;
};

CriticalSection::CriticalSection() : impl_(new Impl) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  // Lets the holding thread enter again; each Enter then needs its own Leave before another thread
  // gets in.
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&impl_->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

CriticalSection::~CriticalSection() { pthread_mutex_destroy(&impl_->mutex); }
void CriticalSection::Enter() { pthread_mutex_lock(&impl_->mutex); }
void CriticalSection::Leave() { pthread_mutex_unlock(&impl_->mutex); }

}  // namespace platform
