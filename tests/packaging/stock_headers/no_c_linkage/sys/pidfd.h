/* A <sys/pidfd.h> as one C library point release ships it: the process
   handle functions declared without C linkage when included from C++, so
   that a call to one of them does not link. */
#ifndef PRAVEN_TEST_SYS_PIDFD_H
#define PRAVEN_TEST_SYS_PIDFD_H

#include <signal.h>
#include <sys/types.h>

#define PIDFD_NONBLOCK 04000

int pidfd_open(pid_t pid, unsigned int flags);
int pidfd_getfd(int pidfd, int targetfd, unsigned int flags);
int pidfd_send_signal(int pidfd, int sig, siginfo_t* info, unsigned int flags);

#endif
