#include "platform/threads.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

// The kernel's thread id rather than pthread_self(): a pthread_t is only
// meaningful inside one process, and is often reused at once.
std::int64_t CurrentThreadId() { return static_cast<std::int64_t>(::syscall(SYS_gettid)); }

void DispatchThreadMessages() {}

}  // namespace platform
