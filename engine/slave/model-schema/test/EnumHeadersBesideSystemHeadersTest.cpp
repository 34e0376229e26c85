// The enumeration headers compile after the broad set of system headers the engine includes: an upper-case value
// name (AccentRate::RATE_1_4, Oversampling::OS16X, ...) that a system macro spelled would break this unit.

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <termios.h>
#include <ucontext.h>
#include <unistd.h>
#include <x86intrin.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "schema/vantel_core/Enums.h"
#include "schema/vantel_core_enums/Enums.h"

#include <gtest/gtest.h>

namespace vnl::core::test {
namespace {

TEST(CoreEnumerationHeaders, CompileBesideTheSystemHeaders) {
    EXPECT_EQ(TimelineGrid::NONE.toString(), "none");
    EXPECT_EQ(Oversampling::OS1X.getOrdinal(), 0);
    EXPECT_EQ(vnl::core_enums::DeviceType::AUDIO_TO_AUDIO.getEnumId(), 944);
}

} // namespace
} // namespace vnl::core::test
